/*
 * Decodes yEnc by subtraction modulo 256; the string form allocates the input's size, then shrinks
 * to the length written.
 */
#include "YEnc.h"

namespace kzq::strings {

size_t DecodeYEncInto(const unsigned char* bytes, size_t n, unsigned char* out) {
  unsigned char* w = out;
  for (size_t i = 0; i < n; ++i) {
    // "=j" gives 106 - 106 = 0, and a plain byte 10 wraps round to 224.
    if (bytes[i] == '=') {
      if (++i == n) break;
      *w++ = static_cast<unsigned char>(bytes[i] - 106);
    } else {
      *w++ = static_cast<unsigned char>(bytes[i] - 42);
    }
  }
  return static_cast<size_t>(w - out);
}

std::string DecodeYEnc(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  out.resize(DecodeYEncInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace kzq::strings
