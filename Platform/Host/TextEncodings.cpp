/*
 * Text passes through UTF-32: Decode picks a decoder by encoding code, Encode picks an encoder,
 * and Convert chains the two unless it can prove that copying the bytes gives the same result. The
 * single-byte code pages run on tables built at compile time, a forward one of 256 entries and a
 * reverse one derived from it, so both directions rest on one list of characters. The UTF readers
 * turn malformed input into U+FFFD, and the UTF writers do the same with values that are no scalar
 * values. The file keeps no mutable state, so its functions can be called in any order.
 */
#include "Host/TextEncodings.h"

#include <array>
#include <cstring>

namespace kzq::text {
namespace {

// Stands in for malformed input when decoding and for non-scalar values in the UTF encoders. The
// single-byte code pages here do not hold it, so on its way to one of them it becomes '?'.
constexpr char32_t kReplacement = 0xFFFD;

// Upper halves (bytes 0x80 to 0xFF) of the single-byte code pages; bytes
// below 0x80 are ASCII in all of them.
using UpperHalf = std::array<char16_t, 128>;

// Indexed by byte minus 0x80; the note at the end of a row is the byte of its first entry. Byte
// 0xCA, for example, is the third entry of row C8 and gives U+00A0.
constexpr UpperHalf kMacRomanUpper = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,  // 88
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,  // 98
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // A0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,  // A8
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // B0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,  // B8
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // C0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,  // C8
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // D0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,  // D8
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // E0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,  // E8
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // F0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,  // F8
};

// 0x81, 0x8D, 0x8F, 0x90 and 0x9D are undefined in Windows-1252; they stand
// for the C1 control of the same value so that no byte is lost.
constexpr UpperHalf MakeWindows1252Upper() {
  constexpr char16_t k80to9F[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
  };
  UpperHalf upper{};
  for (unsigned i = 0; i < 128; ++i) {
    // From byte 0xA0 up the character has the value of the byte itself: i = 0x69 gives 0xE9. Only
    // the first 32 entries need the list above.
    upper[i] = i < 32 ? k80to9F[i] : static_cast<char16_t>(0x80 + i);
  }
  return upper;
}
constexpr UpperHalf kWindows1252Upper = MakeWindows1252Upper();

using ByteTable = std::array<char32_t, 256>;

constexpr ByteTable MakeByteTable(const UpperHalf& upper) {
  ByteTable table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = b < 0x80 ? b : upper[b - 0x80];
  }
  return table;
}

constexpr ByteTable kMacRomanToUnicode = MakeByteTable(kMacRomanUpper);
constexpr ByteTable kWindows1252ToUnicode = MakeByteTable(kWindows1252Upper);

// Reverse lookup for a single-byte code page: a two-level table over the
// Basic Multilingual Plane (every character of these code pages lies in it).
// Page 0 of `pages` is all '?', and every 256-character block of the plane
// that holds none of the code page's characters points at it.
constexpr size_t CountBlocks(const ByteTable& table) {
  // One flag for each high byte of a character. The index stays in range only for characters up to
  // 0xFFFF. Windows-1252 touches blocks 0x00, 0x01, 0x02, 0x20 and 0x21, so its count is 5 and its
  // reverse table gets 6 pages.
  bool used[256] = {};
  size_t count = 0;
  for (char32_t c : table) {
    if (!used[c >> 8]) {
      used[c >> 8] = true;
      ++count;
    }
  }
  return count;
}

template <size_t Blocks>
struct ReverseTable {
  // Page number for the high byte of a character. While the table is being built, 0 also means
  // that the block has no page yet.
  std::array<uint8_t, 256> pageOfBlock{};
  std::array<std::array<uint8_t, 256>, Blocks + 1> pages{};

  uint8_t operator()(char32_t c) const {
    // Keeps c >> 8 within the 256 entries of pageOfBlock. Below that limit the lookup takes two
    // steps: in Windows-1252, U+20AC selects the page of block 0x20 and, at offset 0xAC, finds
    // byte 0x80.
    if (c > 0xFFFF) return '?';
    return pages[pageOfBlock[c >> 8]][c & 0xFF];
  }
};

template <size_t Blocks>
constexpr ReverseTable<Blocks> MakeReverseTable(const ByteTable& table) {
  ReverseTable<Blocks> reverse{};
  // A page also has gaps for characters the code page lacks, so every page starts as '?' and not
  // only page 0.
  for (auto& page : reverse.pages) page.fill('?');
  size_t next = 1;
  // From the top down, so that the lowest byte wins should two bytes share a
  // character.
  for (unsigned b = 256; b-- > 0;) {
    char32_t c = table[b];
    uint8_t& page = reverse.pageOfBlock[c >> 8];
    // The first character met in a block claims the next page. Numbering starts at 1 because page
    // 0 must stay all '?', and it ends at Blocks because CountBlocks counted the same blocks of
    // the same table.
    if (page == 0) page = static_cast<uint8_t>(next++);
    reverse.pages[page][c & 0xFF] = static_cast<uint8_t>(b);
  }
  return reverse;
}

