// Test helpers: a real temporary folder removed after the test, and the
// class library's test plug-in, loaded once per process.
#pragma once

#include <string>

#include "TempFolder.h"

namespace kzq::test {

class TestFolder : public TempFolder {
 public:
  TestFolder() : TempFolder("kzqlibrary") {}
  // Writes a file with the given bytes.
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
};

// Loads libKZQTestLibrary into the host (once) and resolves its classes.
void LoadLibraryTestPlugin();

}  // namespace kzq::test
