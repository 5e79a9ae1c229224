/*
 * Loads plug-in libraries and turns the word arrays they register into members that can be looked
 * up by key. LoadPlugin opens a library, makes it the current one and calls its entry with
 * Resolver; the plug-in fetches services by name and calls the registration functions back,
 * normally while that entry is still running. Those functions step through each table by the
 * record version in force and file the entries through AddMember, where Find reads them later. The
 * current library and version are shared state, so a plug-in must announce its version before the
 * records it describes.
 */
#include "Host/Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace kzq {

namespace {

const char* Text(intptr_t word) { return reinterpret_cast<const char*>(word); }
void* Pointer(intptr_t word) { return reinterpret_cast<void*>(word); }
intptr_t* Records(intptr_t word) { return reinterpret_cast<intptr_t*>(word); }
std::string String(intptr_t word) { return word != 0 ? std::string(Text(word)) : std::string(); }

// A getter or setter word of -1 is a marker, not an address, so it is compared before the word is
// used as a function pointer.
constexpr intptr_t kFieldAccessor = -1;

// The event's name: its declaration up to the first "(" or blank.
std::string EventName(const std::string& declaration) {
  return declaration.substr(0, declaration.find_first_of("( "));
}

}  // namespace

Host& Host::Get() {
  static Host* host = new Host();  // lives for the process
  return *host;
}

// The installers receive the host as an argument because Get() is still initialising its static
// here; an installer that called Get() would re-enter that initialisation, which is undefined.
Host::Host() {
  InstallRegistrationServices(*this);
  InstallObjectServices(*this);
  InstallStringServices(*this);
  InstallExceptionServices(*this);
  InstallArrayServices(*this);
  InstallVariantServices(*this);
  InstallDictionaryServices(*this);
  InstallDateServices(*this);
  InstallFolderItemServices(*this);
  InstallRuntimeServices(*this);
  InstallMemoryBlockServices(*this);
}

void* Host::Resolve(const char* name) const {
  if (name == nullptr) return nullptr;
  const std::string key(name);
  if (withheld_.count(key) != 0) return nullptr;
  if (!options_.reportVersion && key == "REALGetRBVersion") return nullptr;
  auto it = services_.find(key);
  return it != services_.end() ? it->second : nullptr;
}

void* Host::Resolver(const char* name) { return Get().Resolve(name); }

std::vector<std::string> Host::ServiceNames() const {
  std::vector<std::string> names;
  for (const auto& [name, entry] : services_) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

void Host::LoadPlugin(const std::string& path) {
  dlerror();
  // RTLD_NOW makes missing symbols fail here instead of at a later call; RTLD_LOCAL keeps one
  // plug-in's symbols from satisfying another's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    throw LoadError(why != nullptr ? why : "cannot open the library");
  }
  dlerror();
  void* entry = dlsym(handle, "REALPluginMain");
  if (entry == nullptr) {
    const char* why = dlerror();
    // The text is copied before dlclose, which may overwrite or free the loader's message.
    std::string message = why != nullptr ? why : "REALPluginMain not found";
    dlclose(handle);
    throw LoadError(message);
  }
  for (size_t i = 0; i < libraries_.size(); ++i) {
    // dlopen gives the same handle for a library that is already open, so a second path to the
    // same file is caught too and its entry does not run twice.
    if (libraries_[i].handle == handle) return;  // loaded once only
  }
  LibraryInfo info;
  info.path = path;
  info.handle = handle;
  libraries_.push_back(info);
  // Set before the entry runs, since registrations made inside it are credited to this index;
  // version 13 holds until the plug-in announces another.
  currentLibrary_ = static_cast<int>(libraries_.size() - 1);
  currentRecordVersion_ = 13;
  reinterpret_cast<void (*)(REALResolver)>(entry)(&Host::Resolver);
  currentLibrary_ = -1;
}

void Host::LoadPluginsOrExit(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    try {
      LoadPlugin(path);
    } catch (const LoadError& e) {
      std::fprintf(stderr, "Failed to load plugin %s:\n%s\n", path.c_str(), e.what());
      std::fflush(stderr);
      std::exit(1);
    }
  }
  // Runs once, after the last library, so the classes registered by each of them are present.
  ResolveClasses();
}

std::string ApplicationPluginFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::string();
  // An executable at /opt/app/Demo gives the folder "/opt/app/Demo Libs".
  return (exe.parent_path() / (exe.filename().string() + " Libs")).string();
}

void LoadApplicationPluginsOrExit(const std::vector<std::string>& loadNames) {
  const std::string folder = ApplicationPluginFolder();
  std::vector<std::string> paths;
  paths.reserve(loadNames.size());
  for (const std::string& name : loadNames) paths.push_back(folder + "/" + name + kLibrarySuffix);
  Host::Get().LoadPluginsOrExit(paths);
}

