/*
 * Implements text as byte strings that each carry an encoding, and the functions that measure,
 * compare, cut, join, convert and format them. Work by character goes two ways: CharStarts finds
 * byte offsets for lengths and slices, while Decode32 yields code points for comparison, search
 * and hashing. Results are built again through String::FromBytes, which attaches the encoding to
 * the bytes. Bytes without an encoding are handled case by case, mostly by leaving them as they
 * are. Number formatting splits a mask into sections, parses the chosen one and then lays the
 * digits out. The localized texts are the only changing state shared here, and one mutex guards
 * them.
 */
#include "Library/Text.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "Host/CLocale.h"
#include "Host/TextEncodings.h"

namespace kzq {

// Encodings.

std::string TextEncoding::Name() const {
  if (IsNil()) return {};
  const char* n = text::EncodingName(code_);
  return n != nullptr ? n : std::string();
}

// Checks the bytes against the rules of the encoding's code. The two- and four-byte units are
// copied out with memcpy in the machine's byte order, since the data need not be aligned. Empty
// data passes every case, and a code not listed here accepts anything.
bool TextEncoding::IsValidData(std::string_view b) const {
  switch (code_) {
    case 0x08000100:
      return text::IsValidUTF8(b.data(), b.size());
    case 0x600:
      for (unsigned char c : b) {
        if (c >= 0x80) return false;
      }
      return true;
    case 0x100: {
      if (b.size() % 2 != 0) return false;
      for (size_t i = 0; i < b.size(); i += 2) {
        uint16_t u;
        std::memcpy(&u, b.data() + i, 2);
        if (u >= 0xD800 && u <= 0xDBFF) {
          // A high surrogate needs a low one right behind it. The size is even here, so one
          // further unit is either wholly present or absent; the extra step of 2 then skips the
          // pair's second half.
          if (i + 2 >= b.size()) return false;
          uint16_t l;
          std::memcpy(&l, b.data() + i + 2, 2);
          if (l < 0xDC00 || l > 0xDFFF) return false;
          i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
          return false;
        }
      }
      return true;
    }
    case 0x0C000100: {
      if (b.size() % 4 != 0) return false;
      for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t u;
        std::memcpy(&u, b.data() + i, 4);
        if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
      }
      return true;
    }
    default:
      return true;
  }
}

// An unknown name gives the nil encoding rather than an error.
TextEncoding GetTextEncoding(std::string_view name) {
  auto code = text::EncodingFromName(name);
  return code ? TextEncoding(*code) : TextEncoding::Nil();
}

// Strings.

String::String(const char* utf8) {
  if (utf8 != nullptr) s_ = StringRef(std::string_view(utf8), text::kUTF8);
}
String::String(std::string_view utf8) : s_(utf8, text::kUTF8) {}
String::String(const std::string& utf8) : s_(std::string_view(utf8), text::kUTF8) {}

String String::FromBytes(std::string_view bytes, TextEncoding encoding) { return String(StringRef(bytes, encoding.Code())); }
String String::Adopt(REALstring owned) { return String(StringRef(owned)); }
// Takes a lock of its own before wrapping the string, where Adopt wraps the caller's without
// adding one.
String String::Borrow(REALstring s) {
  LockString(s);
  return String(StringRef(s));
}

TextEncoding String::Encoding() const { return TextEncoding(s_.encoding()); }

std::u32string Decode32(const String& s);

namespace {

// Wide encodings cannot be searched or joined byte by byte with ASCII, as their units span several
// bytes. No encoding counts as compatible.
bool AsciiCompatible(uint32_t enc) { return enc != text::kUTF16 && enc != text::kUTF32; }

}  // namespace

// Unicode scalar values of a string; bytes without an encoding read as UTF-8
// when they are valid UTF-8, else as Latin-1.
std::u32string Decode32(const String& s) {
  std::string_view b = s.Bytes();
  uint32_t enc = s.Encoding().Code();
  if (enc == kNoEncoding) enc = text::IsValidUTF8(b.data(), b.size()) ? text::kUTF8 : text::kLatin1;
  return text::Decode(b.data(), b.size(), enc);
}

