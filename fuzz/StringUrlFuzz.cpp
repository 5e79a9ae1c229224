// URL decoding of any bytes, and decoding undoing encoding for every option.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Url.h"

using namespace kzq::strings;

// Requires that decoding never lengthens the input, and that each encoding stays within
// UrlEncodedBound and decodes to the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (int32_t options : {0, 1}) KZQ_FUZZ_CHECK(DecodeUrl(in, options).size() <= size);
  for (int32_t options = 0; options < 4; ++options) {
    const std::string encoded = EncodeUrl(in, options);
    KZQ_FUZZ_CHECK(encoded.size() <= UrlEncodedBound(size));
    // Only output of option 1 is decoded with 1; that of 0, 2 and 3 is decoded with 0.
    KZQ_FUZZ_CHECK(DecodeUrl(encoded, options == 1 ? 1 : 0) == in);
  }
  return 0;
}
