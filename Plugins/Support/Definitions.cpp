/*
 * Prepares definition records and hands them to the host's registration services. Records are
 * handled as rows of pointer-sized words: when CurrentREALControlVersion is 9 or lower, classes
 * and modules are rebuilt with shorter member records and the result is written back over the
 * caller's record before the registrar sees it; above 9 only the version is updated. For one range
 * of rbversion_rbversion, global methods and class extensions go in as modules built on the heap.
 * EventSlot depends on the class conversion, which leaves a link in each event record.
 */
#include "Support/Definitions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Support/PluginEntry.h"

namespace {

const intptr_t* Words(const void* record) { return static_cast<const intptr_t*>(record); }

// Asks for at least one word, so a null result means a failed allocation and not an empty request.
intptr_t* ZeroedWords(size_t n) { return static_cast<intptr_t*>(std::calloc(n == 0 ? 1 : n, sizeof(intptr_t))); }

// Copies `count` records of `from` words each, keeping the first `keep` words.
// A null array keeps its count; an empty one becomes null.
intptr_t* ShortenRecords(const void* records, intptr_t count, size_t from, size_t keep) {
  if (records == nullptr || count <= 0) return nullptr;
  intptr_t* out = ZeroedWords(static_cast<size_t>(count) * keep);
  if (out == nullptr) return nullptr;
  const intptr_t* in = Words(records);
  // Source and copy advance by different strides: with 6 words cut to 4, record 2 is read from
  // word 12 and written at word 8.
  for (intptr_t i = 0; i < count; ++i) std::memcpy(out + i * keep, in + i * from, keep * sizeof(intptr_t));
  return out;
}

// Converts the table whose pointer is at pointerWord and whose count is in the next word. A count
// of zero or less gives a null pointer and a zero count, whatever the pointer was.
void ShortenArray(intptr_t* out, const intptr_t* in, size_t pointerWord, size_t from, size_t keep) {
  const intptr_t count = in[pointerWord + 1];
  if (count <= 0) {
    out[pointerWord] = 0;
    out[pointerWord + 1] = 0;
    return;
  }
  out[pointerWord] = reinterpret_cast<intptr_t>(ShortenRecords(reinterpret_cast<const void*>(in[pointerWord]), count, from, keep));
  out[pointerWord + 1] = count;
}

void FixPropertiesAt(intptr_t* out, const intptr_t* in, size_t pointerWord) {
  const intptr_t count = in[pointerWord + 1];
  if (count <= 0) {
    out[pointerWord] = 0;
    out[pointerWord + 1] = 0;
    return;
  }
  out[pointerWord] = reinterpret_cast<intptr_t>(FixProperties(reinterpret_cast<const REALproperty*>(in[pointerWord]), count));
  out[pointerWord + 1] = count;
}

// Class records and class-extension records are converted alike.
void RegisterClassRecord(REALclassDefinition* definition, void (*registrar)(void*)) {
  if (CurrentREALControlVersion > 9) {
    definition->version = CurrentREALControlVersion;
    if (registrar != nullptr) registrar(definition);
    return;
  }
  REALclassDefinition* copy = FixClass(definition);
  if (copy == nullptr) return;
  // The caller's record is overwritten in place, so the host gets the same address the caller
  // passed. Only the outer copy is freed; the shortened tables stay allocated because the record
  // now points to them. A definition must not be converted twice, as the short records would then
  // be read with the long stride.
  std::memcpy(definition, copy, kClassWordsV9 * sizeof(intptr_t));
  std::free(copy);
  if (registrar != nullptr) registrar(definition);
}

char* HeapCopy(const char* text) {
  const size_t n = std::strlen(text);
  char* out = static_cast<char*>(std::malloc(n + 1));
  if (out != nullptr) std::memcpy(out, text, n + 1);
  return out;
}

// Formats "<a><b><c>" into a 100-byte buffer, then copies it to the heap.
char* ModuleName(const char* a, const char* b, const char* c) {
  char buffer[100];
  // snprintf cuts a longer name to 99 characters and still ends it with a zero byte.
  std::snprintf(buffer, sizeof buffer, "%s%s%s", a, b, c);
  return HeapCopy(buffer);
}

// 2013 is inside the range and 3000 is outside it. Global methods and class extensions both ask
// here, so they take the module route together.
bool GlobalsAsModules() { return rbversion_rbversion >= 2013 && rbversion_rbversion < 3000; }

// Rebuilds the extension's methods as module methods that name the class in an added first
// parameter. Only the name and the method table are read from the definition.
void RegisterExtensionAsModule(const REALclassDefinition* definition) {
  const intptr_t count = definition->methodCount;
  if (count <= 0 || definition->methods == nullptr) return;
  const char* className = definition->name != nullptr ? definition->name : "";
  // A method with both a function and a setter needs two records: three methods with functions,
  // one of them also with a setter, make 4 entries.
  size_t entries = 0;
  for (intptr_t i = 0; i < count; ++i) {
    if (definition->methods[i].setterFunction != nullptr) ++entries;
    if (definition->methods[i].function != nullptr) ++entries;
  }
  auto* module = reinterpret_cast<REALmoduleDefinition*>(ZeroedWords(24));
  auto* records = reinterpret_cast<REALmethodDefinition*>(ZeroedWords(entries * 6));
  char* name = ModuleName(className, gpartname, "ExtensionKZQ");
  // free accepts null, so one cleanup serves whichever of the three allocations failed.
  if (module == nullptr || records == nullptr || name == nullptr) {
    std::free(module);
    std::free(records);
    std::free(name);
    return;
  }
  size_t n = 0;
  bool failed = false;
  for (intptr_t i = 0; i < count && !failed; ++i) {
    const REALmethodDefinition& m = definition->methods[i];
    if (m.setterFunction != nullptr) {
      REALmethodDefinition& r = records[n++];
      r.function = m.setterFunction;
      r.declaration = AddSetterParameter(m.declaration, className);
      r.mFlags = m.mFlags + kModuleMemberFlag;
      r.attributeCount = m.attributeCount;
      r.attributes = m.attributes;
      failed = r.declaration == nullptr;
    }
    if (!failed && m.function != nullptr) {
      REALmethodDefinition& r = records[n++];
      r.function = m.function;
      r.declaration = AddClassParameter(m.declaration, className);
      r.mFlags = m.mFlags + kModuleMemberFlag;
      r.attributeCount = m.attributeCount;
      r.attributes = m.attributes;
      failed = r.declaration == nullptr;
    }
  }
  if (failed) {
    // n already counts the record whose declaration came back null, and freeing that null does
    // nothing. The attributes are shared with the definition and must not be freed here.
    for (size_t i = 0; i < n; ++i) std::free(const_cast<char*>(records[i].declaration));
    std::free(records);
    std::free(module);
    std::free(name);
    return;
  }
  module->version = kCurrentRecordVersion;
  module->name = name;
  module->methods = records;
  module->methodCount = static_cast<intptr_t>(n);
  // From here on nothing is freed, since the registered record refers to the name, the method
  // records and their declarations.
  RegisterModuleDefinition(module);
}

}  // namespace