namespace {

// Covers ASCII and the Latin-1 capitals only, one code point for one, so folding never changes a
// length. 0xD7 is the multiplication sign, which has no lower case; 0xC9 becomes 0xE9.
char32_t Fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}
// The reverse of Fold. 0xF7 is the division sign, and 0xDF and 0xFF stay as they are because their
// capitals lie outside Latin-1.
char32_t Unfold(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  return c;
}

// Byte offsets where the characters of the string begin, and its end.
std::vector<size_t> CharStarts(std::string_view b, uint32_t enc) {
  // The result holds one entry more than there are characters, so character n spans starts[n] to
  // starts[n + 1], and an empty string gives the single entry 0.
  std::vector<size_t> starts;
  starts.reserve(b.size() + 1);
  if (enc == text::kUTF8) {
    size_t i = 0;
    while (i < b.size()) {
      starts.push_back(i);
      const unsigned char c = static_cast<unsigned char>(b[i]);
      // The lead byte tells the expected length; a stray continuation byte or an invalid lead
      // counts as one character. The loop below stops early at a byte that does not continue the
      // sequence, so the bytes E2 82 41 give starts 0 and 2 and the end 3. Every step moves at
      // least one byte on, so damaged text still ends the loop.
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
      size_t k = 1;
      while (k < len && i + k < b.size() && (static_cast<unsigned char>(b[i + k]) & 0xC0) == 0x80) ++k;
      i += k;
    }
  } else if (enc == text::kUTF16) {
    size_t i = 0;
    while (i + 1 < b.size()) {
      starts.push_back(i);
      uint16_t u;
      std::memcpy(&u, b.data() + i, 2);
      size_t len = 2;
      // Only a complete surrogate pair makes a four-byte character; a lone surrogate counts as one
      // of two bytes.
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
        uint16_t l;
        std::memcpy(&l, b.data() + i + 2, 2);
        if (l >= 0xDC00 && l <= 0xDFFF) len = 4;
      }
      i += len;
    }
    // The end is rounded down to a whole unit, so an odd last byte belongs to no character and is
    // left out of lengths and slices.
    starts.push_back(b.size() - b.size() % 2);
    return starts;
  } else if (enc == text::kUTF32) {
    for (size_t i = 0; i + 3 < b.size(); i += 4) starts.push_back(i);
    starts.push_back(b.size() - b.size() % 4);
    return starts;
  } else {
    // Every other encoding, and bytes without one, count one character per byte.
    for (size_t i = 0; i < b.size(); ++i) starts.push_back(i);
  }
  starts.push_back(b.size());
  return starts;
}

// Cuts by zero-based character position and keeps the encoding. A negative start becomes 0 without
// shortening count; a start at or past the end gives an empty string.
String Slice(const String& s, int64_t fromChar, int64_t count) {
  std::string_view b = s.Bytes();
  std::vector<size_t> starts = CharStarts(b, s.Encoding().Code());
  const int64_t chars = int64_t(starts.size()) - 1;
  if (fromChar < 0) fromChar = 0;
  if (fromChar >= chars || count <= 0) return String();
  // Compares before adding, so that a huge count, such as the one Mid passes for the rest of the
  // text, cannot overflow. With 5 characters, start 3 and count 10, the end becomes 5.
  int64_t to = count > chars - fromChar ? chars : fromChar + count;
  return String::FromBytes(b.substr(starts[size_t(fromChar)], starts[size_t(to)] - starts[size_t(fromChar)]), s.Encoding());
}

String MapCase(const String& s, char32_t (*map)(char32_t)) {
  uint32_t enc = s.Encoding().Code();
  // Without an encoding the bytes from 0x80 up have no known meaning, so only ASCII letters
  // change.
  if (enc == kNoEncoding) {
    std::string b(s.Bytes());
    for (char& c : b) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u < 0x80) c = static_cast<char>(map(u));
    }
    return String::FromBytes(b, s.Encoding());
  }
  std::u32string t = text::Decode(s.Bytes().data(), s.Bytes().size(), enc);
  for (char32_t& c : t) c = map(c);
  return String::FromBytes(text::Encode(t.data(), t.size(), enc), s.Encoding());
}

}  // namespace

