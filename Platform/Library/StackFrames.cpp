#include "Library/StackFrames.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace kzq {

namespace {

// ---- symbol tables ------------------------------------------------------------------

// The functions of one file's .symtab, by their address in the file.
class SymbolTable {
 public:
  ~SymbolTable() {
    if (map_ != nullptr) munmap(map_, mapSize_);
  }

  // Reads the table of the file: an empty one when the file has none or is
  // no file (the kernel's vDSO); nullptr when the system lacks the memory or
  // descriptors to read it now.
  static std::unique_ptr<SymbolTable> Load(const std::string& path);

  // The mangled name of the function that holds the address; nullptr when none does.
  const char* Find(uintptr_t address) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](uintptr_t a, const Function& f) { return a < f.start; });
    if (it == functions_.begin()) return nullptr;
    --it;
    // As dladdr: a symbol without a size names its own address only.
    if (it->size == 0 ? address != it->start : address - it->start >= it->size) return nullptr;
    return strings_ + it->name;
  }

 private:
  struct Function {
    uintptr_t start;
    uintptr_t size;
    uint32_t name;  // offset in the string table
  };
  std::vector<Function> functions_;
  // The string table, mapped from the file for the life of the process.
  void* map_ = nullptr;
  size_t mapSize_ = 0;
  const char* strings_ = nullptr;
};

bool ReadAt(int fd, void* into, size_t size, off_t offset) {
  return pread(fd, into, size, offset) == static_cast<ssize_t>(size);
}

std::unique_ptr<SymbolTable> SymbolTable::Load(const std::string& path) {
  auto table = std::make_unique<SymbolTable>();
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? nullptr : std::move(table);
  ElfW(Ehdr) header;
  if (!ReadAt(file.fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0) {
    return table;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!ReadAt(file.fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff)) return table;
  const ElfW(Shdr)* symbols = nullptr;
  for (const ElfW(Shdr)& s : sections) {
    if (s.sh_type == SHT_SYMTAB && s.sh_link < sections.size() && s.sh_entsize == sizeof(ElfW(Sym))) symbols = &s;
  }
  if (symbols == nullptr) return table;
  std::vector<ElfW(Sym)> entries(symbols->sh_size / sizeof(ElfW(Sym)));
  if (!ReadAt(file.fd, entries.data(), entries.size() * sizeof(ElfW(Sym)), symbols->sh_offset)) return table;
  const ElfW(Shdr)& strings = sections[symbols->sh_link];
  const off_t page = sysconf(_SC_PAGESIZE);
  const off_t start = strings.sh_offset / page * page;
  const size_t size = strings.sh_offset - start + strings.sh_size;
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, start);
  if (map == MAP_FAILED) return nullptr;
  table->map_ = map;
  table->mapSize_ = size;
  table->strings_ = static_cast<const char*>(map) + (strings.sh_offset - start);
  for (const ElfW(Sym)& e : entries) {
    const unsigned type = e.st_info & 0xf;  // ST_TYPE, alike in both classes
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || e.st_shndx == SHN_UNDEF || e.st_value == 0 ||
        e.st_name == 0 || e.st_name >= strings.sh_size) {
      continue;
    }
    table->functions_.push_back(Function{e.st_value, e.st_size, e.st_name});
  }
  // By address; of two at one address the sized one is found.
  std::sort(table->functions_.begin(), table->functions_.end(), [](const Function& a, const Function& b) {
    return a.start != b.start ? a.start < b.start : a.size < b.size;
  });
  return table;
}

// A loaded file: where it lies and its table.
struct Module {
  std::string path;
  uintptr_t bias = 0;  // what the file's addresses are moved by
  std::vector<std::pair<uintptr_t, uintptr_t>> segments;  // loaded ranges, [begin, end)
};

int CollectModule(dl_phdr_info* info, size_t, void* data) noexcept {
  // Nothing is thrown through the C library: without memory the list ends here.
  try {
    auto& modules = *static_cast<std::vector<Module>*>(data);
    Module m;
    // The program itself has no name of its own.
    m.path = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0' ? info->dlpi_name : "/proc/self/exe";
    m.bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const ElfW(Phdr)& p = info->dlpi_phdr[i];
      if (p.p_type == PT_LOAD) m.segments.emplace_back(m.bias + p.p_vaddr, m.bias + p.p_vaddr + p.p_memsz);
    }
    modules.push_back(std::move(m));
    return 0;
  } catch (const std::bad_alloc&) {
    return 1;
  }
}

