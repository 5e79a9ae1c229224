/*
 * Decodes in a single left-to-right pass that looks up the byte after each backslash in a switch
 * and writes into the caller's buffer; the string version allocates that buffer and trims it.
 */
#include "MySQL.h"

namespace kzq::strings {

namespace {

// The byte that a backslash and c stand for, or -1 when the pair is no escape.
int Unescaped(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '%': return '%';
    case '\'': return '\'';
    // Zero is a real result, so the caller tests for u >= 0 rather than for non-zero.
    case '0': return 0;
    case 'Z': return 26;
    case '\\': return '\\';
    case '_': return '_';
    case 'b': return 8;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    default: return -1;
  }
}

}  // namespace

size_t DecodeMySQLInto(const unsigned char* bytes, size_t n, unsigned char* out) {
  unsigned char* w = out;
  size_t i = 0;
  while (i < n) {
    const unsigned char b = bytes[i];
    // The length test keeps bytes[i + 1] inside the input.
    if (b != '\\' || i + 1 >= n) {
      *w++ = b;
      ++i;
      continue;
    }
    const unsigned char c = bytes[i + 1];
    const int u = Unescaped(c);
    if (u >= 0) {
      *w++ = static_cast<unsigned char>(u);
    } else {
      *w++ = b;
      *w++ = c;
    }
    // Taking both bytes keeps the second backslash of a pair from opening another escape: the
    // three bytes \\n give a backslash and an n, not a line feed.
    i += 2;
  }
  return static_cast<size_t>(w - out);
}

std::string DecodeMySQL(std::string_view bytes) {
  // Output never outgrows the input, so its length is room enough; resize drops the unused tail.
  std::string out(bytes.size(), '\0');
  out.resize(DecodeMySQLInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                             reinterpret_cast<unsigned char*>(out.data())));
  return out;
}

}  // namespace kzq::strings
