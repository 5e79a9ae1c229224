/*
 * Compares byte strings, counts substrings, tests for ASCII and measures how far apart two code
 * point sequences are. The functions keep no state between calls. Counting picks a one-byte or a
 * longer-needle routine, each with an SSE2 loop whose remainder a plain loop finishes. The two
 * distances allocate scratch memory and, when it is refused or cannot be had, return the byte
 * count concerned as the second value of the result.
 */
#include "Compare.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzq::strings {

int32_t CompareBytes(std::string_view a, std::string_view b) {
  // Emptiness is settled before the zero-padding rule: an empty string is below a single zero
  // byte, although "a" equals "a" followed by a zero byte.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  const size_t common = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0 ? -1 : 1;
  // The shorter one continues with zero bytes: the longer one is larger as
  // soon as it holds a byte that is not zero.
  const std::string_view rest = a.size() > common ? a.substr(common) : b.substr(common);
  const bool nonZero = rest.find_first_not_of('\0') != std::string_view::npos;
  if (!nonZero) return 0;
  return a.size() > common ? 1 : -1;
}

namespace {

// Occurrences of one byte.
size_t CountByte(const unsigned char* p, size_t n, unsigned char c) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
  while (i + 16 <= n) {
    // Up to 255 blocks counted in bytes, then summed.
    __m128i counts = _mm_setzero_si128();
    // A lane gains at most one per block, so 255 blocks are the most it can count before wrapping
    // to 0.
    for (int block = 0; block < 255 && i + 16 <= n; ++block, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A matching lane compares as 0xFF, which is -1, so subtracting it adds one.
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, needle));
    }
    // The sum comes in two halves of eight lanes each, at most 8 * 255 = 2040, so the 16-bit
    // extract loses nothing.
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

// Non-overlapping occurrences of a needle of m >= 2 bytes, leftmost first.
size_t CountSequence(const unsigned char* s, size_t n, const unsigned char* f, size_t m) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  // Candidates where the first and the last byte match, sixteen positions at a time.
  const __m128i first = _mm_set1_epi8(static_cast<char>(f[0]));
  const __m128i last = _mm_set1_epi8(static_cast<char>(f[m - 1]));
  // The second load ends at s + i + m + 15, so this bound keeps both loads inside the text.
  while (i + m + 15 <= n) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    size_t next = i + 16;
    while (mask != 0) {
      const size_t p = i + static_cast<size_t>(__builtin_ctz(mask));
      if (m == 2 || std::memcmp(s + p + 1, f + 1, m - 2) == 0) {
        ++count;
        // The next match may start only after this one.
        if (p + m >= i + 16) {
          next = p + m;
          break;
        }
        mask &= ~((1u << (p + m - i)) - 1);
      } else {
        // A failed candidate covers nothing, so only its own bit goes.
        mask &= mask - 1;
      }
    }
    i = next;
  }
#endif
  while (i + m <= n) {
    if (s[i] == f[0] && std::memcmp(s + i, f, m) == 0) {
      ++count;
      i += m;
    } else {
      ++i;
    }
  }
  return count;
}

}  // namespace

