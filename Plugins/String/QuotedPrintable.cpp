#include "QuotedPrintable.h"

#include <algorithm>
#include <cstring>

#include "Hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzq::strings {

namespace {
constexpr char line_break[] = "\r\n";
bool IsLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }
}  // namespace

EncodeData::EncodeData(std::string_view input, int32_t maximumLineLength, ByteBuffer& output)
    : output_(output), input_(input), maximumLineLength_(maximumLineLength <= 1 ? 72 : maximumLineLength) {
  for (int c = 0; c < 256; ++c) {
    Class k = Escaped;
    if ((c >= 33 && c <= 60) || (c >= 62 && c <= 126)) k = Literal;
    if (c == '\t' || c == ' ') k = WhiteSpace;
    if (c == '\n' || c == '\r') k = LineBreak;
    classes_[c] = k;
  }
}

void EncodeData::SoftLineBreak() {
  output_.Put('=');
  output_line_break();
  lineLength_ = 0;
}

void EncodeData::emit_literally(unsigned char c) {
  if (lineLength_ + 1 >= maximumLineLength_ - 1) SoftLineBreak();
  output_.Put(static_cast<char>(c));
  lineLength_ += 1;
}

void EncodeData::emit_hex_encoded(unsigned char c) {
  if (lineLength_ + 3 >= maximumLineLength_ - 1) SoftLineBreak();
  char* w = output_.Room(3);
  w[0] = '=';
  w[1] = kHexDigits[c >> 4];
  w[2] = kHexDigits[c & 15];
  output_.Commit(3);
  lineLength_ += 3;
}

void EncodeData::EmitLiterals(const char* bytes, size_t n) {
  const char* const inputEnd = input_.data() + input_.size();
  while (n > 0) {
    if (lineLength_ + 1 >= maximumLineLength_ - 1) SoftLineBreak();
    // Every byte after the first is written without a break while the line
    // stays below maximum line length - 2.
    const int64_t fit = maximumLineLength_ - 2 - lineLength_;
    const size_t k = fit <= 1 ? 1 : std::min(n, static_cast<size_t>(fit));
    char* w = output_.Room(k + 16);
    if (k <= 16 && inputEnd - bytes >= 16) {
      std::memcpy(w, bytes, 16);  // a fixed-size copy; only k bytes are kept
    } else {
      std::memcpy(w, bytes, k);
    }
    output_.Commit(k);
    lineLength_ += static_cast<int64_t>(k);
    bytes += k;
    n -= k;
  }
}

void EncodeData::output_line_break() { output_.Append(line_break); }

void EncodeData::WritePendingLiterally() {
  if (pending_ != 0) {
    emit_literally(pending_);
    pending_ = 0;
  }
}

void EncodeData::Encode() {
  const size_t n = input_.size();
  for (size_t position = 0; position < n; ++position) {
    const unsigned char c = static_cast<unsigned char>(input_[position]);
    switch (classes_[c]) {
      case Escaped:
        WritePendingLiterally();
        emit_hex_encoded(c);
        break;
      case Literal: {
        // The literal run, with the white space held back before it: that
        // byte is the one just before the run.
        const size_t start = pending_ != 0 ? position - 1 : position;
        pending_ = 0;
        size_t end = position + 1;
        while (end < n && classes_[static_cast<unsigned char>(input_[end])] == Literal) ++end;
        EmitLiterals(input_.data() + start, end - start);
        position = end - 1;
        break;
      }
      case WhiteSpace:
        WritePendingLiterally();
        pending_ = c;
        break;
      case LineBreak: {
        // CR LF and LF CR are one break; CR CR and LF LF are two.
        if (position + 1 < n) {
          const unsigned char next = static_cast<unsigned char>(input_[position + 1]);
          if (IsLineBreak(next) && next != c) ++position;
        }
        // No line ends in white space.
        if (pending_ != 0) {
          emit_hex_encoded(pending_);
          pending_ = 0;
        }
        output_line_break();
        lineLength_ = 0;
        ++hardBreaks_;
        break;
      }
    }
  }
  WritePendingLiterally();
  if (hardBreaks_ > 0 && lineLength_ > 0) SoftLineBreak();
}

void EncodeQuotedPrintable(std::string_view input, int32_t lineLength, ByteBuffer& out) {
  EncodeData(input, lineLength, out).Encode();
}

int64_t QuotedPrintableBound(size_t n, int32_t lineLength) {
  // Each input byte gives at most three characters ("=XX", or CR LF for a
  // lone line break). A soft line break (three characters) comes before a
  // character only when the line holds at least maximum line length - 4;
  // with lines shorter than that it may come before every character. One
  // more may close the text.
  const int64_t maximum = lineLength <= 1 ? 72 : lineLength;
  const int64_t characters = 3 * static_cast<int64_t>(n);
  const int64_t breaks = maximum > 4 ? characters / (maximum - 4) + 1 : static_cast<int64_t>(n);
  // EmitLiterals copies 16 bytes at a time.
  return characters + 3 * (breaks + 1) + 16;
}

std::string EncodeQuotedPrintable(std::string_view input, int32_t lineLength) {
  ByteBuffer out(input.size() + 1024);
  EncodeQuotedPrintable(input, lineLength, out);
  return out.str();
}

namespace {

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length of the line break at `at` (1 or 2), the partner byte included.
size_t LineBreakLength(std::string_view s, size_t at) {
  if (at + 1 < s.size() && IsLineBreak(static_cast<unsigned char>(s[at + 1])) && s[at + 1] != s[at]) return 2;
  return 1;
}

}  // namespace

