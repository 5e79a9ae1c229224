#include "Url.h"

#include <cstdint>
#include <new>

#include "Hex.h"

namespace kzq::strings {

namespace {

// The bytes that stand for themselves; every other byte is escaped.
struct Unreserved {
  bool keep[256];
  constexpr Unreserved() : keep() {
    for (int c = 'A'; c <= 'Z'; ++c) keep[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) keep[c] = true;
    for (int c = '0'; c <= '9'; ++c) keep[c] = true;
    for (unsigned char c : {'!', '*', '-', '.', '@', '_'}) keep[c] = true;
  }
};
constexpr Unreserved kUnreserved;

// Bytes counted at a time in 32 bits.
constexpr size_t kCountBlock = size_t{1} << 28;

}  // namespace

// What each byte becomes under each of the four modes: up to three
// characters and their count in the fourth byte.
struct Escapes {
  char entry[4][256][4];
  constexpr Escapes() : entry() {
    for (int mode = 0; mode < 4; ++mode) {
      for (int b = 0; b < 256; ++b) {
        char* e = entry[mode][b];
        const bool keep = kUnreserved.keep[b] || (b == ' ' && mode == 1) || (b == '+' && (mode == 0 || mode == 3));
        if (keep) {
          e[0] = b == ' ' ? '+' : static_cast<char>(b);
          e[3] = 1;
        } else {
          e[0] = '%';
          e[1] = kHexDigits[b >> 4];
          e[2] = kHexDigits[b & 15];
          e[3] = 3;
        }
      }
    }
  }
};
constexpr Escapes kEscapes;

size_t EncodeUrlInto(const unsigned char* bytes, size_t n, int32_t options, char* out) {
  // The two entries that options choose, decided for this call alone.
  const int mode = options & 3;
  const bool spaceAsPlus = mode == 1;
  const bool plusEscaped = mode == 1 || mode == 2;
  char* w = out;
  size_t i = 0;
  // Without branches on the bytes: four characters stored for each, the
  // pointer moved by as many as it takes. Every byte takes one at least, so
  // the stores stay within the output while four bytes or more are left.
  const auto& table = kEscapes.entry[mode];
  for (; i + 4 <= n; ++i) {
    const char* e = table[bytes[i]];
    __builtin_memcpy(w, e, 4);
    w += e[3];
  }
  for (; i < n; ++i) {
    const unsigned char b = bytes[i];
    if (kUnreserved.keep[b]) {
      *w++ = static_cast<char>(b);
    } else if (b == ' ' && spaceAsPlus) {
      *w++ = '+';
    } else if (b == '+' && !plusEscaped) {
      *w++ = '+';
    } else {
      w[0] = '%';
      w[1] = kHexDigits[b >> 4];
      w[2] = kHexDigits[b & 15];
      w += 3;
    }
  }
  return static_cast<size_t>(w - out);
}

uint64_t UrlEncodedLength(const unsigned char* bytes, size_t n, int32_t options) {
  const int mode = options & 3;
  // Each escaped byte adds two characters to the one it stands for.
  bool escaped[256];
  for (int b = 0; b < 256; ++b) escaped[b] = !kUnreserved.keep[b];
  escaped[static_cast<unsigned char>(' ')] = mode != 1;
  escaped[static_cast<unsigned char>('+')] = mode == 1 || mode == 2;
  // Counted a block at a time in a word that no block passes, then in 64 bits.
  uint64_t extra = 0;
  for (size_t from = 0; from < n;) {
    const size_t to = n - from > kCountBlock ? from + kCountBlock : n;
    uint32_t block = 0;
    for (size_t i = from; i < to; ++i) block += escaped[bytes[i]];
    extra += block;
    from = to;
  }
  return uint64_t{n} + 2 * extra;
}

std::string EncodeUrl(std::string_view bytes, int32_t options) {
  const uint64_t bound = UrlEncodedBound(bytes.size());
  if (bound > SIZE_MAX / 2) throw std::bad_alloc();
  std::string out(static_cast<size_t>(bound), '\0');
  out.resize(EncodeUrlInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), options, out.data()));
  return out;
}

size_t DecodeUrlInto(const unsigned char* bytes, size_t n, int32_t options, unsigned char* out) {
  const bool plusIsSpace = (options & 1) != 0;
  unsigned char* w = out;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = bytes[i];
    if (b == '%') {
      const unsigned high = i + 1 < n ? HexDigitValue(bytes[i + 1]) : 0;
      const unsigned low = i + 2 < n ? HexDigitValue(bytes[i + 2]) : 0;
      *w++ = static_cast<unsigned char>(16 * high + low);
      i += 3;
    } else {
      *w++ = b == '+' && plusIsSpace ? ' ' : b;
      ++i;
    }
  }
  return static_cast<size_t>(w - out);
}

std::string DecodeUrl(std::string_view bytes, int32_t options) {
  std::string out(bytes.size(), '\0');
  out.resize(DecodeUrlInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), options,
                           reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace kzq::strings