int32_t CountOccurrences(std::string_view s, std::string_view find) {
  if (find.empty() || s.empty() || find.size() > s.size()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* f = reinterpret_cast<const unsigned char*>(find.data());
  const size_t count = find.size() == 1 ? CountByte(p, s.size(), f[0]) : CountSequence(p, s.size(), f, find.size());
  return static_cast<int32_t>(count);
}

bool IsASCII(std::string_view s, int32_t mode) {
  if (s.empty() || mode < 0 || mode > 2) return false;
  // Mode 0 accepts 0x00 to 0x7F, mode 1 0x20 to 0x7F, and mode 2 everything from 0x20 up.
  const unsigned char lowest = mode == 0 ? 0x00 : 0x20;
  const bool highPasses = mode == 2;
  for (unsigned char c : s) {
    if (c < lowest) return false;
    if (c >= 0x80 && !highPasses) return false;
  }
  return true;
}

namespace {

// The arrays come from malloc and calloc, so they must be released with free, not delete[].
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Scratch = std::unique_ptr<T[], FreeDeleter>;

}  // namespace

Distance JaroWinklerDistance(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  const size_t la = a.size(), lb = b.size();
  if (la == 0) return {lb == 0 ? 0.0 : 1.0};
  if (lb == 0) return {1.0};

  const size_t longer = std::max(la, lb);
  // Equal code points match only within w positions of each other; lengths of 6 give w = 2, and
  // lengths below 4 give 0.
  const size_t w = longer / 2 >= 1 ? longer / 2 - 1 : 0;

  Scratch<unsigned char> flagsA(static_cast<unsigned char*>(std::calloc(la, 1)));
  if (!flagsA) return {0.0, static_cast<int64_t>(la)};
  Scratch<unsigned char> flagsB(static_cast<unsigned char*>(std::calloc(lb, 1)));
  if (!flagsB) return {0.0, static_cast<int64_t>(lb)};

  size_t m = 0;
  for (size_t i = 0; i < la; ++i) {
    const size_t from = i > w ? i - w : 0;
    const size_t to = std::min(i + w + 1, lb);
    for (size_t j = from; j < to; ++j) {
      if (!flagsB[j] && b[j] == a[i]) {
        flagsA[i] = flagsB[j] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return {1.0};

  size_t t = 0;
  // Walks the matched code points of both sides in order. Each match flagged one entry on either
  // side, so the search for the next flag in b cannot run past its end.
  for (size_t i = 0, j = 0; i < la; ++i) {
    if (!flagsA[i]) continue;
    while (!flagsB[j]) ++j;
    if (a[i] != b[j]) ++t;
    ++j;
  }

  const double md = static_cast<double>(m);
  // t counts mismatched pairs, two for each swap, hence the halving. MARTHA and MARHTA give m = 6
  // and t = 2: (5/6 + 1 + 1) / 3 = 0.944.
  double jaro = (static_cast<double>(m - t / 2) / md + (md / static_cast<double>(lb) + md / static_cast<double>(la))) / 3.0;
  if (jaro > 0.7) {
    const size_t limit = std::min<size_t>({4, la, lb});
    size_t l = 0;
    while (l < limit && a[l] == b[l]) ++l;
    // A common prefix of up to four closes at most 0.4 of the gap to 1. For MARTHA and MARHTA, l =
    // 3 lifts 0.944 to 0.961, a distance of 0.039.
    if (l > 0) jaro = jaro + (1 - jaro) * (static_cast<double>(l) * 0.1);
  }
  return {1.0 - jaro};
}

Distance LevenshteinDistance(std::span<const uint32_t> a, std::span<const uint32_t> b) {
  const size_t n = a.size(), m = b.size();
  // Two empty inputs also give 1.0 here, whereas JaroWinklerDistance gives 0.0 for them.
  if (n == 0 || m == 0) return {1.0};

  // The matrix's byte count, computed without overflow; refused when it
  // cannot be counted in a signed 32-bit integer.
  const uint64_t rows = uint64_t{n} + 1, cols = uint64_t{m} + 1;
  uint64_t cells = 0, bytes = 0;
  const bool countable = !__builtin_mul_overflow(rows, cols, &cells) && !__builtin_mul_overflow(cells, 4u, &bytes);
  if (!countable) return {1.0, INT64_MAX};
  // Two inputs of 23169 code points still fit; at 23170 each the matrix takes 2147580964 bytes and
  // is refused.
  if (bytes > 0x7FFFFFFF) return {1.0, static_cast<int64_t>(bytes)};
  Scratch<int32_t> d(static_cast<int32_t*>(std::malloc(static_cast<size_t>(bytes))));
  if (!d) return {1.0, static_cast<int64_t>(bytes)};

  auto at = [&](size_t i, size_t j) -> int32_t& { return d[i * cols + j]; };
  // malloc leaves the cells undefined, so the borders are filled first; after that each cell reads
  // only cells already written.
  for (size_t i = 0; i <= n; ++i) at(i, 0) = static_cast<int32_t>(i);
  for (size_t j = 0; j <= m; ++j) at(0, j) = static_cast<int32_t>(j);
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const int32_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int32_t v = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
      // Swapped neighbours count as one edit: "ab" to "ba" costs 1 instead of 2.
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) v = std::min(v, at(i - 2, j - 2) + cost);
      at(i, j) = v;
    }
  }
  const int32_t distance = at(n, m);
  if (distance == 0) return {0.0};
  // This is the distance divided by the shorter length: 3 edits against a length of 6 give 0.5. It
  // can exceed 1, as "a" against "xyz" gives 3.
  return {1.0 / (static_cast<double>(std::min(n, m)) / static_cast<double>(distance))};
}

}  // namespace kzq::strings