// The tables read so far, by file and bias (a file loaded anew elsewhere is read anew).
std::mutex gTablesLock;
std::map<std::pair<std::string, uintptr_t>, std::unique_ptr<SymbolTable>>& Tables() {
  static auto* tables = new std::map<std::pair<std::string, uintptr_t>, std::unique_ptr<SymbolTable>>();
  return *tables;
}

// The module's table; nullptr when it cannot be read now (it is tried again later).
const SymbolTable* TableOf(const Module& m) {
  auto& tables = Tables();
  const auto key = std::make_pair(m.path, m.bias);
  auto it = tables.find(key);
  if (it != tables.end()) return it->second.get();
  std::unique_ptr<SymbolTable> table = SymbolTable::Load(m.path);
  if (!table) return nullptr;
  return tables.emplace(key, std::move(table)).first->second.get();
}

std::string Demangle(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string text = status == 0 && demangled != nullptr ? demangled : name;
  std::free(demangled);
  return text;
}

// The exported name of an address, and its file and offset, as dladdr gives them.
void NameByExport(void* address, CodeName& name) {
  Dl_info info{};
  const bool found = dladdr(address, &info) != 0;
  if (found && info.dli_sname != nullptr) name.function = ShortFunctionName(Demangle(info.dli_sname));
  const char* module = found && info.dli_fname != nullptr ? info.dli_fname : "?";
  if (const char* slash = std::strrchr(module, '/')) module = slash + 1;
  name.module = module;
  name.offset = reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(found ? info.dli_fbase : nullptr);
}

// ---- shortening ---------------------------------------------------------------------

bool StartsAt(std::string_view s, size_t i, std::string_view word) { return s.substr(i, word.size()) == word; }

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Past the bracketed group that opens at s[i]; brackets of every kind nest in it.
size_t SkipGroup(std::string_view s, size_t i) {
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == ')' || c == '>' || c == ']' || c == '}') && --depth == 0) {
      return i + 1;
    }
  }
  return s.size();
}

// Past the qualifiers that follow a parameter list.
size_t SkipQualifiers(std::string_view s, size_t i) {
  for (bool more = true; more;) {
    more = false;
    for (std::string_view q : {" const", " volatile", " &&", " &", " noexcept"}) {
      if (StartsAt(s, i, q) && (i + q.size() == s.size() || !IsIdentifierChar(s[i + q.size()]))) {
        i += q.size();
        more = true;
      }
    }
  }
  return i;
}

// Copies the operator's name that starts at s[i] ("operator()", "operator<<",
// "operator new[]", a conversion "operator bool"); returns the index past it.
size_t CopyOperator(std::string_view s, size_t i, std::string& out) {
  out += "operator";
  i += 8;
  if (StartsAt(s, i, "()") || StartsAt(s, i, "[]")) {
    out += s.substr(i, 2);
    return i + 2;
  }
  if (i < s.size() && s[i] == ' ') {
    // new, delete or a conversion: up to the parameter list.
    while (i < s.size() && s[i] != '(') {
      if (s[i] == '<') {
        out += "<…>";
        i = SkipGroup(s, i);
      } else {
        out += s[i++];
      }
    }
    return i;
  }
  // The longest token that matches: "operator<<=" is one, "operator==<char>"
  // is "==" and its template arguments.
  static constexpr std::string_view kTokens[] = {
      "<=>", "<<=", ">>=", "->*", "<<", ">>", "==", "!=", "<=", ">=", "&&", "||", "++",
      "--",  "->",  "+=",  "-=",  "*=", "/=", "%=", "^=", "&=", "|=", "+",  "-",  "*",
      "/",   "%",   "^",   "&",   "|",  "~",  "!",  "=",  "<",  ">",  ","};
  for (std::string_view token : kTokens) {
    if (StartsAt(s, i, token)) {
      out += token;
      i += token.size();
      break;
    }
  }
  // "operator<< <char>": the blank only parts the token from its template arguments.
  if (StartsAt(s, i, " <")) ++i;
  return i;
}

}  // namespace