constexpr auto kUnicodeToMacRoman =
    MakeReverseTable<CountBlocks(kMacRomanToUnicode)>(kMacRomanToUnicode);
constexpr auto kUnicodeToWindows1252 =
    MakeReverseTable<CountBlocks(kWindows1252ToUnicode)>(kWindows1252ToUnicode);

bool IsScalarValue(char32_t c) {
  return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF);
}

// Encodings in which a byte below 0x80 is the ASCII character of that value and stands alone.
// Convert relies on this to copy pure ASCII text; UTF-16 and UTF-32 are absent because their units
// are wider than a byte.
bool IsASCIICompatible(uint32_t encoding) {
  return encoding == kMacRoman || encoding == kLatin1 || encoding == kWindows1252 ||
         encoding == kASCII || encoding == kUTF8;
}

bool IsAllASCII(const uint8_t* p, size_t n) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    // The copy makes any alignment of p acceptable. Byte order does not matter, since the mask is
    // the same in all eight bytes. A text of 11 bytes takes one pass here and three in the loop
    // below.
    std::memcpy(&word, p + i, 8);
    if (word & kHighBits) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

// Marks a bad UTF-8 sequence; never a character.
constexpr char32_t kBadSequence = 0xFFFFFFFF;

// Reads the UTF-8 sequence at p[i] (i < n), advances i past it and gives its
// value, or kBadSequence. A sequence is its lead byte and as many of the
// continuation bytes it announces as follow it; a byte that cannot lead is a
// bad sequence of its own.
char32_t NextUTF8(const uint8_t* p, size_t n, size_t& i) {
  // The index moves before anything is checked, so every call consumes at least one byte and the
  // loops that call this function end on any input.
  uint8_t lead = p[i++];
  if (lead < 0x80) return lead;
  size_t need;
  char32_t c;
  char32_t lowest;
  if (lead >= 0xC0 && lead < 0xE0) {
    // `lowest` is the smallest value that needs this many bytes; anything below it is an overlong
    // form. The bytes C0 80 give c = 0, which is under 0x80 and is refused.
    need = 1, c = lead & 0x1F, lowest = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    need = 2, c = lead & 0x0F, lowest = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    need = 3, c = lead & 0x07, lowest = 0x10000;
  } else {
    return kBadSequence;  // a continuation byte, or 0xF8 to 0xFF
  }
  size_t got = 0;
  // A byte that is no continuation is left unread, to be taken as the next lead: E2 82 41 gives
  // one bad sequence and then 'A'.
  while (got < need && i < n && (p[i] & 0xC0) == 0x80) {
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (p[i++] & 0x3F);
    ++got;
  }
  if (got < need) return kBadSequence;  // cut short
  // By now the whole sequence has been consumed, so an encoded surrogate such as ED A0 80 (0xD800)
  // counts as one bad sequence, not three.
  if (c < lowest || !IsScalarValue(c)) return kBadSequence;
  return c;
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

char16_t UnitAt(const uint8_t* p, size_t index) {
  char16_t unit;
  // Copied rather than read through a cast pointer, because the input may lie at any address. The
  // caller keeps index within the whole units of the text.
  std::memcpy(&unit, p + 2 * index, 2);
  return unit;
}

char32_t ValueAt(const uint8_t* p, size_t index) {
  char32_t value;
  std::memcpy(&value, p + 4 * index, 4);
  return value;
}

bool IsValidUTF16(const uint8_t* p, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    char16_t u = UnitAt(p, i);
    if (IsHighSurrogate(u)) {
      // The end test comes first, so the unit after the last one is never read. The extra step
      // below passes over the low half, which would otherwise be judged unpaired on the next
      // round.
      if (i + 1 == units || !IsLowSurrogate(UnitAt(p, i + 1))) return false;
      ++i;
    } else if (IsLowSurrogate(u)) {
      return false;
    }
  }
  return true;
}

bool IsValidUTF32(const uint8_t* p, size_t values) {
  for (size_t i = 0; i < values; ++i) {
    if (!IsScalarValue(ValueAt(p, i))) return false;
  }
  return true;
}

std::u32string DecodeTable(const uint8_t* p, size_t n, const ByteTable& table) {
  std::u32string out(n, U'\0');
  for (size_t i = 0; i < n; ++i) out[i] = table[p[i]];
  return out;
}

