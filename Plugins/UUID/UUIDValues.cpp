/*
 * Converts 16-byte UUIDs to text, checks UUID text and draws version 4 values. The two formatters
 * share AppendHex, while Validate walks its input once through Reader and builds an upper-case
 * copy on the way. The functions keep no state between calls; any state behind the random values
 * belongs to the draw function passed in.
 */
#include "UUIDValues.h"

namespace kzq::uuid {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void AppendHex(std::string& out, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsVariantDigit(char c) { return c == '8' || c == '9' || c == 'A' || c == 'B' || c == 'a' || c == 'b'; }

// Reads the input one character at a time; past the end it yields '\0',
// which matches nothing that a UUID may hold.
class Reader {
 public:
  // Holds only a view, so the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}
  char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  // Has no bounds check; Validate calls it only after Peek has returned a character it accepted.
  void Skip() { ++pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

std::string HexString(const uint8_t (&bytes)[kUUIDBytes]) {
  std::string out;
  out.reserve(2 * kUUIDBytes);
  AppendHex(out, bytes, kUUIDBytes);
  return out;
}

std::string FormattedString(const uint8_t (&bytes)[kUUIDBytes]) {
  std::string out;
  // 32 digits, 4 hyphens and 2 braces.
  out.reserve(38);
  out.push_back('{');
  AppendHex(out, bytes, 4);
  out.push_back('-');
  AppendHex(out, bytes + 4, 2);
  out.push_back('-');
  AppendHex(out, bytes + 6, 2);
  out.push_back('-');
  AppendHex(out, bytes + 8, 2);
  out.push_back('-');
  AppendHex(out, bytes + 10, 6);
  out.push_back('}');
  return out;
}

std::string Validate(std::string_view text, int32_t mode, int32_t requiredVersion) {
  const bool withoutBraces = (mode & kWithoutBraces) != 0;
  const bool withoutHyphens = (mode & kWithoutHyphens) != 0;
  const bool lenient = (mode & kLenient) != 0;
  Reader in(text);
  std::string copy;
  copy.reserve(38);

  // In strict mode without braces an opening brace is not skipped, so it fails as the first hex
  // digit and the text is rejected.
  if (withoutBraces) {
    if (lenient && in.Peek() == '{') in.Skip();
  } else if (in.Peek() == '{') {
    in.Skip();
    copy.push_back('{');
  } else if (lenient) {
    copy.push_back('{');
  } else {
    return {};
  }

  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  char versionDigit = '\0';
  char variantDigit = '\0';
  for (int g = 0; g < 5; ++g) {
    for (int i = 0; i < kGroups[g]; ++i) {
      const char c = in.Peek();
      if (!IsHexDigit(c)) return {};
      // Digit 13 is the high nibble of byte 6 and digit 17 that of byte 8, the same places
      // DrawRandomUUID sets.
      if (i == 0 && g == 2) versionDigit = c;
      if (i == 0 && g == 3) variantDigit = c;
      copy.push_back(Upper(c));
      in.Skip();
    }
    if (g == 4) break;
    if (withoutHyphens) {
      if (in.Peek() == '-') in.Skip();
    } else {
      // The copy gets its hyphen whether or not the input has one; that is how lenient mode
      // restores missing hyphens.
      copy.push_back('-');
      if (in.Peek() == '-') {
        in.Skip();
      } else if (!lenient) {
        return {};
      }
    }
  }

  switch (requiredVersion) {
    case 0:
      break;
    case 1:
    case 2:
      if (versionDigit != static_cast<char>('0' + requiredVersion)) return {};
      break;
    case 3:
    case 4:
    case 5:
      if (versionDigit != static_cast<char>('0' + requiredVersion) || !IsVariantDigit(variantDigit)) return {};
      break;
    default:
      return {};
  }

  if (lenient) {
    if (!withoutBraces) copy.push_back('}');
    return copy;
  }
  if (!withoutBraces) {
    if (in.Peek() != '}') return {};
    in.Skip();
  }
  // AtEnd rather than Peek, because a real zero character in the text would look like the end.
  if (!in.AtEnd()) return {};
  // Strict modes return the input with its letter case unchanged, not the upper-case copy.
  return std::string(text);
}

void DrawRandomUUID(uint8_t (&bytes)[kUUIDBytes], int (*draw)()) {
  for (uint8_t& b : bytes) {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) value = (value << 1) | (static_cast<unsigned>(draw()) & 1u);
    b = static_cast<uint8_t>(value);
  }
  // Clears the high nibble before setting it to 4, so 0xB7 becomes 0x47.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Draw 129, after the 128 for the bits. A value of 6 leaves 2, so the high nibble becomes 8 + 2,
  // or A.
  const unsigned r = static_cast<unsigned>(draw());
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x0F) | ((8u + (r % 4u)) << 4));
}

}  // namespace kzq::uuid
