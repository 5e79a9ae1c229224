# Turns the browser runtime's files into a C++ source: one raw string per
# file and a table by name, with a short content hash for cache-busting URLs.
# Run as: cmake -DOUTPUT=... -DFILES="a;b" -P EmbedClientFiles.cmake
set(body "// Generated from Platform/Web/client at build time; do not edit.\n#include \"ClientFiles.h\"\n\nnamespace kzq::web {\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(file IN LISTS FILES)
  file(READ "${file}" content HEX)
  get_filename_component(name "${file}" NAME)
  file(SHA256 "${file}" hash)
  string(SUBSTRING "${hash}" 0 12 hash)
  string(LENGTH "${content}" hexLength)
  math(EXPR size "${hexLength} / 2")
  # Bytes as a char array, so any content (quotes, backslashes, ")") survives.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND body "const char kFile${index}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${index}, ${size}), \"${hash}\"},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "\n}  // namespace\n\nconst std::vector<ClientFile>& ClientFiles() {\n  static const std::vector<ClientFile> files = {\n${table}  };\n  return files;\n}\n\n}  // namespace kzq::web\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