std::u32string DecodeUTF8(const uint8_t* p, size_t n) {
  // A sequence takes at least one byte and yields one value, so n values are always room enough;
  // the final resize drops the surplus.
  std::u32string out(n, U'\0');
  size_t count = 0;
  for (size_t i = 0; i < n;) {
    char32_t c = NextUTF8(p, n, i);
    out[count++] = c == kBadSequence ? kReplacement : c;
  }
  out.resize(count);
  return out;
}

std::u32string DecodeUTF16(const uint8_t* p, size_t n) {
  size_t units = n / 2;
  std::u32string out(units, U'\0');
  size_t count = 0;
  for (size_t i = 0; i < units; ++i) {
    char32_t u = UnitAt(p, i);
    if (IsHighSurrogate(u) && i + 1 < units && IsLowSurrogate(UnitAt(p, i + 1))) {
      char32_t low = UnitAt(p, ++i);
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      // An unpaired high half consumes only itself, so the unit after it is still decoded on its
      // own.
      u = kReplacement;
    }
    out[count++] = u;
  }
  out.resize(count);
  return out;
}

std::u32string DecodeUTF32(const uint8_t* p, size_t n) {
  size_t values = n / 4;
  std::u32string out(values, U'\0');
  for (size_t i = 0; i < values; ++i) {
    char32_t c = ValueAt(p, i);
    out[i] = IsScalarValue(c) ? c : kReplacement;
  }
  return out;
}

// The encoders that measure first apply this in both passes; measuring and writing must see the
// same value or the buffer size would be wrong.
char32_t Sanitized(char32_t c) { return IsScalarValue(c) ? c : kReplacement; }

// Writes exactly one byte for each value. toByte, a reverse table or a small function, decides
// what becomes '?'.
template <typename ToByte>
std::string EncodeSingleByte(const char32_t* text, size_t count, ToByte toByte) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(toByte(text[i]));
  return out;
}

