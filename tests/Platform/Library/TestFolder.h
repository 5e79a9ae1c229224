// Test helpers: a real temporary folder removed after the test, and the
// class library's test plug-in, loaded once per process.
#pragma once

#include <string>

namespace kzq::test {

class TestFolder {
 public:
  TestFolder();
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file with the given bytes.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// Loads libKZQTestLibrary into the host (once) and resolves its classes.
void LoadLibraryTestPlugin();

}  // namespace kzq::test
