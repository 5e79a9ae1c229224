/*
 * Turns bytes into hexadecimal digits and back, and lays digits out as a padded dump. Both
 * directions handle blocks of 16 bytes with SSE2 where it is available and finish through lookup
 * tables, so the two paths must agree on every input, non-digits included. HexDump works out its
 * full size first, allocates once, and then has PaddedDigits copy each group out of a digit text
 * that is never stored as a whole. The Into functions check no bounds: the caller provides the
 * room.
 */
#include "Hex.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzq::strings {

namespace {

// The two digits of every byte value, in output order.
struct DigitPairs {
  char pair[256][2];
  constexpr DigitPairs() : pair() {
    for (int b = 0; b < 256; ++b) {
      pair[b][0] = kHexDigits[b >> 4];
      pair[b][1] = kHexDigits[b & 15];
    }
  }
};
constexpr DigitPairs kPairs;

struct DigitValues {
  unsigned char value[256];
  // The empty initialiser zeroes the table, so a character that no loop sets reads as 0.
  // DigitValues16 gives the same result through its masks.
  constexpr DigitValues() : value() {
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<unsigned char>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<unsigned char>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<unsigned char>(c - 'a' + 10);
  }
};
constexpr DigitValues kValues;

#if defined(__SSE2__)
// Sixteen bytes into 32 digit characters.
inline void EncodeBlock(const unsigned char* in, char* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i lowMask = _mm_set1_epi8(0x0F);
  // The shift works on 16-bit lanes and carries bits over from the neighbouring byte; the mask
  // removes them.
  const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), lowMask);
  const __m128i low = _mm_and_si128(v, lowMask);
  auto digits = [](__m128i nibbles) {
    // '0' + n, and 7 more for 10 to 15 ('A' is '9' + 8).
    const __m128i above9 = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    // For 11: 48 + 11 + 7 = 66, which is 'B'.
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), _mm_and_si128(above9, _mm_set1_epi8(7)));
  };
  const __m128i h = digits(high), l = digits(low);
  // Interleaving puts each byte's high digit directly before its low one.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(h, l));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(h, l));
}

// The values of 16 characters (0 for a non-digit).
inline __m128i DigitValues16(__m128i c) {
  // Compare as signed bytes after shifting the range so that 0x80..0xFF stay out.
  auto inRange = [](__m128i x, char lo, char hi) {
    // Both compares are strict, hence the bounds widened by one.
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const __m128i isDigit = inRange(c, '0', '9');
  const __m128i isUpper = inRange(c, 'A', 'F');
  const __m128i isLower = inRange(c, 'a', 'f');
  __m128i v = _mm_and_si128(isDigit, _mm_sub_epi8(c, _mm_set1_epi8('0')));
  // 'A' - 10 is 55, so 'C' (67) gives 12. The three ranges do not overlap, so OR can merge them.
  v = _mm_or_si128(v, _mm_and_si128(isUpper, _mm_sub_epi8(c, _mm_set1_epi8('A' - 10))));
  v = _mm_or_si128(v, _mm_and_si128(isLower, _mm_sub_epi8(c, _mm_set1_epi8('a' - 10))));
  return v;
}

// 32 characters into 16 bytes.
inline void DecodeBlock(const char* in, unsigned char* out) {
  auto half = [](const char* p) {
    const __m128i v = DigitValues16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    // Each 16-bit lane holds (second << 8) | first.
    const __m128i first = _mm_and_si128(v, _mm_set1_epi16(0x00FF));
    const __m128i second = _mm_srli_epi16(v, 8);
    // For "4F" the lane holds 0x0F04: 4 shifted left is 0x40, and OR with 0x0F gives 0x4F.
    return _mm_or_si128(_mm_slli_epi16(first, 4), second);
  };
  // Packing saturates at 255, which no lane exceeds, so the values pass unchanged.
  const __m128i bytes = _mm_packus_epi16(half(in), half(in + 16));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}
#endif

}  // namespace

void EncodeHexInto(const unsigned char* bytes, size_t n, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) EncodeBlock(bytes + i, out + 2 * i);
#endif
  // Takes the last 0 to 15 bytes, or all of them without SSE2.
  for (; i < n; ++i) std::memcpy(out + 2 * i, kPairs.pair[bytes[i]], 2);
}

std::string EncodeHex(std::string_view bytes) {
  std::string out(2 * bytes.size(), '\0');
  EncodeHexInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

unsigned HexDigitValue(unsigned char c) { return kValues.value[c]; }

void DecodeHexInto(const char* text, size_t pairs, unsigned char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= pairs; i += 16) DecodeBlock(text + 2 * i, out + i);
#endif
  for (; i < pairs; ++i) {
    out[i] = static_cast<unsigned char>(kValues.value[static_cast<unsigned char>(text[2 * i])] * 16 +
                                        kValues.value[static_cast<unsigned char>(text[2 * i + 1])]);
  }
}

