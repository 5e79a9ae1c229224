#include "Binary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace kzq::strings {

namespace {

// A chunk of the repeating mask, a whole number of mask lengths long, so
// that runs of bytes can be combined with it in simple vectorisable loops.
constexpr size_t kChunk = 4096;

template <typename Op>
void Combine(const unsigned char* a, size_t n, const unsigned char* mask, size_t k, size_t start,
             unsigned char* out, Op op) {
  if (n == 0 || k == 0) return;
  if (start == 0 && k >= n) {
    for (size_t i = 0; i < n; ++i) out[i] = op(a[i], mask[i]);
    return;
  }
  if (k > kChunk / 2) {
    // A long mask is used in its own runs, rotated to the start position.
    size_t i = 0, j = start;
    while (i < n) {
      const size_t run = std::min(n - i, k - j);
      for (size_t r = 0; r < run; ++r) out[i + r] = op(a[i + r], mask[j + r]);
      i += run;
      j = 0;
    }
    return;
  }
  // A short mask is repeated, from the start position, over a whole number of
  // its lengths; each run of data then meets the chunk from its first byte.
  unsigned char chunk[kChunk];
  const size_t length = std::min((kChunk / k) * k, (n + k - 1) / k * k);
  for (size_t c = 0, j = start; c < length; ++c) {
    chunk[c] = mask[j];
    if (++j == k) j = 0;
  }
  for (size_t i = 0; i < n; i += length) {
    const size_t run = std::min(n - i, length);
    for (size_t r = 0; r < run; ++r) out[i + r] = op(a[i + r], chunk[r]);
  }
}

}  // namespace

void AndInto(const unsigned char* a, size_t n, const unsigned char* mask, size_t k, unsigned char* out) {
  Combine(a, n, mask, k, 0, out, [](unsigned char x, unsigned char m) { return static_cast<unsigned char>(x & m); });
}

void OrInto(const unsigned char* a, size_t n, const unsigned char* mask, size_t k, unsigned char* out) {
  Combine(a, n, mask, k, 0, out, [](unsigned char x, unsigned char m) { return static_cast<unsigned char>(x | m); });
}

size_t MaskStart(int64_t offset, size_t k) {
  if (k == 0) return 0;
  const int64_t kk = static_cast<int64_t>(k);
  int64_t r = offset % kk;
  if (r < 0) r += kk;
  return static_cast<size_t>(r);
}

void XorInto(const unsigned char* data, size_t n, const unsigned char* mask, size_t k, size_t start, bool mixPosition,
             unsigned char* out) {
  Combine(data, n, mask, k, start, out, [](unsigned char x, unsigned char m) { return static_cast<unsigned char>(x ^ m); });
  if (!mixPosition) return;
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(out[i] ^ static_cast<unsigned char>(i));
}

namespace {

const unsigned char* Bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* Bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string And(std::string_view a, std::string_view mask) {
  if (a.empty() || mask.empty()) return {};
  std::string out(a.size(), '\0');
  AndInto(Bytes(a), a.size(), Bytes(mask), mask.size(), Bytes(out));
  return out;
}

std::string Or(std::string_view a, std::string_view mask) {
  if (a.empty() || mask.empty()) return {};
  std::string out(a.size(), '\0');
  OrInto(Bytes(a), a.size(), Bytes(mask), mask.size(), Bytes(out));
  return out;
}

std::string Xor(std::string_view data, std::string_view mask, int32_t offset, bool mixPosition) {
  if (data.empty() || mask.empty()) return {};
  std::string out(data.size(), '\0');
  XorInto(Bytes(data), data.size(), Bytes(mask), mask.size(), MaskStart(offset, mask.size()), mixPosition, Bytes(out));
  return out;
}

std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  uint64_t total = 0;
  for (std::string_view p : parts) total += p.size();
  if (total > out.max_size()) throw std::length_error("Concat");
  out.reserve(static_cast<size_t>(total));
  for (std::string_view p : parts) out.append(p);
  return out;
}

}  // namespace kzq::strings