std::string DecodeQuotedPrintable(std::string_view s) {
  ByteBuffer out(s.size() + 1024);
  DecodeQuotedPrintable(s, out);
  return out.str();
}

void DecodeQuotedPrintable(std::string_view s, ByteBuffer& out) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // A run of bytes that are copied as they are.
    size_t run = i;
    while (run < n && s[run] != '=' && s[run] != '\r' && s[run] != '\n') ++run;
    if (run > i) {
      out.Append(s.substr(i, run - i));
      i = run;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsLineBreak(c)) {
      out.Put('\n');
      i += LineBreakLength(s, i);
      continue;
    }
    if (c != '=') {
      out.Put(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= n) break;  // "=" as the last byte
    const unsigned char next = static_cast<unsigned char>(s[i + 1]);
    if (next == ' ' || next == '\t') {
      // White space before a soft line break: skipped with the break.
      size_t j = i + 1;
      while (j < n && !IsLineBreak(static_cast<unsigned char>(s[j]))) ++j;
      i = j < n ? j + LineBreakLength(s, j) : n;
    } else if (IsLineBreak(next)) {
      i = i + 1 + LineBreakLength(s, i + 1);
    } else {
      const int high = HexValue(next);
      const int low = i + 2 < n ? HexValue(static_cast<unsigned char>(s[i + 2])) : -1;
      if (high >= 0 && low >= 0) out.Put(static_cast<char>(high * 16 + low));
      i += 3;
    }
  }
}

size_t DecodeQuotedPrintableInto(std::string_view text, char* out) {
  const char* s = text.data();
  const size_t n = text.size();
  char* w = out;
  size_t i = 0;
  while (i < n) {
    // Sixteen bytes copied at a time up to the next "=", CR or LF. The
    // output never runs ahead of the input, so the stores stay within n.
#if defined(__SSE2__)
    bool found = false;
    while (i + 16 <= n) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
      const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')),
                                           _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        const auto k = static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += k;
        w += k;
        found = true;
        break;
      }
      i += 16;
      w += 16;
    }
    if (!found)
#endif
    {
      while (i < n && s[i] != '=' && s[i] != '\r' && s[i] != '\n') *w++ = s[i++];
      if (i == n) break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (IsLineBreak(c)) {
      *w++ = '\n';
      i += LineBreakLength(text, i);
      continue;
    }
    // "=".
    if (i + 1 >= n) break;  // as the last byte
    const unsigned char next = static_cast<unsigned char>(s[i + 1]);
    if (next == ' ' || next == '\t') {
      size_t j = i + 1;
      while (j < n && !IsLineBreak(static_cast<unsigned char>(s[j]))) ++j;
      i = j < n ? j + LineBreakLength(text, j) : n;
    } else if (IsLineBreak(next)) {
      i = i + 1 + LineBreakLength(text, i + 1);
    } else {
      const int high = HexValue(next);
      const int low = i + 2 < n ? HexValue(static_cast<unsigned char>(s[i + 2])) : -1;
      if (high >= 0 && low >= 0) *w++ = static_cast<char>(high * 16 + low);
      i += 3;
    }
  }
  return static_cast<size_t>(w - out);
}

bool SubjectNeedsNoEncoding(std::string_view utf8) {
  // Every byte is looked at, past a zero byte too: a CR or LF after one
  // would otherwise reach the mail header raw and begin a line of its own.
  for (unsigned char c : utf8) {
    if ((c != 0 && c < 32) || c >= 128) return false;
  }
  return true;
}

namespace {
constexpr bool SubjectByteEscaped(unsigned char b) { return b == '=' || b == '_' || b == '?' || b < 32 || b >= 127; }
}  // namespace

uint64_t EncodedMailSubjectLength(std::string_view utf8) {
  // Three a byte passes 2^32 in a 32-bit word: counted a block at a time in
  // 32 bits, which no block passes, and summed in 64.
  struct Widths {
    unsigned char width[256];
    constexpr Widths() : width() {
      for (int b = 0; b < 256; ++b) width[b] = b != ' ' && SubjectByteEscaped(static_cast<unsigned char>(b)) ? 3 : 1;
    }
  };
  static constexpr Widths kWidths;
  constexpr size_t kBlock = size_t{1} << 28;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  uint64_t n = 12;  // "=?utf-8?Q?" and "?="
  for (size_t from = 0; from < utf8.size();) {
    const size_t to = utf8.size() - from > kBlock ? from + kBlock : utf8.size();
    uint32_t block = 0;
    for (size_t i = from; i < to; ++i) block += kWidths.width[p[i]];
    n += block;
    from = to;
  }
  return n;
}

void EncodeMailSubjectInto(std::string_view utf8, char* w) {
  std::memcpy(w, "=?utf-8?Q?", 10);
  w += 10;
  for (unsigned char b : utf8) {
    if (b == ' ') {
      *w++ = '_';
    } else if (SubjectByteEscaped(b)) {
      w[0] = '=';
      w[1] = kHexDigits[b >> 4];
      w[2] = kHexDigits[b & 15];
      w += 3;
    } else {
      *w++ = static_cast<char>(b);
    }
  }
  std::memcpy(w, "?=", 2);
}

std::string EncodeMailSubject(std::string_view utf8) {
  std::string out;
  out.reserve(2 * utf8.size() + 20);
  out += "=?utf-8?Q?";
  for (unsigned char b : utf8) {
    if (b == ' ') {
      out += '_';
    } else if (b == '=' || b == '_' || b == '?' || b < 32 || b >= 127) {
      out += '=';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    } else {
      out += static_cast<char>(b);
    }
  }
  out += "?=";
  return out;
}

}  // namespace kzq::strings