std::string DecodeHex(std::string_view text) {
  if (text.size() < 2) return {};
  std::string out(text.size() / 2, '\0');
  DecodeHexInto(text.data(), out.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

namespace {

constexpr uint64_t kMaxResult = 0x7FFFFFFF;

// The padded digit text T: the digits of the input followed by copies of
// the filler. Copies T[from, from + count) to out.
class PaddedDigits {
 public:
  PaddedDigits(std::string_view input, std::string_view filler)
      : bytes_(reinterpret_cast<const unsigned char*>(input.data())), digits_(2 * uint64_t{input.size()}),
        filler_(filler) {}

  char* Copy(uint64_t from, uint64_t count, char* out) const {
    uint64_t end = from + count;
    if (from < digits_) {
      uint64_t stop = end < digits_ ? end : digits_;
      // An odd position starts at the low digit of a byte. With input bytes AB CD, three digits
      // from position 3 give "D" here and then two filler characters.
      if (from & 1) {
        *out++ = kPairs.pair[bytes_[from / 2]][1];
        ++from;
      }
      const uint64_t whole = (stop - from) / 2;
      EncodeHexInto(bytes_ + from / 2, static_cast<size_t>(whole), out);
      out += 2 * whole;
      from += 2 * whole;
      if (from < stop) {
        *out++ = kPairs.pair[bytes_[from / 2]][0];
        ++from;
      }
    }
    if (from < end) {
      const uint64_t f = filler_.size();
      // The filler must not be empty, or this divides by zero; HexDump substitutes "0". Counting
      // from the end of the digits keeps a longer filler in step across groups and lines.
      uint64_t at = (from - digits_) % f;
      for (; from < end; ++from) {
        *out++ = filler_[static_cast<size_t>(at)];
        if (++at == f) at = 0;
      }
    }
    return out;
  }

 private:
  const unsigned char* bytes_;
  uint64_t digits_;
  std::string_view filler_;
};

bool MulOk(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }
bool AddOk(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_add_overflow(a, b, r); }

}  // namespace

std::string HexDump(std::string_view input, const HexDumpLayout& layout) {
  if (input.empty() || layout.hexlen <= 0 || layout.linelen <= 0) return {};
  const std::string_view filler = layout.filler.empty() ? std::string_view("0") : layout.filler;
  const uint64_t hexlen = static_cast<uint64_t>(layout.hexlen);
  const uint64_t linelen = static_cast<uint64_t>(layout.linelen);
  const uint64_t perLine = hexlen * linelen;  // below 2^62

  // |T| = 2n + a * |F|, L = floor(|T| / a), each line of equal length.
  uint64_t padding = 0, padded = 0, spacers = 0, lineLength = 0, total = 0;
  // The chain stops at the first overflow, and the sizes are used only if every step succeeded.
  bool ok = MulOk(perLine, filler.size(), &padding) && AddOk(2 * uint64_t{input.size()}, padding, &padded) &&
            MulOk(linelen - 1, layout.spacer.size(), &spacers) &&
            AddOk(perLine, spacers, &lineLength) &&
            AddOk(lineLength, uint64_t{layout.linestart.size()} + layout.lineend.size(), &lineLength);
  // Five bytes in lines of 4 groups of 2 with filler "0": (10 + 8) / 8 = 2 lines, the second with
  // 6 filler characters. Four bytes also give 16 / 8 = 2, the second line all filler.
  const uint64_t lines = ok ? padded / perLine : 0;
  ok = ok && MulOk(lines, lineLength, &total) && total <= kMaxResult;
  // Thrown before anything is allocated; Hexstring runs this under Guarded, which turns it into a
  // host exception.
  if (!ok) throw std::bad_alloc();

  std::string out(static_cast<size_t>(total), '\0');
  char* w = out.data();
  const PaddedDigits text(input, filler);
  for (uint64_t k = 0; k < lines; ++k) {
    w = std::copy(layout.linestart.begin(), layout.linestart.end(), w);
    for (uint64_t j = 0; j < linelen; ++j) {
      if (j > 0) w = std::copy(layout.spacer.begin(), layout.spacer.end(), w);
      // Groups are found by position, so hexlen may be odd and split a byte between two groups.
      w = text.Copy(k * perLine + j * hexlen, hexlen, w);
    }
    w = std::copy(layout.lineend.begin(), layout.lineend.end(), w);
  }
  return out;
}

}  // namespace kzq::strings
