// XML: the encoder's five entities undone by the decoder, for any text.
#include <cstdint>
#include <string>
#include <vector>

#include "Entities.h"
#include "FuzzCheck.h"

using namespace kzq::strings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t options = data[0] & 1;
  std::vector<uint32_t> text;
  // Pairs of bytes as code points below U+10000, controls left out.
  for (size_t i = 1; i + 1 < size; i += 2) {
    const uint32_t c = static_cast<uint32_t>(data[i]) | (static_cast<uint32_t>(data[i + 1] & 0x7F) << 8);
    if ((c >= 0xD800 && c <= 0xDFFF) || (c < 32 && c != 9 && c != 10 && c != 13)) continue;
    if (text.empty() && (c == 0xFEFF || c == 0xFFFE)) continue;
    text.push_back(c);
  }
  const std::u32string encoded = EncodeXml(text, options);
  for (char32_t c : encoded) KZQ_FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'');
  const std::vector<uint32_t> units(encoded.begin(), encoded.end());
  // A literal "&" never survives encoding, so no text can be taken for a reference.
  KZQ_FUZZ_CHECK(DecodeHtml(units) == std::u32string(text.begin(), text.end()));
  return 0;
}
