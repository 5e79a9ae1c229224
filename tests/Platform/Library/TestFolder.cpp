#include "TestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "Host/Host.h"

namespace kzq::test {

TestFolder::TestFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kzqlibrary-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TestFolder::~TestFolder() {
  std::error_code ec;
  // Folders made read-only by a test are made writable again first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec); !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

void TestFolder::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TestFolder::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void LoadLibraryTestPlugin() {
  static std::once_flag once;
  std::call_once(once, [] {
    kzq::Host::Get().LoadPlugin(std::string(KZQ_TEST_PLUGIN_DIR) + "/libKZQTestLibrary" +
                                (sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32"));
    kzq::Host::Get().ResolveClasses();
  });
}

}  // namespace kzq::test