// The caller owns the returned array. It is null for null input, for a count of zero or less and
// when allocation fails.
intptr_t* FixProperties(const REALproperty* properties, intptr_t count) {
  return ShortenRecords(properties, count, 12, kPropertyWordsV9);
}

// Works by word index, so the numbers here must match the field order of the class record. Each
// table is a pointer with its count in the next word, and the other words are copied singly. The
// result and its tables are separate heap blocks.
REALclassDefinition* FixClass(const REALclassDefinition* definition) {
  const intptr_t* in = Words(definition);
  intptr_t* out = ZeroedWords(kClassWordsV9);
  if (out == nullptr) return nullptr;
  out[0] = CurrentREALControlVersion;
  for (size_t w = 1; w <= 6; ++w) out[w] = in[w];
  FixPropertiesAt(out, in, 7);
  ShortenArray(out, in, 9, 6, kMethodWordsV9);
  ShortenArray(out, in, 11, 4, kEventWordsV9);
  // Each event record of the plug-in links to its converted copy, where the
  // host writes the slot.
  if (out[11] != 0) {
    // EventSlot is given the full event record, so the link goes there and not into the copy. The
    // const_cast is needed because the definition is read-only here although its events are
    // written to.
    auto* events = const_cast<REALevent*>(definition->events);
    auto* copies = reinterpret_cast<intptr_t*>(out[11]);
    for (intptr_t i = 0; i < out[12]; ++i) events[i].forSystemUse = reinterpret_cast<intptr_t>(copies + i * kEventWordsV9);
  }
  out[13] = in[13];
  out[14] = in[14];
  out[15] = in[15];
  out[16] = 0;
  out[17] = 0;
  ShortenArray(out, in, 18, 5, kConstantWordsV9);
  out[20] = in[20];
  FixPropertiesAt(out, in, 21);
  ShortenArray(out, in, 23, 6, kMethodWordsV9);
  return reinterpret_cast<REALclassDefinition*>(out);
}

