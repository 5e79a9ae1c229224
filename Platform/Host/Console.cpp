#include "Host/Console.h"

#include <ffi.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Host/Arrays.h"
#include "Host/CLocale.h"
#include "Host/Declarations.h"
#include "Host/Exceptions.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/TextEncodings.h"

namespace kzq::console {

namespace {

// Exit statuses of call.
constexpr int kNotFound = 1;
constexpr int kUsage = 2;
constexpr int kRaised = 3;

// Ends a call before the plug-in function runs.
struct CallFailure {
  int status;
  std::string message;
};

[[noreturn]] void Fail(int status, std::string message) { throw CallFailure{status, std::move(message)}; }

// A parameter as the call passes it.
struct Parameter {
  std::string name;
  std::string type;  // as declared
  ValueKind kind;
  std::optional<std::string> defaultValue;
};

// One argument, with whatever host value it owns until the call is over.
struct Argument {
  ValueKind kind = ValueKind::Void;
  alignas(8) unsigned char storage[8] = {};
  REALstring string = nullptr;
  REALobject object = nullptr;
  REALtext text = nullptr;

  Argument() = default;
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;
  ~Argument() {
    UnlockString(string);
    ObjectSpace::Unlock(object);
    UnlockText(text);
  }
  template <typename T>
  void Set(T value) {
    static_assert(sizeof(T) <= sizeof(storage));
    std::memcpy(storage, &value, sizeof value);
  }
};

std::string Lower(std::string_view s) { return LowerCase(s); }

std::optional<std::string> DecodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, value, 16);
    if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    out[i] = static_cast<char>(value);
  }
  return out;
}

std::string EncodeHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size());
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Integers as the host language writes them: decimal with an optional sign,
// or hexadecimal after "&h" or "0x".
std::optional<int64_t> ParseSigned(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && (Lower(s.substr(0, 2)) == "&h" || Lower(s.substr(0, 2)) == "0x")) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (base == 16 && !negative) return static_cast<int64_t>(magnitude);  // &hFFFFFFFFFFFFFFFF is -1
  if (!negative) {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
  return static_cast<int64_t>(0 - magnitude);
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int base = 10;
  if (s.size() > 2 && (Lower(s.substr(0, 2)) == "&h" || Lower(s.substr(0, 2)) == "0x")) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<double> ParseDouble(const std::string& s) {
  if (s.empty() || IsAsciiSpace(s[0])) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = ParseDoubleC(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return value;
}

// A default value as the declaration writes it: strings quoted, with "" for
// a quote inside.
std::string Unquoted(const std::string& value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '"' && value[i + 1] == '"') ++i;
  }
  return out;
}

template <typename T>
void SetInteger(Argument& a, int64_t v, const std::string& what) {
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) || v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
    Fail(kUsage, what + ": out of range");
  }
  a.Set(static_cast<T>(v));
}

template <typename T>
void SetUnsigned(Argument& a, uint64_t v, const std::string& what) {
  if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) Fail(kUsage, what + ": out of range");
  a.Set(static_cast<T>(v));
}