void Host::ResolveClasses() { ObjectSpace::Get().ResolveClasses(); }

const Member* Host::Find(std::string_view key) const {
  auto it = byKey_.find(LowerCase(key));
  return it != byKey_.end() ? it->second : nullptr;
}

void Host::AnnounceRecordVersion(int32_t version) {
  currentRecordVersion_ = version;
  if (currentLibrary_ >= 0) libraries_[static_cast<size_t>(currentLibrary_)].recordVersion = version;
}

// These are the strides, in words, from one record to the next. Versions up to 9 use the shorter
// forms: the third method starts at word 8 there and at word 12 in newer tables. A wrong stride
// would read the middle of a neighbour.
size_t Host::MethodWords() const { return OldRecords() ? 4 : 6; }
size_t Host::PropertyWords() const { return OldRecords() ? 10 : 12; }
size_t Host::ConstantWords() const { return OldRecords() ? 3 : 5; }
size_t Host::EventWords() const { return OldRecords() ? 2 : 4; }

void Host::AddMember(Member m) {
  m.library = currentLibrary_;
  // Each Member has its own allocation, so the raw pointer kept in byKey_ survives growth of
  // members_. A duplicate key still joins members_, but Find keeps returning the earlier one.
  auto owned = std::make_unique<Member>(std::move(m));
  const std::string lower = LowerCase(owned->key);
  byKey_.emplace(lower, owned.get());  // the first registration of a key wins
  members_.push_back(std::move(owned));
}

void Host::AddProperties(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count, bool shared) {
  if (records == nullptr) return;
  for (intptr_t i = 0; i < count; ++i) {
    intptr_t* r = records + static_cast<size_t>(i) * PropertyWords();
    PropertyInfo p;
    p.name = String(r[1]);
    p.type = String(r[2]);
    p.fieldGetter = r[4] == kFieldAccessor;
    p.fieldSetter = r[5] == kFieldAccessor;
    p.getter = p.fieldGetter ? nullptr : Pointer(r[4]);
    p.setter = p.fieldSetter ? nullptr : Pointer(r[5]);
    p.param = r[6];
    p.shared = shared;
    p.owner = cls;
    if (cls != nullptr) cls->properties.push_back(p);
    const std::string base = owner + "." + p.name;
    const std::string declaration = p.name + " as " + p.type;
    // One record can yield several members: with -1 as getter and a function as setter, "Box.Size"
    // is filed for the field and "Box.Size.Set" for the setter. A null word yields none.
    if (p.fieldGetter || p.fieldSetter) {
      AddMember(Member(base, MemberKind::FieldProperty, nullptr, owner, declaration, r[3], p.param, p));
    }
    if (p.getter != nullptr) {
      AddMember(Member(base + ".Get", MemberKind::PropertyGet, p.getter, owner, declaration, r[3], p.param, p));
    }
    if (p.setter != nullptr) {
      AddMember(Member(base + ".Set", MemberKind::PropertySet, p.setter, owner, declaration, r[3], p.param, p));
    }
  }
}

void Host::AddMethods(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count, MemberKind kind) {
  if (records == nullptr) return;
  for (intptr_t i = 0; i < count; ++i) {
    intptr_t* r = records + static_cast<size_t>(i) * MethodWords();
    const std::string declaration = String(r[2]);
    if (cls != nullptr) cls->methods.push_back({declaration, "", Pointer(r[0]), kind == MemberKind::SharedMethod});
    // The key holds the whole declaration, so overloads with different parameters do not collide.
    std::string key = owner.empty() ? declaration : owner + "." + declaration;
    AddMember(Member(key, kind, Pointer(r[0]), owner, declaration, r[3]));
  }
}

void Host::AddConstants(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count) {
  if (records == nullptr) return;
  for (intptr_t i = 0; i < count; ++i) {
    intptr_t* r = records + static_cast<size_t>(i) * ConstantWords();
    const std::string declaration = String(r[0]);
    if (cls != nullptr) cls->constants.push_back(declaration);
    AddMember(Member(owner + "." + declaration, MemberKind::Constant, nullptr, owner, declaration, 0));
  }
}