std::string String::ToUTF8() const {
  const uint32_t enc = s_.encoding();
  // Bytes without an encoding pass through unchanged, so the result is not certain to be valid
  // UTF-8.
  if (enc == kNoEncoding || enc == text::kUTF8) return std::string(s_.bytes());
  std::string out;
  text::Convert(s_.bytes().data(), s_.bytes().size(), enc, text::kUTF8, out);
  return out;
}

// Walks the whole text on each call, so a loop should keep the result. The extra end entry of
// CharStarts is taken off.
int64_t String::Len() const { return int64_t(CharStarts(s_.bytes(), s_.encoding()).size()) - 1; }

String& String::operator+=(const String& o) {
  *this = *this + o;
  return *this;
}

String operator+(const String& a, const String& b) {
  // An empty side returns the other as it is, encoding included, so building up from an empty
  // string takes the encoding of the first text added.
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  TextEncoding ea = a.Encoding(), eb = b.Encoding();
  if (ea == eb) return String::FromBytes(std::string(a.Bytes()) + std::string(b.Bytes()), ea);
  if (ea.IsNil() || eb.IsNil()) {
    // Text without an encoding joins as bytes, keeping the other's encoding.
    TextEncoding e = ea.IsNil() ? eb : ea;
    if (AsciiCompatible(e.Code())) return String::FromBytes(std::string(a.Bytes()) + std::string(b.Bytes()), e);
  }
  // Reached for two different encodings, or for a wide one joined with bytes that have none.
  // Latin-1 E9 plus a UTF-8 "a" gives C3 A9 61 in UTF-8.
  return String::FromBytes(a.ToUTF8() + b.ToUTF8(), TextEncoding::UTF8());
}

bool operator==(const String& a, const String& b) {
  // Empty texts are equal whatever their encodings. Texts in different encodings compare by code
  // points, so Latin-1 and UTF-8 forms of one word are equal; case counts, unlike in CompareText.
  if (a.Encoding() == b.Encoding() || a.IsEmpty() || b.IsEmpty()) return a.Bytes() == b.Bytes();
  return Decode32(a) == Decode32(b);
}

