// MySQL unescaping of any bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "MySQL.h"

// Requires that unescaping never lengthens the input and that input without a backslash, having no
// escape to undo, comes back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string out = kzq::strings::DecodeMySQL(in);
  KZQ_FUZZ_CHECK(out.size() <= size);
  if (in.find('\\') == std::string_view::npos) KZQ_FUZZ_CHECK(out == in);
  return 0;
}
