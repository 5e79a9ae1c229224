// Code pages: any bytes decoded and encoded back (undefined Windows-1252
// bytes becoming 0), any UTF-16 units encoded.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CodePages.h"
#include "FuzzCheck.h"

using namespace kzq::strings;

// Takes the input through both code pages, first as bytes decoded and encoded back, then as raw
// 16-bit units encoded directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (const CodePage* page : {&CodePage::ISO8859(), &CodePage::CP1252()}) {
    const std::u16string units = DecodeCodePageUTF16(in, *page);
    KZQ_FUZZ_CHECK(units.size() == size);
    std::string expected(in);
    for (char& c : expected) {
      // A byte whose table entry is 0 decodes to unit 0, so it comes back as 0 and not as itself.
      if (page->table()[static_cast<unsigned char>(c)] == 0) c = 0;
    }
    KZQ_FUZZ_CHECK(EncodeCodePage(std::vector<uint16_t>(units.begin(), units.end()), *page) == expected);
    KZQ_FUZZ_CHECK(DecodeCodePageUTF8(in, *page).size() >= size);
    std::vector<uint16_t> any(size / 2);
    // Five bytes give two units and the odd last byte is dropped; copying avoids misaligned reads.
    if (!any.empty()) std::memcpy(any.data(), data, any.size() * 2);
    KZQ_FUZZ_CHECK(EncodeCodePage(any, *page).size() <= any.size());
  }
  return 0;
}