// Orders by folded code points, not by any language's rules, and a text that begins another comes
// before it: "abc" against "ABCD" gives -1.
int CompareText(const String& a, const String& b) {
  std::u32string x = Decode32(a), y = Decode32(b);
  const size_t n = std::min(x.size(), y.size());
  for (size_t i = 0; i < n; ++i) {
    char32_t p = Fold(x[i]), q = Fold(y[i]);
    if (p != q) return p < q ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

bool SameText(const String& a, const String& b) {
  if (a.Bytes() == b.Bytes()) return true;
  return CompareText(a, b) == 0;
}

// Changes only the label; the bytes stay. ConvertEncoding is the one that rewrites them.
String DefineEncoding(const String& s, TextEncoding encoding) { return String::FromBytes(s.Bytes(), encoding); }

String ConvertEncoding(const String& s, TextEncoding encoding) {
  if (s.IsEmpty()) return s;
  const uint32_t from = s.Encoding().Code();
  // With no encoding on one side there is nothing to convert from or to, so only the label
  // changes. An empty string was returned above with the encoding it had.
  if (from == kNoEncoding || encoding.IsNil() || from == encoding.Code()) return DefineEncoding(s, encoding);
  std::string out;
  if (!text::Convert(s.Bytes().data(), s.Bytes().size(), from, encoding.Code(), out)) return DefineEncoding(s, encoding);
  return String::FromBytes(out, encoding);
}

bool IsValidUTF8(const String& s) { return text::IsValidUTF8(s.Bytes().data(), s.Bytes().size()); }

// Numbers.

String Str(int32_t v) { return String(std::to_string(v)); }
String Str(int64_t v) { return String(std::to_string(v)); }
String Str(uint32_t v) { return String(std::to_string(v)); }
String Str(uint64_t v) { return String(std::to_string(v)); }
String Str(bool v) { return String(v ? "True" : "False"); }

String Str(double v) {
  if (std::isnan(v)) return String("NAN");
  if (std::isinf(v)) return String(v < 0 ? "-INF" : "INF");
  // Keeps seven significant digits: 0.1 + 0.2 gives 0.3, and 1234567.8 gives 1234568. Larger
  // magnitudes turn to exponent form.
  std::string s = FormatC("%.7g", v);
  // The exponent without leading zeros: 1.234568e+7.
  size_t e = s.find('e');
  if (e != std::string::npos) {
    // Skips the "e" and the sign that printf always writes after it; the loop leaves at least one
    // digit.
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return String(s);
}

String Str(double value, std::string_view mask) { return Format(value, mask); }

namespace {

// One parsed section of a number mask. The character \x01 in prefix or suffix marks where
// FormatSection puts the sign, and at most one such mark is added for a sign in the mask.
struct MaskSection {
  std::string prefix, suffix;  // literal text around the number
  int intZeros = 0;            // "0" before the point
  int fracZeros = 0;           // "0" after the point
  int fracDigits = 0;          // "0" and "#" after the point
  bool point = false;
  bool grouping = false;
  bool percent = false;
  bool hasNumber = false;
  int signMode = 0;  // 0 none, 1 "-", 2 "+"
  bool signInPrefix = true;
};

// Scans the mask in three states: literal text before the number, the number, and literal text
// after it. "$#,##0.00" gives the prefix "$", grouping, intZeros 1, and fracDigits and fracZeros
// 2. Once a literal has ended the number, further digit marks are literal too.
MaskSection ParseSection(std::string_view m) {
  MaskSection s;
  enum { Before, Number, After } state = Before;
  bool afterPoint = false;
  for (size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    std::string& lit = state == Before ? s.prefix : s.suffix;
    // A backslash makes the next character literal, even a mask character; one at the very end
    // stands for itself.
    if (c == '\\' && i + 1 < m.size()) {
      if (state == Number) state = After;
      (state == Before ? s.prefix : s.suffix).push_back(m[++i]);
      continue;
    }
    if ((c == '0' || c == '#' || c == ',' || c == '.') && state != After) {
      // A second point ends the number and is printed, so "0.0.0" applied to 1.5 gives "1.5.0".
      if (c == '.' && afterPoint) {
        state = After;
        s.suffix.push_back(c);
        continue;
      }
      state = Number;
      s.hasNumber = true;
      if (c == '.') {
        afterPoint = true;
        s.point = true;
      } else if (c == ',') {
        // A comma anywhere before the point turns on grouping by threes; its position does not
        // matter, and after the point it has no effect.
        if (!afterPoint) s.grouping = true;
      } else if (afterPoint) {
        ++s.fracDigits;
        if (c == '0') ++s.fracZeros;
      } else if (c == '0') {
        ++s.intZeros;
      }
      continue;
    }
    if (state == Number) state = After;
    std::string& out = state == Before ? s.prefix : s.suffix;
    (void)lit;
    if (c == '-' || c == '+') {
      // Only the first sign sets the mode and place; later ones are dropped from the output.
      if (s.signMode == 0) {
        s.signMode = c == '-' ? 1 : 2;
        s.signInPrefix = state == Before;
        out.push_back('\x01');  // where the sign goes
      }
      continue;
    }
    if (c == '%') s.percent = true;
    out.push_back(c);
  }
  return s;
}

// Builds one number from a parsed section. The caller clears showMinus when the section was chosen
// by the value's sign and so shows it in its own way. A "%" scales first: 0.256 with "0%" becomes
// 25.6 and prints "26%".
std::string FormatSection(double v, const MaskSection& s, bool showMinus) {
  if (s.percent) v *= 100.0;
  const bool negative = v < 0;
  double a = std::fabs(v);
  const double scale = std::pow(10.0, s.fracDigits);
  // Rounds halves away from zero before printing: 0.125 at two digits gives 0.13, where printf
  // rounding the exact tie to even would give 0.12.
  double rounded = std::round(a * scale) / scale;
  // Scaling a very large value can overflow to infinity; the unrounded value is printed then.
  if (!std::isfinite(rounded)) rounded = a;
  std::string digits = FormatC("%.*f", s.fracDigits, rounded);
  std::string intPart = digits, frac;
  size_t dot = digits.find('.');
  if (dot != std::string::npos) {
    intPart = digits.substr(0, dot);
    frac = digits.substr(dot + 1);
  }
  while (int(frac.size()) > s.fracZeros && !frac.empty() && frac.back() == '0') frac.pop_back();
  // Without a "0" before the point a zero whole part is left out, so 0.5 with "#.##" prints ".5".
  if (intPart == "0" && s.intZeros == 0) intPart.clear();
  while (int(intPart.size()) < s.intZeros) intPart.insert(0, "0");
  if (s.grouping && intPart.size() > 3) {
    std::string g;
    int count = 0;
    // Copies the digits from the right and puts a comma after each third one, except in front of
    // the first digit: 123456 becomes 123,456.
    for (size_t i = intPart.size(); i-- > 0;) {
      g.insert(g.begin(), intPart[i]);
      if (++count % 3 == 0 && i > 0) g.insert(g.begin(), ',');
    }
    intPart = g;
  }
  std::string number = intPart;
  if (s.point) number += "." + frac;
  if (!s.hasNumber) number.clear();
  // Tested after rounding, so that -0.001 with "0.00" prints "0.00" without a minus.
  const bool isZero = rounded == 0.0;
  std::string sign;
  // A "+" in the mask shows a sign on both sides: 5 gives "+5" and -5 gives "-5". A "-" in the
  // mask only fixes the place and vanishes for positive values.
  if (negative && !isZero && showMinus) sign = "-";
  else if (s.signMode == 2) sign = "+";
  std::string prefix = s.prefix, suffix = s.suffix;
  auto place = [&](std::string& text) {
    size_t at = text.find('\x01');
    if (at != std::string::npos) text.replace(at, 1, sign);
    return at != std::string::npos;
  };
  // Without a marked place the sign goes before all literal text, so -5 with "$0" gives "-$5".
  if (!place(prefix) && !place(suffix)) prefix = sign + prefix;
  return prefix + number + suffix;
}

}  // namespace

String Format(double value, std::string_view mask) {
  std::vector<std::string> sections;
  std::string current;
  for (size_t i = 0; i < mask.size(); ++i) {
    // Keeps the backslash with its character, because ParseSection reads the escape again; an
    // escaped semicolon therefore does not split the mask.
    if (mask[i] == '\\' && i + 1 < mask.size()) {
      current.push_back(mask[i]);
      current.push_back(mask[++i]);
    } else if (mask[i] == ';') {
      sections.push_back(current);
      current.clear();
    } else {
      current.push_back(mask[i]);
    }
  }
  sections.push_back(current);
  if (std::isnan(value)) return String("NAN");
  // Sections stand for positive, negative and zero. The negative one gets the magnitude, so -7
  // with "0;(0)" gives "(7)". The choice uses the value before rounding; a zero without a third
  // section uses the first.
  if (value < 0 && sections.size() >= 2) return String(FormatSection(-value, ParseSection(sections[1]), false));
  if (value == 0 && sections.size() >= 3) return String(FormatSection(0, ParseSection(sections[2]), false));
  return String(FormatSection(value, ParseSection(sections[0]), true));
}

namespace {
String Digits(uint64_t v, unsigned base) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Runs at least once, so that 0 gives "0" and not an empty text.
  do {
    out.insert(out.begin(), kDigits[v % base]);
    v /= base;
  } while (v != 0);
  return String(out);
}
}  // namespace

// Negative values show as two's complement in the width of their type: -1 gives eight F digits
// here and sixteen for int64_t. Nothing is padded with zeros.
String Hex(int32_t v) { return Digits(uint32_t(v), 16); }
String Hex(int64_t v) { return Digits(uint64_t(v), 16); }
String Hex(uint32_t v) { return Digits(v, 16); }
String Hex(uint64_t v) { return Digits(v, 16); }
String Oct(int32_t v) { return Digits(uint32_t(v), 8); }
String Oct(int64_t v) { return Digits(uint64_t(v), 8); }
String Oct(uint32_t v) { return Digits(v, 8); }
String Oct(uint64_t v) { return Digits(v, 8); }

// Reads the number at the start of the text and ignores what follows it; text without one gives 0.
// Blanks may come first, and the prefixes &h, &o and &b choose base 16, 8 or 2.
double Val(const String& s) {
  std::string t = s.ToUTF8();
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  if (i + 1 < t.size() && t[i] == '&') {
    const char kind = AsciiLower(t[i + 1]);
    unsigned base = kind == 'h' ? 16 : kind == 'o' ? 8 : kind == 'b' ? 2 : 0;
    if (base != 0) {
      uint64_t v = 0;
      for (i += 2; i < t.size(); ++i) {
        int d = -1;
        const char c = AsciiLower(t[i]);
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        // The first character that is no digit of the base ends the number, so "&b102" gives 2.
        if (d < 0 || unsigned(d) >= base) break;
        v = v * base + unsigned(d);
      }
      // Only the low 32 bits count, read as signed: "&hFFFFFFFF" gives -1.
      return double(int32_t(uint32_t(v)));  // a literal of the 32-bit Integer
    }
  }
  // The leading decimal number.
  size_t j = i;
  if (j < t.size() && (t[j] == '-' || t[j] == '+')) ++j;
  size_t digitsStart = j;
  while (j < t.size() && IsAsciiDigit(t[j])) ++j;
  if (j < t.size() && t[j] == '.') {
    ++j;
    while (j < t.size() && IsAsciiDigit(t[j])) ++j;
  }
  // A sign or a point alone is no number, while ".5" and "5." are.
  if (j == digitsStart || (j == digitsStart + 1 && t[digitsStart] == '.')) return 0.0;
  if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
    size_t k = j + 1;
    if (k < t.size() && (t[k] == '-' || t[k] == '+')) ++k;
    // The exponent is taken only when a digit follows, so "12e" and "12e+" both read as 12.
    if (k < t.size() && IsAsciiDigit(t[k])) {
      while (k < t.size() && IsAsciiDigit(t[k])) ++k;
      j = k;
    }
  }
  return ParseDoubleC(t.substr(i, j - i).c_str());
}

// Pieces of text.

String Left(const String& s, int64_t count) { return Slice(s, 0, count); }

String Right(const String& s, int64_t count) {
  const int64_t n = s.Len();
  if (count >= n) return s;
  return Slice(s, n - count, count);
}

// Positions count from 1: Mid of "hello" with start 2 and count 3 gives "ell". A negative count
// means the rest of the text.
String Mid(const String& s, int64_t start, int64_t count) {
  if (start < 1) start = 1;
  return Slice(s, start - 1, count < 0 ? INT64_MAX / 2 : count);
}

int64_t InStr(const String& s, const String& find, int64_t start) {
  std::u32string a = Decode32(s), b = Decode32(find);
  if (start < 1) start = 1;
  // An empty search text is found at start itself if that lies within the text. Otherwise the
  // result is a position from 1, or 0 for not found, and case is ignored: "L" in "Hello" is at 3.
  if (b.empty()) return a.empty() || start > int64_t(a.size()) ? 0 : start;
  for (char32_t& c : a) c = Fold(c);
  for (char32_t& c : b) c = Fold(c);
  size_t at = a.find(b, size_t(start - 1));
  return at == std::u32string::npos ? 0 : int64_t(at) + 1;
}

// Matches the delimiter's bytes exactly, case included. Each match adds a piece, empty ones too:
// "a,,b," gives "a", "", "b" and "". An empty text gives no pieces, and an empty delimiter gives
// one piece per character.
std::vector<String> Split(const String& s, const String& delimiter) {
  std::vector<String> out;
  if (s.IsEmpty()) return out;
  if (delimiter.IsEmpty()) {
    for (int64_t i = 0, n = s.Len(); i < n; ++i) out.push_back(Slice(s, i, 1));
    return out;
  }
  std::string_view b = s.Bytes();
  // The delimiter is brought into the text's encoding, as the search below compares bytes.
  String d = s.Encoding().IsNil() ? delimiter : ConvertEncoding(delimiter, s.Encoding());
  std::string_view db = d.Bytes();
  size_t from = 0;
  while (true) {
    size_t at = b.find(db, from);
    if (at == std::string_view::npos) {
      out.push_back(String::FromBytes(b.substr(from), s.Encoding()));
      break;
    }
    out.push_back(String::FromBytes(b.substr(from, at - from), s.Encoding()));
    from = at + db.size();
  }
  return out;
}

String Join(const std::vector<String>& pieces, const String& delimiter) {
  // Texts of one encoding join as their bytes, in one go.
  std::optional<TextEncoding> common;
  bool same = true;
  size_t size = pieces.empty() ? 0 : delimiter.ByteLength() * (pieces.size() - 1);
  auto note = [&](const String& piece) {
    // Empty pieces fit any encoding and must not spoil the fast path. The optional keeps "none
    // seen yet" apart from the nil encoding, which is a value of its own.
    if (piece.IsEmpty()) return;
    if (!common) common = piece.Encoding();
    else if (!(*common == piece.Encoding())) same = false;
  };
  // The delimiter's encoding matters only when it will be used.
  if (pieces.size() > 1) note(delimiter);
  for (const String& piece : pieces) {
    note(piece);
    size += piece.ByteLength();
  }
  if (same) {
    if (!common) return String();
    std::string bytes;
    bytes.reserve(size);
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) bytes += delimiter.Bytes();
      bytes += pieces[i].Bytes();
    }
    return String::FromBytes(bytes, *common);
  }
  // With mixed encodings the pieces are added one by one, and operator+ settles the encoding at
  // each step.
  String out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += delimiter;
    out += pieces[i];
  }
  return out;
}

