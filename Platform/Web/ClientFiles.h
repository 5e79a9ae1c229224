// The browser runtime's files, compiled into the library from
// Platform/Web/client, with a short hash of each file's content.
#pragma once

#include <string_view>
#include <vector>

namespace kzq::web {

struct ClientFile {
  std::string_view name;     // "runtime.js"
  std::string_view content;
  std::string_view hash;     // 12 hexadecimal digits of the content's SHA-256
};

const std::vector<ClientFile>& ClientFiles();
inline const ClientFile* FindClientFile(std::string_view name) {
  for (const ClientFile& file : ClientFiles()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

}  // namespace kzq::web