std::string ShortFunctionName(std::string_view d) {
  static constexpr std::string_view kAnonymous = "(anonymous namespace)";
  std::string out;
  size_t i = 0;
  while (i < d.size()) {
    const char c = d[i];
    if (StartsAt(d, i, kAnonymous)) {
      out += kAnonymous;
      i += kAnonymous.size();
    } else if (StartsAt(d, i, "operator") && (i == 0 || !IsIdentifierChar(d[i - 1])) &&
               (i + 8 == d.size() || !IsIdentifierChar(d[i + 8]))) {
      i = CopyOperator(d, i, out);
    } else if (c == '<') {
      out += "<…>";
      i = SkipGroup(d, i);
    } else if (c == '(') {
      // A parameter list, and what qualifies it.
      i = SkipQualifiers(d, SkipGroup(d, i));
    } else if (c == '[') {
      // "[abi:cxx11]", "[clone .cold]".
      i = SkipGroup(d, i);
    } else if (c == '{') {
      // "{lambda(int)#1}" without its parameters: "{lambda#1}".
      const size_t end = SkipGroup(d, i);
      for (size_t j = i; j < end;) {
        if (d[j] == '(') {
          j = SkipGroup(d, j);
        } else {
          out += d[j++];
        }
      }
      i = end;
    } else if (c == ' ') {
      // What stands before a blank is a return type; a blank before a
      // bracket ("[clone .cold]") is dropped with it.
      if (i + 1 >= d.size() || d[i + 1] != '[') out.clear();
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  // A lambda's call operator reads as the lambda.
  constexpr std::string_view kCall = "}::operator()";
  if (out.size() > kCall.size() && out.compare(out.size() - kCall.size(), kCall.size(), kCall) == 0) {
    out.resize(out.size() - kCall.size() + 1);
  }
  return out;
}

std::string ReadableFunctionName(std::string_view name) {
  std::string out(name);
  static constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  for (size_t at; (at = out.find(kAnonymous)) != std::string::npos;) out.erase(at, kAnonymous.size());
  if (out.rfind("kzq::", 0) != 0) return out;
  size_t start = 5;
  // Lower-case namespaces below kzq ("consolo::", "web::"); classes begin upper-case.
  for (;;) {
    size_t end = start;
    while (end < out.size() && IsIdentifierChar(out[end])) ++end;
    if (end == start || !(out[start] >= 'a' && out[start] <= 'z') || out.compare(end, 2, "::") != 0) break;
    start = end + 2;
  }
  return out.substr(start);
}

std::string CodeName::Text() const {
  if (Named()) return ReadableFunctionName(function);
  char offsetText[32];
  std::snprintf(offsetText, sizeof offsetText, "+0x%zx", static_cast<size_t>(offset));
  return module + offsetText;
}

std::vector<CodeName> NameCodeAddresses(const std::vector<void*>& addresses) {
  std::vector<CodeName> names(addresses.size());
  std::vector<Module> modules;
  dl_iterate_phdr(&CollectModule, &modules);
  // The mangled names, found under the lock; tables are never freed, so the
  // names stay valid after it. Demangling and dladdr wait for no other thread.
  std::vector<const char*> symbols(addresses.size(), nullptr);
  {
    std::lock_guard<std::mutex> lock(gTablesLock);
    for (size_t i = 0; i < addresses.size(); ++i) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(addresses[i]);
      for (const Module& m : modules) {
        if (std::none_of(m.segments.begin(), m.segments.end(),
                         [at](const auto& s) { return at >= s.first && at < s.second; })) {
          continue;
        }
        try {
          const SymbolTable* table = TableOf(m);
          if (table != nullptr) symbols[i] = table->Find(at - m.bias);
        } catch (const std::bad_alloc&) {
          // Without memory to read the table, the export names it below.
        }
        break;
      }
    }
  }
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (symbols[i] != nullptr) {
      try {
        names[i].function = ShortFunctionName(Demangle(symbols[i]));
      } catch (const std::bad_alloc&) {
        // Without memory to demangle it, the export names it below.
      }
    }
    if (!names[i].Named()) NameByExport(addresses[i], names[i]);
  }
  return names;
}

}  // namespace kzq