String ReplaceAll(const String& s, const String& find, const String& with) {
  if (s.IsEmpty() || find.IsEmpty()) return s;
  // Works through Split, so case counts here, unlike in InStr. Inserted text is not searched
  // again, and replacing "a" with "aa" ends.
  std::vector<String> parts = Split(s, find);
  String out = parts.empty() ? String() : parts[0];
  for (size_t i = 1; i < parts.size(); ++i) out = out + with + parts[i];
  return out;
}

String ReplaceLineEndings(const String& s, const String& with) {
  // UTF-16 and UTF-32 go through UTF-8 and stay there, since a byte 0x0A may be half of another
  // character, as in U+010A.
  String src = AsciiCompatible(s.Encoding().Code()) ? s : ConvertEncoding(s, TextEncoding::UTF8());
  String w = src.Encoding().IsNil() ? with : ConvertEncoding(with, src.Encoding());
  std::string_view b = src.Bytes();
  std::string out;
  out.reserve(b.size());
  for (size_t i = 0; i < b.size(); ++i) {
    if (b[i] == '\r') {
      out += w.Bytes();
      // A CR with an LF behind it is one line ending, so "a\r\nb\rc" gets two replacements.
      if (i + 1 < b.size() && b[i + 1] == '\n') ++i;
    } else if (b[i] == '\n') {
      out += w.Bytes();
    } else {
      out.push_back(b[i]);
    }
  }
  return String::FromBytes(out, src.Encoding());
}

