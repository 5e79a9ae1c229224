/*
 * Reads and writes whole files in a test folder byte for byte, and loads the library's test
 * plug-in once per process, however many suites ask.
 */
#include "TestFolder.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include "BuildPaths.h"
#include "Host/Host.h"

namespace kzq::test {

void TestFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TestFolder::Read(const std::string& name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void LoadLibraryTestPlugin() {
  static std::once_flag once;
  // Suites call this from their set-up; later calls return without loading again.
  std::call_once(once, [] {
    kzq::Host::Get().LoadPlugin(std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTestLibrary" +
                                (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32"));
    kzq::Host::Get().ResolveClasses();
  });
}

}  // namespace kzq::test
