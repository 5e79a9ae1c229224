// Quoted-printable decoding of any bytes; decoding undoes encoding with line
// breaks made line feeds; lines keep to their length; mail subjects.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "QuotedPrintable.h"

using namespace kzq::strings;

namespace {

// Every line break (CR, LF, CR LF or LF CR) as one line feed.
std::string LineFeeds(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\r' || c == '\n') {
      if (i + 1 < s.size() && (s[i + 1] == '\r' || s[i + 1] == '\n') && s[i + 1] != c) ++i;
      out += '\n';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  (void)DecodeQuotedPrintable(in);
  if (size == 0) return 0;
  const int32_t lineLength = static_cast<int8_t>(data[0]);
  const std::string_view text = in.substr(1);
  const std::string encoded = EncodeQuotedPrintable(text, lineLength);
  KZQ_FUZZ_CHECK(DecodeQuotedPrintable(encoded) == LineFeeds(text));
  if (lineLength > 4) {
    size_t start = 0;
    for (size_t at; (at = encoded.find("\r\n", start)) != std::string::npos; start = at + 2) {
      KZQ_FUZZ_CHECK(at - start <= static_cast<size_t>(lineLength - 1));
    }
  }
  const std::string subject = EncodeMailSubject(text);
  KZQ_FUZZ_CHECK(subject.size() >= 12);
  for (unsigned char c : subject) KZQ_FUZZ_CHECK(c > 32 && c < 127);
  return 0;
}
