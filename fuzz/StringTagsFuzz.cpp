// Tag removal of any text with a replacement taken from the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "Entities.h"
#include "FuzzCheck.h"

// The first byte sets the replacement's length, 0 to 3, and the rest is the text, whose own first
// bytes serve as the replacement.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view replacement = in.substr(0, data[0] % 4);
  const std::string out = kzq::strings::RemoveTags(in, replacement);
  KZQ_FUZZ_CHECK(out.size() <= in.size() * (replacement.size() > 1 ? replacement.size() : 1));
  if (replacement.empty()) {
    // Checked only without a replacement, which could itself bring in these characters.
    for (char c : out) KZQ_FUZZ_CHECK(c != '<' && c != '>' && c != 0);
  }
  return 0;
}