String Trim(const String& s) {
  // Wide text is returned in UTF-8, as ReplaceLineEndings does. Only space, tab, CR and LF are
  // trimmed.
  String src = AsciiCompatible(s.Encoding().Code()) ? s : ConvertEncoding(s, TextEncoding::UTF8());
  std::string_view b = src.Bytes();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t i = 0, j = b.size();
  while (i < j && blank(b[i])) ++i;
  while (j > i && blank(b[j - 1])) --j;
  return String::FromBytes(b.substr(i, j - i), src.Encoding());
}

// Letters beyond ASCII and Latin-1 stay as they are, by the limits of Fold and Unfold.
String Uppercase(const String& s) { return MapCase(s, &Unfold); }
String Lowercase(const String& s) { return MapCase(s, &Fold); }

// Base64.

String EncodeBase64(const String& s) {
  static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string_view b = s.Bytes();
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  for (size_t i = 0; i < b.size(); i += 3) {
    // Packs up to three bytes into 24 bits and writes them as four groups of six, with "=" for the
    // groups that have no byte: "Hi" gives "SGk=". The string's bytes are encoded as they stand,
    // whatever their encoding.
    uint32_t v = uint32_t(static_cast<unsigned char>(b[i])) << 16;
    if (i + 1 < b.size()) v |= uint32_t(static_cast<unsigned char>(b[i + 1])) << 8;
    if (i + 2 < b.size()) v |= static_cast<unsigned char>(b[i + 2]);
    out.push_back(kTable[(v >> 18) & 63]);
    out.push_back(kTable[(v >> 12) & 63]);
    out.push_back(i + 1 < b.size() ? kTable[(v >> 6) & 63] : '=');
    out.push_back(i + 2 < b.size() ? kTable[v & 63] : '=');
  }
  return String(out);
}