void Host::RegisterClass(intptr_t* w, bool extension) {
  if (w == nullptr) return;
  records_.push_back(w);
  const std::string name = String(w[1]);
  if (currentLibrary_ >= 0) {
    LibraryInfo& lib = libraries_[static_cast<size_t>(currentLibrary_)];
    lib.classes.push_back(name);
    // Either size covers the highest word read below, w[24]; the count is noted for the library
    // and does not steer the reading.
    lib.classRecordWords.push_back(OldRecords() ? 25 : 29);
  }
  // An extension creates no ClassInfo: only its method table is read, and the members are filed
  // under the name it gives.
  if (extension) {
    AddMethods(nullptr, name, Records(w[9]), w[10], MemberKind::ExtensionMethod);
    return;
  }
  ClassInfo* cls = ObjectSpace::Get().AddClass(name, String(w[2]), w[3]);
  cls->record = w;
  cls->pluginClass = true;
  cls->constructor = reinterpret_cast<ObjectProc>(w[5]);
  cls->destructor = reinterpret_cast<ObjectProc>(w[6]);
  if (cls->constructor != nullptr) AddMember(Member(name + ".__init", MemberKind::Constructor, Pointer(w[5]), name, "__init"));
  if (cls->destructor != nullptr) AddMember(Member(name + ".__exit", MemberKind::Destructor, Pointer(w[6]), name, "__exit"));
  AddProperties(cls, name, Records(w[7]), w[8], false);
  AddMethods(cls, name, Records(w[9]), w[10], MemberKind::Method);
  if (intptr_t* events = Records(w[11])) {
    for (intptr_t i = 0; i < w[12]; ++i) {
      intptr_t* e = events + static_cast<size_t>(i) * EventWords();
      EventInfo info;
      info.declaration = String(e[0]);
      info.name = EventName(info.declaration);
      info.slot = ObjectSpace::Get().NextEventSlot();
      // The slot is written back into the plug-in's own record, which must therefore be writable;
      // the Member carries the same number as its param.
      e[1] = info.slot;
      cls->events.push_back(info);
      AddMember(Member(name + "." + info.declaration, MemberKind::Event, nullptr, name, info.declaration, 0, info.slot));
    }
  }
  AddConstants(cls, name, Records(w[18]), w[19]);
  AddProperties(cls, name, Records(w[21]), w[22], true);
  AddMethods(cls, name, Records(w[23]), w[24], MemberKind::SharedMethod);
}

void Host::RegisterModule(intptr_t* w) {
  if (w == nullptr) return;
  records_.push_back(w);
  const std::string name = String(w[1]);
  if (currentLibrary_ >= 0) libraries_[static_cast<size_t>(currentLibrary_)].modules.push_back(name);
  // With no ClassInfo to fill, the tables yield members only; module properties are marked as
  // shared.
  AddMethods(nullptr, name, Records(w[2]), w[3], MemberKind::ModuleMethod);
  AddConstants(nullptr, name, Records(w[4]), w[5]);
  AddProperties(nullptr, name, Records(w[6]), w[7], true);
}

void Host::RegisterMethod(intptr_t* w) {
  if (w == nullptr) return;
  records_.push_back(w);
  // The record itself serves as a method table of one entry, and the empty owner files it under
  // its bare declaration.
  AddMethods(nullptr, "", w, 1, MemberKind::GlobalMethod);
}

namespace {

// Plug-ins call these through plain addresses, so they are free functions that find the host
// themselves. Options are read at each call, so later changes are seen.
double GetRBVersion() { return Host::Get().Options().version; }
void RegisterPluginVersion(int32_t version) { Host::Get().AnnounceRecordVersion(version); }
void PluginRegisterClass(void* record) { Host::Get().RegisterClass(static_cast<intptr_t*>(record), false); }
void PluginRegisterClassExtension(void* record) { Host::Get().RegisterClass(static_cast<intptr_t*>(record), true); }
void PluginRegisterModule(void* record) { Host::Get().RegisterModule(static_cast<intptr_t*>(record)); }
void PluginRegisterMethod(void* record) { Host::Get().RegisterMethod(static_cast<intptr_t*>(record)); }
RBBoolean InRuntime() { return Host::Get().Options().runtime ? 1 : 0; }

}  // namespace

// Resolve compares these names exactly, including letter case, unlike the member keys of Find.
void InstallRegistrationServices(Host& host) {
  host.Provide("REALGetRBVersion", reinterpret_cast<void*>(&GetRBVersion));
  host.Provide("RegisterPluginVersion", reinterpret_cast<void*>(&RegisterPluginVersion));
  host.Provide("PluginRegisterClass", reinterpret_cast<void*>(&PluginRegisterClass));
  host.Provide("PluginRegisterClassExtension", reinterpret_cast<void*>(&PluginRegisterClassExtension));
  host.Provide("PluginRegisterModule", reinterpret_cast<void*>(&PluginRegisterModule));
  host.Provide("PluginRegisterMethod", reinterpret_cast<void*>(&PluginRegisterMethod));
  host.Provide("REALinRuntime", reinterpret_cast<void*>(&InRuntime));
}

}  // namespace kzq
