#include "Console.h"

#include <cstdio>

namespace kzq::console {

int List(Host& host, const std::vector<std::string>& libraries) {
  host.LoadPluginsOrExit(libraries);
  for (const auto& m : host.Members()) std::printf("%s\n", m->key.c_str());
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

int Call(Host&, const std::vector<std::string>&) {
  std::fprintf(stderr, "kzqhost: call is not available in this build\n");
  return 2;
}

}  // namespace kzq::console