// Converts like FixClass, table by table at fixed word positions, but writes nothing back into the
// source records.
REALmoduleDefinition* FixModule(const REALmoduleDefinition* definition) {
  const intptr_t* in = Words(definition);
  intptr_t* out = ZeroedWords(kModuleWordsV9);
  if (out == nullptr) return nullptr;
  out[0] = CurrentREALControlVersion;
  out[1] = in[1];
  ShortenArray(out, in, 2, 6, kMethodWordsV9);
  ShortenArray(out, in, 4, 5, kConstantWordsV9);
  FixPropertiesAt(out, in, 6);
  ShortenArray(out, in, 8, 6, 4);
  ShortenArray(out, in, 10, 7, 5);
  return reinterpret_cast<REALmoduleDefinition*>(out);
}

namespace {

// A record's pointer to a table and the count beside it.
template <typename T>
void SetTable(T*& records, intptr_t& count, std::span<T> table) {
  // An empty span can still have a non-null data pointer, so null is set explicitly.
  records = table.empty() ? nullptr : table.data();
  count = static_cast<intptr_t>(table.size());
}

}  // namespace

// The record borrows the names and tables that f points to, so they must outlive it. A missing
// constructor or destructor stays null and does not go through Proc.
REALclassDefinition ClassRecord(const ClassFields& f) {
  REALclassDefinition r{};
  r.version = kCurrentRecordVersion;
  r.name = f.name;
  r.superName = f.superName;
  r.dataSize = static_cast<intptr_t>(f.dataSize);
  r.constructor = f.constructor != nullptr ? Proc(f.constructor) : nullptr;
  r.destructor = f.destructor != nullptr ? Proc(f.destructor) : nullptr;
  SetTable(r.properties, r.propertyCount, f.properties);
  SetTable(r.methods, r.methodCount, f.methods);
  SetTable(r.events, r.eventCount, f.events);
  SetTable(r.constants, r.constantCount, f.constants);
  r.mFlags = f.flags;
  SetTable(r.sharedProperties, r.sharedPropertyCount, f.sharedProperties);
  SetTable(r.sharedMethods, r.sharedMethodCount, f.sharedMethods);
  return r;
}

REALmoduleDefinition ModuleRecord(const ModuleFields& f) {
  REALmoduleDefinition r{};
  r.version = kCurrentRecordVersion;
  r.name = f.name;
  SetTable(r.methods, r.methodCount, f.methods);
  SetTable(r.constants, r.constantCount, f.constants);
  SetTable(r.properties, r.propertyCount, f.properties);
  return r;
}

void RegisterClassDefinition(REALclassDefinition* definition) {
  if (definition == nullptr) return;
  // Rounded before the version is looked at, so the converted and the unconverted record both
  // carry the rounded size.
  definition->dataSize = RoundDataSize(definition->dataSize);
  RegisterClassRecord(definition, KZQ_HOST(PluginRegisterClass));
}

void RegisterModuleDefinition(REALmoduleDefinition* definition) {
  if (definition == nullptr) return;
  auto registrar = KZQ_HOST(PluginRegisterModule);
  if (CurrentREALControlVersion > 9) {
    definition->version = CurrentREALControlVersion;
    if (registrar != nullptr) registrar(definition);
    return;
  }
  REALmoduleDefinition* copy = FixModule(definition);
  // Without memory for the copy nothing is registered and the caller's record stays unchanged.
  if (copy == nullptr) return;
  std::memcpy(definition, copy, kModuleWordsV9 * sizeof(intptr_t));
  std::free(copy);
  if (registrar != nullptr) registrar(definition);
}

void RegisterClassExtensionDefinition(REALclassDefinition* definition) {
  if (definition == nullptr) return;
  // On this route the definition itself is not changed; a new module record is registered in its
  // place.
  if (GlobalsAsModules()) {
    RegisterExtensionAsModule(definition);
    return;
  }
  RegisterClassRecord(definition, KZQ_HOST(PluginRegisterClassExtension));
}

// Either passes each record to the host's method registrar or, in the module range, gathers them
// all into one heap module that goes through RegisterModuleDefinition and its version handling.
void RegisterGlobalMethods(REALmethodDefinition* methods, size_t count) {
  if (methods == nullptr || count == 0) return;
  if (!GlobalsAsModules()) {
    auto registrar = KZQ_HOST(PluginRegisterMethod);
    if (registrar == nullptr) return;
    for (size_t i = 0; i < count; ++i) registrar(&methods[i]);
    return;
  }
  auto* module = reinterpret_cast<REALmoduleDefinition*>(ZeroedWords(24));
  auto* copy = reinterpret_cast<REALmethodDefinition*>(ZeroedWords(count * 6));
  char* name = ModuleName(gpartname, "GlobalsKZQ", "");
  if (module == nullptr || copy == nullptr || name == nullptr) {
    std::free(module);
    std::free(copy);
    std::free(name);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    // The flag is added to a copy, so the caller's records keep their own flags.
    copy[i] = methods[i];
    copy[i].mFlags += kModuleMemberFlag;
  }
  module->version = kCurrentRecordVersion;
  module->name = name;
  module->methods = copy;
  module->methodCount = static_cast<intptr_t>(count);
  RegisterModuleDefinition(module);
}