void ReadArgument(const Parameter& p, const std::string& text, Argument& a) {
  const std::string what = "argument " + p.name + " (" + p.type + ") '" + text + "'";
  a.kind = p.kind;
  switch (p.kind) {
    case ValueKind::String: {
      if (text.rfind("hex:", 0) == 0) {
        auto bytes = DecodeHex(std::string_view(text).substr(4));
        if (!bytes) Fail(kUsage, what + ": not hexadecimal");
        a.string = NewString(*bytes, text::kBytes);
      } else {
        a.string = NewString(text, text::kUTF8);
      }
      a.Set(a.string);
      return;
    }
    case ValueKind::Text:
      a.text = NewText(text);
      a.Set(a.text);
      return;
    case ValueKind::Boolean: {
      const std::string b = Lower(text);
      if (b != "true" && b != "false") Fail(kUsage, what + ": not true or false");
      a.Set(static_cast<RBBoolean>(b == "true" ? 1 : 0));
      return;
    }
    case ValueKind::Double:
    case ValueKind::Single: {
      auto d = ParseDouble(text);
      if (!d) Fail(kUsage, what + ": not a number");
      if (p.kind == ValueKind::Double) {
        a.Set(*d);
      } else {
        a.Set(static_cast<float>(*d));
      }
      return;
    }
    case ValueKind::UInt32:
    case ValueKind::UInt64:
    case ValueKind::UInt16:
    case ValueKind::UInt8: {
      auto u = ParseUnsigned(text);
      if (!u) Fail(kUsage, what + ": not a whole number");
      if (p.kind == ValueKind::UInt32) SetUnsigned<uint32_t>(a, *u, what);
      if (p.kind == ValueKind::UInt64) SetUnsigned<uint64_t>(a, *u, what);
      if (p.kind == ValueKind::UInt16) SetUnsigned<uint16_t>(a, *u, what);
      if (p.kind == ValueKind::UInt8) SetUnsigned<uint8_t>(a, *u, what);
      return;
    }
    case ValueKind::Int32:
    case ValueKind::Int64:
    case ValueKind::Int16:
    case ValueKind::Int8: {
      auto v = ParseSigned(text);
      if (!v) Fail(kUsage, what + ": not a whole number");
      if (p.kind == ValueKind::Int32) SetInteger<int32_t>(a, *v, what);
      if (p.kind == ValueKind::Int64) SetInteger<int64_t>(a, *v, what);
      if (p.kind == ValueKind::Int16) SetInteger<int16_t>(a, *v, what);
      if (p.kind == ValueKind::Int8) SetInteger<int8_t>(a, *v, what);
      return;
    }
    case ValueKind::Object: {
      if (Lower(text) == "nil") {
        a.Set(static_cast<REALobject>(nullptr));
        return;
      }
      if (Lower(p.type) == "memoryblock" && text.rfind("mb:", 0) == 0) {
        auto bytes = DecodeHex(std::string_view(text).substr(3));
        if (!bytes) Fail(kUsage, what + ": not hexadecimal");
        a.object = NewMemoryBlock(*bytes);
        if (a.object == nullptr) Fail(kUsage, what + ": no memory block");
        a.Set(a.object);
        return;
      }
      Fail(kUsage, what + ": only nil" + (Lower(p.type) == "memoryblock" ? " or mb:HEX" : "") + " can be passed");
    }
    default:
      Fail(kUsage, what + ": cannot be passed from the console");
  }
}

ffi_type* FfiType(ValueKind kind) {
  switch (kind) {
    case ValueKind::Void: return &ffi_type_void;
    case ValueKind::Int32: return &ffi_type_sint32;
    case ValueKind::UInt32: return &ffi_type_uint32;
    case ValueKind::Int64: return &ffi_type_sint64;
    case ValueKind::UInt64: return &ffi_type_uint64;
    case ValueKind::Int16: return &ffi_type_sint16;
    case ValueKind::UInt16: return &ffi_type_uint16;
    case ValueKind::Int8: return &ffi_type_sint8;
    case ValueKind::UInt8:
    case ValueKind::Boolean: return &ffi_type_uint8;
    case ValueKind::Double: return &ffi_type_double;
    case ValueKind::Single: return &ffi_type_float;
    case ValueKind::String:
    case ValueKind::Text:
    case ValueKind::Pointer:
    case ValueKind::Object: return &ffi_type_pointer;
  }
  return &ffi_type_void;
}

// What a function gives back, large enough for any result libffi writes.
union Result {
  ffi_arg word;
  ffi_sarg signedWord;
  int64_t i64;
  uint64_t u64;
  double d;
  float f;
  void* p;
};

