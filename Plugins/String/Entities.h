// HTML and XML character references, the markup-readiness test and the
// removal of tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ByteBuffer.h"
#include "Unicode.h"

namespace kzq::strings {

struct Entity {
  uint32_t codePoint;
  const char* name;
};

// The 252 character entity references of HTML 4.01 and apos, in ascending
// code-point order, ended by a pair of code point 0.
extern const Entity escapecodes[254];
// quot, amp, apos, lt and gt, ended by a pair of code point 0.
extern const Entity escapecodesXML[6];

inline constexpr size_t kHtmlEntityCount = 253;

// The name of a code point in a table ordered by code point, or null.
const char* EntityName(std::span<const Entity> table, uint32_t codePoint);
// The code point of a name (letter case counts), or nothing.
std::optional<uint32_t> EntityCodePoint(std::string_view name);

// Whether a text needs no encoding: nothing from 128 up and, unless bit 0
// of options keeps the markup characters, none of " & ' < >. For XML: no
// markup character. UTF-8 is tested on its bytes, after a byte-order mark.
bool HtmlNeedsNoEncoding(std::span<const uint32_t> text, int32_t options);
bool HtmlNeedsNoEncoding(UTF8Points text, int32_t options);
bool XmlNeedsNoEncoding(std::span<const uint32_t> text);
bool XmlNeedsNoEncoding(UTF8Points text);

// The text with character references, as ASCII. Bit 0 of options keeps the
// five markup characters. A leading U+FEFF or U+FFFE is dropped, control
// characters other than tab, line feed and carriage return too.
void EncodeHtml(std::span<const uint32_t> text, int32_t options, ByteBuffer& out);
void EncodeHtml(UTF8Points text, int32_t options, ByteBuffer& out);
std::string EncodeHtml(std::span<const uint32_t> text, int32_t options);
// The number of bytes EncodeHtml writes.
uint64_t EncodedHtmlLength(std::span<const uint32_t> text, int32_t options);
uint64_t EncodedHtmlLength(UTF8Points text, int32_t options);

// The five XML entities (&#39; for the apostrophe unless bit 0 of options),
// as code points or as UTF-8.
std::u32string EncodeXml(std::span<const uint32_t> text, int32_t options);
void EncodeXmlUTF8(std::span<const uint32_t> text, int32_t options, ByteBuffer& out);
void EncodeXmlUTF8(UTF8Points text, int32_t options, ByteBuffer& out);
// The number of bytes EncodeXmlUTF8 writes.
uint64_t EncodedXmlUTF8Length(std::span<const uint32_t> text, int32_t options);
uint64_t EncodedXmlUTF8Length(UTF8Points text, int32_t options);

// References replaced by their code points; malformed references stay as
// written. A numeric reference that the text ends without its ";" takes its
// digits alone: the text after them stays. A numeric reference to a surrogate or beyond U+10FFFF gives
// U+FFFD. As code points or as UTF-8.
std::u32string DecodeHtml(std::span<const uint32_t> text);
void DecodeHtmlUTF8(std::span<const uint32_t> text, ByteBuffer& out);
void DecodeHtmlUTF8(UTF8Points text, ByteBuffer& out);

// Whether bytes can be put into markup unchanged: no byte 0, none from 128
// up, no markup character.
bool BytesAreMarkupReady(std::string_view bytes);

// Every byte between "<" and ">" (a signed depth) dropped, with one copy of
// `replacement` for each; zero bytes are skipped.
std::string RemoveTags(std::string_view text, std::string_view replacement);
void RemoveTags(std::string_view text, std::string_view replacement, ByteBuffer& out);
// The number of bytes RemoveTags writes.
uint64_t RemovedTagsLength(std::string_view text, std::string_view replacement);

}  // namespace kzq::strings