namespace {
// Takes word 0 of the record as its version, and sets it even when the host does not offer the
// service.
void RegisterWithVersion(intptr_t* definition, const char* service) {
  if (definition == nullptr) return;
  definition[0] = CurrentREALControlVersion;
  auto registrar = reinterpret_cast<void (*)(void*)>(HostServiceLookup(service));
  if (registrar != nullptr) registrar(definition);
}
}  // namespace

void RegisterInterfaceDefinition(intptr_t* definition) {
  // Word 2 points to the method table and word 3 is its count. The shortened table replaces the
  // pointer in the caller's record, so this too must run once for each definition.
  if (definition != nullptr && CurrentREALControlVersion <= 9 && definition[3] > 0 && definition[2] != 0) {
    definition[2] = reinterpret_cast<intptr_t>(
        ShortenRecords(reinterpret_cast<const void*>(definition[2]), definition[3], 6, kMethodWordsV9));
  }
  RegisterWithVersion(definition, "PluginRegisterInterface");
}

void RegisterControlDefinition(intptr_t* definition) {
  if (definition == nullptr) return;
  definition[2] = RoundDataSize(definition[2]);
  RegisterWithVersion(definition, "PluginRegisterControl");
}

void RegisterDBEngineDefinition(void* definition) {
  // The definition goes to the host as it is, with no version set and no conversion.
  if (auto registrar = KZQ_HOST(PluginRegisterDBEngine)) registrar(definition);
}

// The name ends at the first "(" or blank, so a declaration must begin with it. With class Bar,
// "Foo(x as integer)" becomes "Foo(extends ref as Bar, x as integer)", and "Foo as string" becomes
// "Foo(extends ref as Bar) as string". The caller frees the result.
char* AddClassParameter(const char* d, const char* c) {
  if (d == nullptr || c == nullptr) return nullptr;
  char buffer[1000];
  const char* at = std::strpbrk(d, "( ");
  if (at != nullptr && *at == '(') {
    std::snprintf(buffer, sizeof buffer, "%.*s(extends ref as %s, %s", static_cast<int>(at - d), d, c, at + 1);
  } else if (at != nullptr) {
    std::snprintf(buffer, sizeof buffer, "%.*s(extends ref as %s)%s", static_cast<int>(at - d), d, c, at);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s(extends ref as %s)", d, c);
  }
  return HeapCopy(buffer);
}

// Moves the return type onto a last parameter: "Foo as string" with class Bar is first
// "Foo(extends ref as Bar) as string", then "Foo(extends ref as Bar, assigns value as string)".
// The text is cut at the first ")". Null comes back if there is neither a ")" nor a blank.
char* AddSetterParameter(const char* d, const char* c) {
  char* s = AddClassParameter(d, c);
  if (s == nullptr) return nullptr;
  if (*s == '\0') {
    std::free(s);
    return nullptr;
  }
  char buffer[1000];
  char* out = nullptr;
  if (const char* close = std::strchr(s, ')')) {
    std::snprintf(buffer, sizeof buffer, "%.*s, assigns value%s)", static_cast<int>(close - s), s, close + 1);
    out = HeapCopy(buffer);
  } else if (const char* blank = std::strchr(s, ' ')) {
    std::snprintf(buffer, sizeof buffer, "%.*s(assigns value%s)", static_cast<int>(blank - s), s, blank);
    out = HeapCopy(buffer);
  }
  std::free(s);
  return out;
}

// At version 9 or lower forSystemUse holds the address FixClass stored, and the slot is word 1 of
// that copy; before the class is converted a null link gives 0. Above 9 the field is the slot
// itself.
intptr_t EventSlot(const REALevent* event) {
  if (event == nullptr) return 0;
  if (CurrentREALControlVersion <= 9) {
    const auto* copy = reinterpret_cast<const intptr_t*>(event->forSystemUse);
    return copy != nullptr ? copy[1] : 0;
  }
  return event->forSystemUse;
}

// Only a missing service or object returns early; a null event is passed on as slot 0.
void* REALGetEventInstance(REALobject object, const REALevent* event) {
  auto get = KZQ_HOST(GetEventInstance);
  if (get == nullptr || object == nullptr) return nullptr;
  return get(object, EventSlot(event));
}
