// The host runtime: one per process. It loads plug-in libraries, answers
// their resolver with its services, keeps every registration under its key
// and binds application calls to registered members.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Host/HostTypes.h"
#include "Host/Objects.h"

namespace kzq {

struct HostOptions {
  double version = 2019.03;  // what REALGetRBVersion reports
  bool runtime = true;       // what REALinRuntime reports (a built application)
  bool reportVersion = true; // false: the host has no REALGetRBVersion
};

enum class MemberKind {
  GlobalMethod,     // registered on its own, filed under its bare declaration
  ModuleMethod,
  Method,
  SharedMethod,
  PropertyGet,      // "Class.Name.Get"
  PropertySet,      // "Class.Name.Set"
  FieldProperty,    // "Class.Name": the host's own field accessor
  Constructor,      // "Class.__init"
  Destructor,       // "Class.__exit"
  Event,
  Constant,
  ExtensionMethod,  // method of a class extension registered as such
};

struct Member {
  Member(std::string k, MemberKind kd, void* fn, std::string own, std::string decl, intptr_t fl = 0, intptr_t pa = 0,
         PropertyInfo prop = {})
      : key(std::move(k)), kind(kd), function(fn), owner(std::move(own)), declaration(std::move(decl)), flags(fl),
        param(pa), property(std::move(prop)) {}
  std::string key;
  MemberKind kind;
  void* function = nullptr;
  std::string owner;        // class or module name, empty for bare global methods
  std::string declaration;  // declaration text (property: name and type)
  intptr_t flags = 0;
  intptr_t param = 0;       // property: offset passed to accessor functions
  PropertyInfo property;     // property members: what the record declared
  int library = -1;         // index of the registering library
};

// What one loaded library announced and registered.
struct LibraryInfo {
  std::string path;
  void* handle = nullptr;
  int32_t recordVersion = 0;  // announced through RegisterPluginVersion, 0 when not
  std::vector<std::string> modules;
  std::vector<std::string> classes;
  std::vector<size_t> classRecordWords;  // words read of each class record
};

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Host {
 public:
  static Host& Get();

  HostOptions& Options() { return options_; }
  // A withheld service is answered with null, as by a host that lacks it.
  void Withhold(const std::string& service) { withheld_.insert(service); }
  void Unwithhold(const std::string& service) { withheld_.erase(service); }

  // The host's services by name. Host areas add theirs at start.
  void Provide(const std::string& name, void* entry) { services_[name] = entry; }
  void* Resolve(const char* name) const;
  static void* Resolver(const char* name);
  std::vector<std::string> ServiceNames() const;

  // Loads one library and runs its REALPluginMain. Throws LoadError with the
  // loader's message when it cannot be opened or lacks REALPluginMain.
  void LoadPlugin(const std::string& path);
  // Loads libraries in the given order; a failure writes
  // "Failed to load plugin %s:\n%s\n" to standard error and exits with status 1.
  void LoadPluginsOrExit(const std::vector<std::string>& paths);
  // Fixes the classes' data offsets; the host does this after loading.
  void ResolveClasses();

  const std::vector<LibraryInfo>& Libraries() const { return libraries_; }
  const std::vector<std::unique_ptr<Member>>& Members() const { return members_; }
  // A registered member by key, compared without regard to letter case.
  const Member* Find(std::string_view key) const;

  // Registration, as the host's registration services receive it.
  void RegisterClass(intptr_t* record, bool extension);
  void RegisterModule(intptr_t* record);
  void RegisterMethod(intptr_t* record);
  void AnnounceRecordVersion(int32_t version);

 private:
  Host();
  void AddMember(Member m);
  size_t MethodWords() const;
  size_t PropertyWords() const;
  size_t ConstantWords() const;
  size_t EventWords() const;
  bool OldRecords() const { return currentRecordVersion_ <= 9; }
  void AddProperties(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count, bool shared);
  void AddMethods(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count, MemberKind kind);
  void AddConstants(ClassInfo* cls, const std::string& owner, intptr_t* records, intptr_t count);

  HostOptions options_;
  std::set<std::string> withheld_;
  std::unordered_map<std::string, void*> services_;
  std::vector<LibraryInfo> libraries_;
  std::vector<intptr_t*> records_;  // every record registered, held for the process
  std::vector<std::unique_ptr<Member>> members_;
  std::unordered_map<std::string, Member*> byKey_;  // lower-case keys
  int32_t currentRecordVersion_ = 13;
  int currentLibrary_ = -1;
};

// The platform's suffix of shared libraries.
inline constexpr const char* kLibrarySuffix = ".so";

// The folder an application's plug-ins lie in: "<executable name> Libs"
// beside the running executable.
std::string ApplicationPluginFolder();
// Loads the application's plug-ins from ApplicationPluginFolder(), each by
// its load name and kLibrarySuffix, in the order given, then fixes the
// classes' data offsets. A library that cannot be opened or lacks
// REALPluginMain ends the process as LoadPluginsOrExit does.
void LoadApplicationPluginsOrExit(const std::vector<std::string>& loadNames);

// Installers of the host's areas, called once when the host is made.
void InstallRegistrationServices(Host& host);
void InstallObjectServices(Host& host);
void InstallStringServices(Host& host);
void InstallExceptionServices(Host& host);
void InstallArrayServices(Host& host);
void InstallVariantServices(Host& host);
void InstallDictionaryServices(Host& host);
void InstallDateServices(Host& host);
void InstallFolderItemServices(Host& host);
void InstallRuntimeServices(Host& host);
void InstallMemoryBlockServices(Host& host);

}  // namespace kzq
