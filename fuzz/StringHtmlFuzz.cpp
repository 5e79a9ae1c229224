// HTML reference decoding of any code points, and decoding undoing encoding.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Entities.h"
#include "FuzzCheck.h"
#include "Unicode.h"

using namespace kzq::strings;

namespace {

bool Valid(uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as code points, where references are dense...
  std::vector<uint32_t> narrow(data, data + size);
  const std::u32string decoded = DecodeHtml(narrow);
  for (char32_t c : decoded) KZQ_FUZZ_CHECK(Valid(c) || c == 0xFFFD);
  // ... and as 32-bit values of any size.
  std::vector<uint32_t> wide(size / 4);
  if (!wide.empty()) std::memcpy(wide.data(), data, wide.size() * 4);
  (void)DecodeHtml(wide);
  (void)EncodeHtml(wide, size > 0 ? data[0] : 0);

  // Well-formed UTF-8 is read exactly.
  std::vector<uint32_t> points;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (DecodeUTF8(bytes, points)) {
    KZQ_FUZZ_CHECK(EncodeUTF8(points) == bytes);
    // Read in place, the UTF-8 gives what its code points give.
    const UTF8Points utf8(bytes);
    ByteBuffer fromBytes(16), fromPoints(16);
    DecodeHtmlUTF8(utf8, fromBytes);
    DecodeHtmlUTF8(points, fromPoints);
    const std::u32string decoded32 = DecodeHtml(points);
    KZQ_FUZZ_CHECK(fromBytes.view() == fromPoints.view());
    KZQ_FUZZ_CHECK(fromPoints.view() == EncodeUTF8(std::vector<uint32_t>(decoded32.begin(), decoded32.end())));
    for (int32_t options : {0, 1}) {
      ByteBuffer a(16), b(16);
      EncodeHtml(utf8, options, a);
      KZQ_FUZZ_CHECK(a.view() == EncodeHtml(points, options));
      EncodeXmlUTF8(utf8, options, b);
      const std::u32string xml = EncodeXml(points, options);
      KZQ_FUZZ_CHECK(b.view() == EncodeUTF8(std::vector<uint32_t>(xml.begin(), xml.end())));
      KZQ_FUZZ_CHECK(HtmlNeedsNoEncoding(utf8, options) == HtmlNeedsNoEncoding(points, options));
    }
    KZQ_FUZZ_CHECK(XmlNeedsNoEncoding(utf8) == XmlNeedsNoEncoding(points));
  }

  // Text that the encoder keeps whole comes back from the decoder.
  std::vector<uint32_t> text;
  for (uint32_t c : wide) {
    c %= 0x110000;
    if ((c >= 0xD800 && c <= 0xDFFF) || (c < 32 && c != 9 && c != 10 && c != 13)) continue;
    if (text.empty() && (c == 0xFEFF || c == 0xFFFE)) continue;
    text.push_back(c);
  }
  const std::string encoded = EncodeHtml(text, 0);
  const std::vector<uint32_t> units(encoded.begin(), encoded.end());
  const std::u32string back = DecodeHtml(units);
  KZQ_FUZZ_CHECK(back == std::u32string(text.begin(), text.end()));
  return 0;
}
