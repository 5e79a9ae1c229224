// Text of the class library: host strings with their encodings, and the
// text functions the applications use.
//
// A String is a host string (kzq::StringRef): reference-counted bytes with an
// encoding, which may be nil (no encoding declared). Text made from C++
// literals and std::string is UTF-8. Conversions go through the host's
// encodings (Platform/Host/TextEncodings.h): a character a target cannot hold
// becomes "?", malformed input decodes to U+FFFD; a string without encoding
// converts by copying its bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Host/HostStrings.h"

namespace kzq {

class TextEncoding {
 public:
  constexpr TextEncoding() = default;  // nil: no encoding
  constexpr explicit TextEncoding(uint32_t code) : code_(code) {}
  static constexpr TextEncoding Nil() { return TextEncoding(); }
  static constexpr TextEncoding UTF8() { return TextEncoding(0x08000100); }
  static constexpr TextEncoding UTF16() { return TextEncoding(0x100); }
  static constexpr TextEncoding UTF32() { return TextEncoding(0x0C000100); }
  static constexpr TextEncoding ASCII() { return TextEncoding(0x600); }
  static constexpr TextEncoding ISOLatin1() { return TextEncoding(0x201); }
  static constexpr TextEncoding WindowsLatin1() { return TextEncoding(0x500); }
  static constexpr TextEncoding MacRoman() { return TextEncoding(0); }

  constexpr uint32_t Code() const { return code_; }
  constexpr bool IsNil() const { return code_ == kNoEncoding; }
  // "UTF-8", "ISO-8859-1", ...; empty for nil and for UTF-32.
  std::string Name() const;
  // True when the bytes are well formed in this encoding (always for nil).
  bool IsValidData(std::string_view bytes) const;
  constexpr bool operator==(const TextEncoding&) const = default;

 private:
  uint32_t code_ = kNoEncoding;
};

class String {
 public:
  String() = default;
  String(const char* utf8);  // null gives the empty string
  String(std::string_view utf8);
  String(const std::string& utf8);
  // Bytes with the given encoding (nil by default).
  static String FromBytes(std::string_view bytes, TextEncoding encoding = TextEncoding::Nil());
  // A host string; Adopt takes over an owned reference, Borrow adds one.
  static String Adopt(REALstring owned);
  static String Borrow(REALstring s);

  REALstring Handle() const { return s_.get(); }  // borrowed; null for ""
  const StringRef& HostRef() const { return s_; }
  std::string_view Bytes() const { return s_.bytes(); }
  size_t ByteLength() const { return s_.bytes().size(); }
  bool IsEmpty() const { return s_.get() == nullptr; }
  TextEncoding Encoding() const;

  // The text in UTF-8 (bytes as they are when the encoding is nil or UTF-8).
  std::string ToUTF8() const;
  // Characters in the string's encoding (bytes when it has none).
  int64_t Len() const;

  String& operator+=(const String& o);

 private:
  explicit String(StringRef s) : s_(std::move(s)) {}
  StringRef s_;
};

String operator+(const String& a, const String& b);
// Same text: equal bytes, or equal UTF-8 when the encodings differ.
bool operator==(const String& a, const String& b);
// The platform's text comparison: like operator== but without regard to
// letter case (ASCII and Latin-1 letters).
bool SameText(const String& a, const String& b);
// <0, 0, >0; letter case ignored as in SameText.
int CompareText(const String& a, const String& b);

// Encodings.
String DefineEncoding(const String& s, TextEncoding encoding);  // same bytes, new encoding
String ConvertEncoding(const String& s, TextEncoding encoding);
bool IsValidUTF8(const String& s);
// The encoding named so ("UTF-8", "iso-8859-1", ...), nil when unknown.
TextEncoding GetTextEncoding(std::string_view name);

// Numbers as text.
String Str(int32_t value);
String Str(int64_t value);
String Str(uint32_t value);
String Str(uint64_t value);
String Str(double value);  // up to 7 significant digits, as the platform prints doubles
String Str(bool value);    // "True" / "False"
String Str(double value, std::string_view mask);
// Format masks: "0" a digit, "#" a digit when needed, "." the decimal point,
// "," thousands separators, "%" times 100, "-" a minus sign when negative,
// "+" the sign always, "\x" the character x; other characters are copied. Up
// to three sections "positive;negative;zero". A negative number shows its
// minus sign even without "-". Rounds half away from zero.
String Format(double value, std::string_view mask);
// Upper-case hexadecimal / octal digits without leading zeros; a negative
// value shows its two's complement (8 hex digits for 32 bits, 16 for 64).
String Hex(int32_t value);
String Hex(int64_t value);
String Hex(uint32_t value);
String Hex(uint64_t value);
String Oct(int32_t value);
String Oct(int64_t value);
String Oct(uint32_t value);
String Oct(uint64_t value);
// The number a text denotes: "&h", "&o" and "&b" literals (the longest run of
// digits of that base after the prefix, 0 when there is none, taken as a
// 32-bit integer), else the leading decimal number ("12.5e3", "-7"); 0 when
// there is none.
double Val(const String& s);

// Pieces of text, by characters of the string's encoding.
String Left(const String& s, int64_t count);
String Right(const String& s, int64_t count);
String Mid(const String& s, int64_t start, int64_t count = -1);  // start from 1
// Position (from 1) of find in s at or after start, letter case ignored; 0 when absent.
int64_t InStr(const String& s, const String& find, int64_t start = 1);
// Splits at every occurrence of the delimiter; an empty text gives no
// pieces, an empty delimiter splits into characters.
std::vector<String> Split(const String& s, const String& delimiter = " ");
String Join(const std::vector<String>& pieces, const String& delimiter = " ");
String ReplaceAll(const String& s, const String& find, const String& with);  // exact match
// Every line ending (CR LF, CR or LF) replaced by `with`.
String ReplaceLineEndings(const String& s, const String& with);
String Trim(const String& s);
String Uppercase(const String& s);
String Lowercase(const String& s);

String EncodeBase64(const String& s);
// Decodes base64 (blanks and line breaks skipped, stops at the first other
// character that is not base64); the bytes have no encoding.
String DecodeBase64(const String& s);

// The platform's line end: "\n".
String EndOfLine();

// Localizable texts: the text stored under the key for the language, else
// the default. An empty language means the current one.
String LocalizedText(std::string_view key, const String& defaultText, std::string_view language = "");
void DefineLocalizedText(std::string_view language, std::string_view key, const String& text);
void SetCurrentLanguage(std::string_view language);

// One line to the platform's debug log (standard error), written whole.
void DebugLog(const String& message);

}  // namespace kzq

template <>
struct std::hash<kzq::String> {
  size_t operator()(const kzq::String& s) const noexcept;
};