void PrintBytes(std::string_view bytes, bool hex) {
  const std::string text = hex ? EncodeHex(bytes) : std::string(bytes);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

template <typename T>
void PrintNumber(T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  std::fwrite(buffer, 1, static_cast<size_t>(end - buffer), stdout);
  std::fputc('\n', stdout);
}

void PrintObject(REALobject o, bool hex) {
  if (o == nullptr) {
    std::printf("nil\n");
  } else if (IsMemoryBlock(o)) {
    const unsigned char* bytes = MemoryBlockBytes(o);
    std::string_view view(reinterpret_cast<const char*>(bytes), bytes != nullptr ? MemoryBlockSize(o) : 0);
    PrintBytes(view, true);
  } else if (IsArray(o) && ArrayElementTypeOf(o) == kArrayString) {
    for (int32_t i = 0; i <= ArrayUpperBound(o); ++i) {
      REALstring s = nullptr;
      ArrayRead<REALstring>(o, i, &s);  // borrowed
      PrintBytes(StringBytes(s), hex);
    }
  } else {
    std::printf("%s\n", o->cls != nullptr ? o->cls->name.c_str() : "object");
  }
}

// Prints the result and gives back the reference the function returned.
void PrintResult(ValueKind kind, const Result& r, bool hex) {
  switch (kind) {
    case ValueKind::Void: return;
    case ValueKind::Int32: return PrintNumber(static_cast<int32_t>(r.signedWord));
    case ValueKind::UInt32: return PrintNumber(static_cast<uint32_t>(r.word));
    case ValueKind::Int16: return PrintNumber(static_cast<int16_t>(r.signedWord));
    case ValueKind::UInt16: return PrintNumber(static_cast<uint16_t>(r.word));
    case ValueKind::Int8: return PrintNumber(static_cast<int>(static_cast<int8_t>(r.signedWord)));
    case ValueKind::UInt8: return PrintNumber(static_cast<unsigned>(static_cast<uint8_t>(r.word)));
    case ValueKind::Int64: return PrintNumber(r.i64);
    case ValueKind::UInt64: return PrintNumber(r.u64);
    case ValueKind::Double: return PrintNumber(r.d);
    case ValueKind::Single: return PrintNumber(r.f);
    case ValueKind::Boolean:
      std::printf("%s\n", static_cast<uint8_t>(r.word) != 0 ? "true" : "false");
      return;
    case ValueKind::String:
      PrintBytes(StringBytes(static_cast<REALstring>(r.p)), hex);
      return;
    case ValueKind::Text:
      PrintBytes(TextBytes(static_cast<REALtext>(r.p)), hex);
      return;
    case ValueKind::Object:
      PrintObject(static_cast<REALobject>(r.p), hex);
      return;
    case ValueKind::Pointer:
      std::printf("%p\n", r.p);
      return;
  }
}

void ReleaseResult(ValueKind kind, const Result& r) {
  if (kind == ValueKind::String) UnlockString(static_cast<REALstring>(r.p));
  if (kind == ValueKind::Object) ObjectSpace::Unlock(static_cast<REALobject>(r.p));
  if (kind == ValueKind::Text) UnlockText(static_cast<REALtext>(r.p));
}

// The parameters and result of a callable member.
void Signature(const Member& m, std::vector<Parameter>& parameters, ValueKind& result) {
  switch (m.kind) {
    case MemberKind::GlobalMethod:
    case MemberKind::ModuleMethod:
    case MemberKind::SharedMethod: {
      auto d = ParseDeclaration(m.declaration);
      if (!d) Fail(kUsage, "the declaration of " + m.key + " cannot be read");
      for (const DeclarationParameter& p : d->parameters) {
        ValueKind kind = p.byRef ? ValueKind::Pointer : KindOfType(p.type.empty() ? "variant" : p.type, p.array);
        if (p.array || p.byRef || p.paramArray) kind = ValueKind::Pointer;  // not passed from the console
        Parameter out{p.name, p.type, kind, std::nullopt};
        if (p.hasDefault) out.defaultValue = Unquoted(p.defaultValue);
        parameters.push_back(out);
      }
      result = KindOfType(d->resultType, d->resultArray);
      return;
    }
    case MemberKind::PropertyGet:
    case MemberKind::PropertySet:
      if (m.property.shared) {
        ValueKind kind = KindOfType(m.property.type, false);
        if (m.kind == MemberKind::PropertyGet) {
          result = kind;
        } else {
          parameters.push_back({"value", m.property.type, kind, std::nullopt});
          result = ValueKind::Void;
        }
        return;
      }
      break;
    default:
      break;
  }
  Fail(kUsage, m.key + " is not a global or shared member");
}

int RunCall(Host& host, const std::vector<std::string>& arguments) {
  std::vector<std::string> libraries;
  bool hex = false;
  size_t i = 0;
  for (; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (arguments[i] == "--hex") {
      hex = true;
    } else {
      libraries.push_back(arguments[i]);
    }
  }
  if (i + 1 >= arguments.size()) Fail(kUsage, "usage: kzqhost call LIB... -- KEY [ARG...] [--hex]");
  const std::string key = arguments[i + 1];
  std::vector<std::string> given(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2, arguments.end());

  host.LoadPluginsOrExit(libraries);
  const Member* m = host.Find(key);
  if (m == nullptr || m->function == nullptr) Fail(kNotFound, "can't find plugin method " + key);
  std::vector<Parameter> parameters;
  ValueKind resultKind = ValueKind::Void;
  Signature(*m, parameters, resultKind);
  // A last "--hex" asks for hexadecimal output, whatever the parameters left
  // to their defaults; a last string argument "--hex" is written as
  // hex:2D2D686578.
  if (!given.empty() && given.back() == "--hex") {
    hex = true;
    given.pop_back();
  }
  if (given.size() > parameters.size()) {
    Fail(kUsage, key + " takes " + std::to_string(parameters.size()) + " arguments, not " + std::to_string(given.size()));
  }

  std::vector<Argument> values(parameters.size());
  std::vector<ffi_type*> types(parameters.size());
  std::vector<void*> pointers(parameters.size());
  for (size_t n = 0; n < parameters.size(); ++n) {
    const Parameter& p = parameters[n];
    if (n < given.size()) {
      ReadArgument(p, given[n], values[n]);
    } else if (p.defaultValue) {
      ReadArgument(p, *p.defaultValue, values[n]);
    } else {
      Fail(kUsage, "argument " + p.name + " of " + key + " is missing");
    }
    types[n] = FfiType(p.kind);
    pointers[n] = values[n].storage;
  }

  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), FfiType(resultKind), types.data()) !=
      FFI_OK) {
    Fail(kUsage, "cannot call " + key);
  }
  Result result{};
  ffi_call(&cif, reinterpret_cast<void (*)()>(m->function), &result, pointers.data());

  if (HasPendingException()) {
    ReleaseResult(resultKind, result);
    RuntimeError e(TakePendingException());
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return kRaised;
  }
  PrintResult(resultKind, result, hex);
  ReleaseResult(resultKind, result);
  return 0;
}

}  // namespace

