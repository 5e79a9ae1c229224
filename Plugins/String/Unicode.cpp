/*
 * Validates, reads and writes UTF-8. SequenceLength decides what counts as well-formed, and
 * DecodeUTF8 needs that check before it walks the bytes with UTF8Points, which trusts the lead
 * byte and would read past the end of a sequence cut short. Writing goes through AppendUTF8, which
 * replaces what UTF-8 cannot hold, so its output passes the same check.
 */
#include "Unicode.h"

namespace kzq::strings {

namespace {

// The length of the well-formed sequence at p (n bytes left), or 0.
size_t SequenceLength(const unsigned char* p, size_t n) {
  const unsigned char b = p[0];
  size_t length;
  uint32_t c, lowest;
  // C0 and C1 could start only overlong forms and F5 upward would pass U+10FFFF, so those bytes
  // fall through to 0, as stray continuation bytes do.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2, c = b & 0x1F, lowest = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, c = b & 0x0F, lowest = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, c = b & 0x07, lowest = 0x10000;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (p[k] & 0x3F);
  }
  // The lead byte ranges let some bad values through: E0 80 80 gives 0, below 0x800; ED A0 80
  // gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
  if (c < lowest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsSevenBit(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    uint64_t w[4];
    __builtin_memcpy(w, p + i, 32);
    if (((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) != 0) return false;
  }
  for (; i < n; ++i) {
    if (p[i] >= 0x80) return false;
  }
  return true;
}

bool IsWellFormedUTF8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      __builtin_memcpy(&word, p + i, 8);
      // A word with a high bit is left to the single steps below, which pass its leading ASCII
      // bytes one by one.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = SequenceLength(p + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool DecodeUTF8(std::string_view bytes, std::vector<uint32_t>& out) {
  if (!IsWellFormedUTF8(bytes)) return false;
  // Each code point takes at least one byte, so this is room enough for all of them.
  out.reserve(out.size() + bytes.size());
  for (uint32_t c : UTF8Points(bytes)) out.push_back(c);
  return true;
}

void AppendUTF8(std::string& out, uint32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string EncodeUTF8(std::span<const uint32_t> codePoints) {
  std::string out;
  out.reserve(codePoints.size() + codePoints.size() / 4);
  for (uint32_t c : codePoints) AppendUTF8(out, c);
  return out;
}

std::string_view WithoutByteOrderMarks(std::string_view utf8) {
  if (utf8.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8.remove_prefix(3);
    // EF BF BE is U+FFFE; without a U+FEFF before it, it stays.
    if (utf8.substr(0, 3) == "\xEF\xBF\xBE") utf8.remove_prefix(3);
  }
  return utf8;
}

std::span<const uint32_t> WithoutByteOrderMarks(std::span<const uint32_t> text) {
  if (!text.empty() && text[0] == 0xFEFF) {
    text = text.subspan(1);
    if (!text.empty() && text[0] == 0xFFFE) text = text.subspan(1);
  }
  return text;
}

}  // namespace kzq::strings