std::string EncodeUTF8(const char32_t* text, size_t count) {
  size_t size = 0;
  for (size_t i = 0; i < count; ++i) {
    char32_t c = Sanitized(text[i]);
    // These limits must match the branches of the writing loop below, which has no bounds check of
    // its own.
    size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  std::string out(size, '\0');
  char* o = out.data();
  for (size_t i = 0; i < count; ++i) {
    char32_t c = Sanitized(text[i]);
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string EncodeUTF16(const char32_t* text, size_t count) {
  size_t units = 0;
  for (size_t i = 0; i < count; ++i) units += Sanitized(text[i]) < 0x10000 ? 1 : 2;
  std::string out(2 * units, '\0');
  char* o = out.data();
  // Holds o by reference, so each call moves the write position on by one unit. The values passed
  // in fit in 16 bits.
  auto put = [&o](char32_t unit) {
    char16_t u = static_cast<char16_t>(unit);
    std::memcpy(o, &u, 2);
    o += 2;
  };
  for (size_t i = 0; i < count; ++i) {
    char32_t c = Sanitized(text[i]);
    if (c < 0x10000) {
      put(c);
    } else {
      // The reverse of the decoder's sum: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
      // give D83D and whose lower ten, 0x200, give DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

std::string EncodeUTF32(const char32_t* text, size_t count) {
  std::string out(4 * count, '\0');
  for (size_t i = 0; i < count; ++i) {
    char32_t c = Sanitized(text[i]);
    std::memcpy(out.data() + 4 * i, &c, 4);
  }
  return out;
}

// For a conversion from an encoding to itself: the length of the prefix that
// converts to itself unchanged (all of it but an incomplete last unit), or
// nothing when the text holds something that a decode would replace.
std::optional<size_t> UnchangedLength(const uint8_t* p, size_t n, uint32_t encoding) {
  switch (encoding) {
    case kMacRoman:
    case kLatin1:
    case kWindows1252:
      // Every byte of these pages decodes to a character of its own, which encodes back to that
      // byte, so there is nothing to check.
      return n;
    case kASCII:
      if (IsAllASCII(p, n)) return n;
      break;
    case kUTF8:
      if (IsValidUTF8(p, n)) return n;
      break;
    case kUTF16:
      // Clearing the low bit drops an odd last byte, as DecodeUTF16 does: 7 bytes keep 6. UTF-32
      // below clears two bits, so 7 bytes keep 4.
      if (IsValidUTF16(p, n / 2)) return n & ~size_t{1};
      break;
    case kUTF32:
      if (IsValidUTF32(p, n / 4)) return n & ~size_t{3};
      break;
  }
  return std::nullopt;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Convert trusts this list. A code added here without a case in both Decode and Encode would make
// it report success with an empty result.
bool IsKnownEncoding(uint32_t encoding) {
  switch (encoding) {
    case kMacRoman:
    case kUTF16:
    case kLatin1:
    case kWindows1252:
    case kASCII:
    case kUTF8:
    case kUTF32:
    case kBytes:
      return true;
  }
  return false;
}

const char* EncodingName(uint32_t encoding) {
  switch (encoding) {
    case kMacRoman: return "macintosh";
    case kUTF16: return "UTF-16";
    case kLatin1: return "ISO-8859-1";
    case kWindows1252: return "windows-1252";
    case kASCII: return "US-ASCII";
    case kUTF8: return "UTF-8";
    case kBytes: return "ISO-8859-1";
  }
  return nullptr;
}

std::optional<uint32_t> EncodingFromName(std::string_view name) {
  // kBytes shares its name with kLatin1 and is left out: the name means the
  // real encoding.
  for (uint32_t encoding : {kMacRoman, kUTF16, kLatin1, kWindows1252, kASCII, kUTF8}) {
    // The name is turned into a string view, which must not be built from null, so the list above
    // may hold only codes for which EncodingName has a name.
    if (EqualsIgnoringCase(name, EncodingName(encoding))) return encoding;
  }
  return std::nullopt;
}

std::u32string Decode(const void* bytes, size_t length, uint32_t from) {
  if (bytes == nullptr) return {};
  const auto* p = static_cast<const uint8_t*>(bytes);
  switch (from) {
    case kMacRoman:
      return DecodeTable(p, length, kMacRomanToUnicode);
    case kWindows1252:
      return DecodeTable(p, length, kWindows1252ToUnicode);
    case kLatin1:
    case kBytes:
      return std::u32string(p, p + length);
    case kASCII: {
      std::u32string out(length, U'\0');
      for (size_t i = 0; i < length; ++i) out[i] = p[i] < 0x80 ? p[i] : kReplacement;
      return out;
    }
    case kUTF8:
      return DecodeUTF8(p, length);
    case kUTF16:
      return DecodeUTF16(p, length);
    case kUTF32:
      return DecodeUTF32(p, length);
  }
  return {};
}

std::string Encode(const char32_t* text, size_t count, uint32_t to) {
  if (text == nullptr) return {};
  switch (to) {
    case kMacRoman:
      // The reverse table is itself callable and serves directly as the function from character to
      // byte.
      return EncodeSingleByte(text, count, kUnicodeToMacRoman);
    case kWindows1252:
      return EncodeSingleByte(text, count, kUnicodeToWindows1252);
    case kLatin1:
    case kBytes:
      return EncodeSingleByte(text, count, [](char32_t c) { return c < 0x100 ? c : U'?'; });
    case kASCII:
      return EncodeSingleByte(text, count, [](char32_t c) { return c < 0x80 ? c : U'?'; });
    case kUTF8:
      return EncodeUTF8(text, count);
    case kUTF16:
      return EncodeUTF16(text, count);
    case kUTF32:
      return EncodeUTF32(text, count);
  }
  return {};
}

bool Convert(const void* bytes, size_t length, uint32_t from, uint32_t to, std::string& out) {
  if (!IsKnownEncoding(from) || !IsKnownEncoding(to)) return false;
  if (bytes == nullptr) {
    bytes = "";
    length = 0;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  const char* chars = static_cast<const char*>(bytes);

  // Declaring or dropping an encoding keeps the bytes as they are.
  if (from == kBytes || to == kBytes) {
    out.assign(chars, length);
    return true;
  }
  if (from == to) {
    // Without a length to copy, control falls through to the full decode and encode, which makes
    // the replacements: a byte 0x80 in ASCII text becomes U+FFFD and then '?'.
    if (auto unchanged = UnchangedLength(p, length, from)) {
      out.assign(chars, *unchanged);
      return true;
    }
  } else if (IsASCIICompatible(from) && IsASCIICompatible(to) && IsAllASCII(p, length)) {
    out.assign(chars, length);
    return true;
  }
  std::u32string text = Decode(bytes, length, from);
  out = Encode(text.data(), text.size(), to);
  return true;
}

bool IsValidUTF8(const void* bytes, size_t length) {
  if (bytes == nullptr) return true;
  const auto* p = static_cast<const uint8_t*>(bytes);
  for (size_t i = 0; i < length;) {
    if (p[i] < 0x80) {
      // ASCII bytes skip the call; in the other branch NextUTF8 advances i itself.
      ++i;
    } else if (NextUTF8(p, length, i) == kBadSequence) {
      return false;
    }
  }
  return true;
}

}  // namespace kzq::text