int List(Host& host, const std::vector<std::string>& libraries) {
  host.LoadPluginsOrExit(libraries);
  for (const auto& m : host.Members()) {
    std::printf("%s\n", m->key.c_str());
  }
  return 0;
}

int Describe(Host& host, const std::vector<std::string>& libraries) {
  host.LoadPluginsOrExit(libraries);
  for (const LibraryInfo& lib : host.Libraries()) {
    std::printf("library %s record-version %d\n", lib.path.c_str(), lib.recordVersion);
    for (const std::string& m : lib.modules) std::printf("module %s\n", m.c_str());
    for (size_t i = 0; i < lib.classes.size(); ++i) {
      const ClassInfo* cls = ObjectSpace::Get().FindClass(lib.classes[i]);
      if (cls != nullptr && cls->record != nullptr && EqualsNoCase(cls->name, lib.classes[i])) {
        std::printf("class %s words %zu data-size %ld offset %ld super %s\n", lib.classes[i].c_str(),
                    lib.classRecordWords[i], static_cast<long>(cls->record[3]), static_cast<long>(cls->record[4]),
                    cls->super != nullptr ? cls->super->name.c_str() : "-");
      } else {
        std::printf("extension %s words %zu\n", lib.classes[i].c_str(), lib.classRecordWords[i]);
      }
    }
  }
  for (const auto& m : host.Members()) {
    std::printf("member %s flags 0x%lx\n", m->key.c_str(), static_cast<unsigned long>(m->flags));
  }
  return 0;
}

int Call(Host& host, const std::vector<std::string>& arguments) {
  try {
    const int status = RunCall(host, arguments);
    std::fflush(stdout);
    return status;
  } catch (const CallFailure& f) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", f.message.c_str());
    return f.status;
  }
}

}  // namespace kzq::console