String DecodeBase64(const String& s) {
  std::string_view b = s.Bytes();
  std::string out;
  out.reserve(b.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  // Accepts the standard and the URL alphabet, even mixed, and skips white space. Padding is not
  // needed: "SGk" gives 18 bits, two bytes "Hi" and two bits left over, which are dropped.
  for (char c : b) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else break;  // "=" padding or anything else ends the data
    // Old bits may run off the top of acc; only the lowest bits are still unread, and they never
    // exceed 14 here.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return String::FromBytes(out);
}

String EndOfLine() { return String("\n"); }

// Localizable texts.

namespace {
struct Localizations {
  std::mutex mutex;
  std::string current;
  std::map<std::string, std::map<std::string, String>> texts;  // language, key
  static Localizations& Get() {
    // Never deleted, so that the texts can still be read while static objects are destroyed at
    // exit.
    static auto* l = new Localizations();
    return *l;
  }
};
}  // namespace

String LocalizedText(std::string_view key, const String& defaultText, std::string_view language) {
  Localizations& l = Localizations::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  // An empty language means the current one, read under the lock. A missing language or key gives
  // the default text; no other language is tried.
  const std::string lang = language.empty() ? l.current : std::string(language);
  auto byLang = l.texts.find(lang);
  if (byLang == l.texts.end()) return defaultText;
  auto t = byLang->second.find(std::string(key));
  return t != byLang->second.end() ? t->second : defaultText;
}

void DefineLocalizedText(std::string_view language, std::string_view key, const String& text) {
  Localizations& l = Localizations::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  // Defining a key again replaces its text.
  l.texts[std::string(language)][std::string(key)] = text;
}

void SetCurrentLanguage(std::string_view language) {
  Localizations& l = Localizations::Get();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.current = std::string(language);
}

void DebugLog(const String& message) {
  std::string line = message.ToUTF8();
  line.push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0) {
      // A write cut off by a signal is repeated and a partial one continues from where it stopped.
      // Any other error drops the rest silently, so logging never raises for it.
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= size_t(n);
  }
}

}  // namespace kzq

size_t std::hash<kzq::String>::operator()(const kzq::String& s) const noexcept {
  // Equal texts in different encodings hash alike.
  const uint32_t enc = s.Encoding().Code();
  // Valid UTF-8 is already the form the slower path produces, so its bytes can be hashed directly.
  // The standard library promises the same hash for a string and a string_view of equal content,
  // which keeps both paths in step with operator==.
  if (enc == kzq::text::kUTF8 && kzq::text::IsValidUTF8(s.Bytes().data(), s.Bytes().size()))
    return std::hash<std::string_view>()(s.Bytes());
  std::u32string t = kzq::Decode32(s);
  return std::hash<std::string>()(kzq::text::Encode(t.data(), t.size(), kzq::text::kUTF8));
}
