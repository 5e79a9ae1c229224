#include "Members.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Binary.h"
#include "ByteBuffer.h"
#include "CodePages.h"
#include "Compare.h"
#include "Convert.h"
#include "Entities.h"
#include "Hex.h"
#include "MySQL.h"
#include "QuotedPrintable.h"
#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"
#include "Unicode.h"
#include "Url.h"
#include "YEnc.h"

namespace kzq::strings {

namespace {

using namespace kzq::encoding;

// The stored bytes of a host string, held for the time of one call.
class Bytes {
 public:
  explicit Bytes(REALstring s) { holder_.SetString(s); }
  std::string_view view() const {
    if (holder_.data == nullptr || holder_.length <= 0) return {};
    return {reinterpret_cast<const char*>(holder_.data), static_cast<size_t>(holder_.length)};
  }
  const unsigned char* data() const { return holder_.data; }
  size_t size() const { return view().size(); }

 private:
  rbData holder_;
};

REALstring Build(std::string_view bytes, uint32_t encoding) {
  return REALBuildUnicodeString(bytes.data(), static_cast<int64_t>(bytes.size()), encoding);
}
// Code points built as UTF-32, which the support library hands to the host
// in the form the host reads. More code points than a string can be built
// from raise, as running out of memory does, rather than give the empty string.
REALstring BuildCodePoints(const std::u32string& points) {
  if (4 * static_cast<uint64_t>(points.size()) > 0x7FFFFFFF) throw std::bad_alloc();
  return REALBuildUnicodeString(points.data(), 4 * static_cast<int64_t>(points.size()), kUTF32);
}

// The longest host string, in bytes.
constexpr uint64_t kLargestString = 0x7FFFFFFF;

// A result written into a host string reserved for `bound` bytes, through a
// ByteBuffer that moves to memory of its own should the bound be passed;
// `work` writes the bytes. A bound past the longest string is only a bound:
// the buffer starts at the longest string and the result may be shorter.
template <typename Work>
REALstring BuildInPlace(int64_t bound, uint32_t encoding, Work&& work) {
  rbStringBuilder room(bound);
  if (room.data() == nullptr) {
    const int64_t reserve = bound <= 0 ? 16 : bound > int64_t{kLargestString} ? int64_t{kLargestString} : bound;
    ByteBuffer out(static_cast<size_t>(reserve));
    work(out);
    REALstring result = Build(out.view(), encoding);
    if (result == nullptr && out.size() > 0) throw std::bad_alloc();
    return result;
  }
  ByteBuffer out(room.chars(), static_cast<size_t>(room.capacity()));
  work(out);
  REALstring result = out.data() == room.chars() ? room.Finish(static_cast<int64_t>(out.size()), encoding)
                                                 : Build(out.view(), encoding);
  // Bytes written that the host cannot take as a string: out of memory, not
  // the empty string.
  if (result == nullptr && out.size() > 0) throw std::bad_alloc();
  return result;
}

// The argument itself, with a reference of the result's own.
REALstring Retained(REALstring s) {
  REALLockString(s);
  return s;
}

// Work whose native failures (running out of memory) give the empty string
// without an exception.
template <typename Work>
REALstring OrEmpty(Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    return nullptr;
  }
}

// Work whose native failures become host exceptions, returning the empty string.
template <typename Work>
REALstring Guarded(Work&& work) noexcept {
  return CallGuarded(std::forward<Work>(work), static_cast<REALstring>(nullptr));
}

std::span<const uint32_t> CodePoints(rbText& text) {
  const uint32_t* p = text.GetUTF32();
  const int32_t n = text.GetUTF32Length();
  return {p, n > 0 ? static_cast<size_t>(n) : 0};
}

// Whether a string holds well-formed UTF-8 (or ASCII) bytes, which give the
// code points of the host's UTF-32 form without a conversion.
bool WellFormedUTF8(REALstring s, const Bytes& bytes) {
  if (s == nullptr) return false;
  const uint32_t encoding = REALGetStringEncoding(s);
  if (encoding == kUTF8) return IsWellFormedUTF8(bytes.view());
  return encoding == kASCII && IsSevenBit(bytes.view());
}

// The text of a string as the code points of its UTF-32 form, a leading
// byte-order mark dropped: read in place from well-formed UTF-8 bytes, or
// through the host's form. A text whose code points cannot be had (the
// host's form and its decoding from UTF-16 both refused, as for a text past
// 2^31 - 1 bytes at four a character) throws std::bad_alloc, which the
// members report as OutOfMemoryException: it never reads as an empty text.
class CodePointText {
 public:
  explicit CodePointText(REALstring s) {
    bytes_.emplace(s);
    if (WellFormedUTF8(s, *bytes_)) {
      direct = true;
      utf8 = UTF8Points(WithoutByteOrderMarks(bytes_->view()));
      return;
    }
    bytes_.reset();
    text_.emplace(s);
    points = CodePoints(*text_);
    if (s != nullptr && text_->FormFailed(rbText::kUTF32Form)) throw std::bad_alloc();
  }
  bool empty() const { return direct ? utf8.empty() : points.empty(); }
  // An upper bound of the number of code points.
  size_t bound() const { return direct ? utf8.bytes().size() : points.size(); }
  // The code points as a span, made from the UTF-8 bytes when needed.
  std::span<const uint32_t> Span() {
    if (!direct) return points;
    if (vector_.empty()) {
      for (uint32_t c : utf8) vector_.push_back(c);
    }
    return vector_;
  }
  // Calls work with the code points as a range (UTF8Points or a span).
  template <typename Work>
  auto With(Work&& work) {
    return direct ? work(utf8) : work(points);
  }

  bool direct = false;
  UTF8Points utf8{std::string_view()};
  std::span<const uint32_t> points;

 private:
  std::optional<Bytes> bytes_;
  std::optional<rbText> text_;
  std::vector<uint32_t> vector_;
};

std::string_view UTF8(rbText& text) {
  const char* p = text.GetUTF8();
  const int32_t n = text.GetUTF8Length();
  return {p, n > 0 ? static_cast<size_t>(n) : 0};
}

void RaiseAllocationFailure(int64_t bytes) {
  char message[100];
  std::snprintf(message, sizeof message, "Failed to allocate %" PRId64 " bytes of memory.", bytes);
  RaiseException("OutOfMemoryException", message, kASCII, 0);
}

// The largest working buffer the binary operations take: its size must be a
// positive signed 32-bit integer.
constexpr int64_t kLargestBuffer = 0x7FFFFFFF;

}  // namespace

// ---------------------------------------------------------------------------
// Mail subjects and quoted-printable

REALstring EncodeEmailSubjectKZQ(REALstring s) {
  if (s == nullptr) return nullptr;
  return Guarded([&]() -> REALstring {
    rbText text(s);
    const std::string_view utf8 = UTF8(text);
    if (text.failed != 0) return nullptr;
    if (SubjectNeedsNoEncoding(utf8)) return Retained(s);
    const uint64_t length = EncodedMailSubjectLength(utf8);
    if (length > kLargestString) throw std::bad_alloc();
    rbStringBuilder out(static_cast<int64_t>(length));
    if (out.data() == nullptr) throw std::bad_alloc();
    EncodeMailSubjectInto(utf8, out.chars());
    return out.Finish(static_cast<int64_t>(length), kASCII);
  });
}

REALstring EncodingToQuotedPrintable2(REALstring s, int32_t lineLength) {
  return Guarded([&]() -> REALstring {
    Bytes bytes(s);
    if (bytes.size() == 0) return nullptr;
    return BuildInPlace(QuotedPrintableBound(bytes.size(), lineLength), kASCII,
                        [&](ByteBuffer& out) { EncodeQuotedPrintable(bytes.view(), lineLength, out); });
  });
}

REALstring DecodingToQuotedPrintable(REALstring s) {
  return Guarded([&]() -> REALstring {
    Bytes bytes(s);
    if (bytes.size() == 0) return nullptr;
    // Every input byte gives at most one output byte.
    rbStringBuilder out(static_cast<int64_t>(bytes.size()));
    if (out.data() == nullptr) throw std::bad_alloc();
    return out.Finish(static_cast<int64_t>(DecodeQuotedPrintableInto(bytes.view(), out.chars())), kASCII);
  });
}

// ---------------------------------------------------------------------------
// yEnc

REALmemoryBlock yDecodeMemory(REALmemoryBlock block) {
  rbData input;
  input.SetMemoryBlock(block);
  if (input.data == nullptr || input.length <= 0) return nullptr;
  rbMemoryBlockBuilder out(input.length);
  if (out.data() == nullptr) return nullptr;
  const size_t n = DecodeYEncInto(input.data, static_cast<size_t>(input.length), out.data());
  return out.Finish(static_cast<int64_t>(n));
}

REALstring yDecodeString(REALstring s) {
  Bytes input(s);
  if (input.size() == 0) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(input.size()));
  if (out.data() == nullptr) return nullptr;
  const size_t n = DecodeYEncInto(input.data(), input.size(), out.data());
  return out.Finish(static_cast<int64_t>(n), kBytes);
}

// ---------------------------------------------------------------------------
// Comparisons, counts and distances

double jaroWinklerDistanceKZQ(REALstring a, REALstring b) {
  return CallGuarded(
      [&] {
        CodePointText ta(a), tb(b);
        const Distance d = JaroWinklerDistance(ta.Span(), tb.Span());
        if (d.failedBytes != 0) RaiseAllocationFailure(d.failedBytes);
        return d.value;
      },
      0.0);
}

double levenshteinDistanceKZQ(REALstring a, REALstring b) {
  return CallGuarded(
      [&] {
        CodePointText ta(a), tb(b);
        const Distance d = LevenshteinDistance(ta.Span(), tb.Span());
        if (d.failedBytes != 0) RaiseAllocationFailure(d.failedBytes);
        return d.value;
      },
      1.0);
}

int32_t StrCompBytesKZQ(REALstring a, REALstring b) {
  Bytes ba(a), bb(b);
  return CompareBytes(ba.view(), bb.view());
}

int32_t StrCompCharsKZQ(REALstring a, REALstring b) {
  if (REALGetStringEncoding(a) != REALGetStringEncoding(b)) {
    rbText ta(a), tb(b);
    return CompareBytes(UTF8(ta), UTF8(tb));
  }
  return StrCompBytesKZQ(a, b);
}

int32_t CountOccurancesKZQ(REALstring s, REALstring find) {
  Bytes bs(s), bf(find);
  return CountOccurrences(bs.view(), bf.view());
}

RBBoolean IsASCIIString1(REALstring s) { return IsASCIIString2(s, 0); }

RBBoolean IsASCIIString2(REALstring s, int32_t mode) {
  Bytes bytes(s);
  return IsASCII(bytes.view(), mode) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Conversions, numbers and random bytes

REALstring ScientificStrKZQ(double d, int32_t digits) {
  return Guarded([&]() -> REALstring {
    // Beyond the limit the text would be cut before its exponent.
    const int32_t limit = ScientificDigitsLimit(d);
    if (digits < 0 || digits > limit) {
      RaiseOutOfBoundsException(digits, 0, int64_t{limit} + 1, "digits", "ScientificStrKZQ");
      return nullptr;
    }
    return Build(ScientificStr(d, digits), kASCII);
  });
}

REALstring StrKZQ(double d) {
  return OrEmpty([&] { return Build(Str(d), kASCII); });
}

REALstring RandomBytesStringKZQ(int32_t length, RBBoolean ascii) {
  return OrEmpty([&] { return Build(RandomBytes(length, ascii != 0, [] { return std::rand(); }), ascii ? kASCII : kBytes); });
}

int32_t DetectUnicodeMarkers(REALstring s) {
  Bytes bytes(s);
  return DetectUnicodeMarker(bytes.view());
}

REALstring GetUnicodeMarkers(int32_t kind) {
  const auto mark = UnicodeMarkerOf(kind);
  if (!mark) return nullptr;
  return Build(mark->bytes, mark->encoding);
}

REALstring RBUnicodeString(REALstring s) { return REALConvertString(s, kUTF16); }

REALstring RBNativeString(REALstring s) { return REALConvertString(s, kUTF8); }

REALstring SQLReplaceBooleanKZQ(REALstring sql) {
  if (sql == nullptr) return nullptr;
  return Guarded([&]() -> REALstring {
    rbText text(sql);
    return Build(SQLReplaceBoolean(UTF8(text)), kUTF8);
  });
}

REALstring ReplaceNonPrintableCharactersKZQ(REALstring s, int32_t replaceValue) {
  if (s == nullptr) return nullptr;
  return OrEmpty([&] {
    Bytes bytes(s);
    return Build(ReplaceNonPrintable(bytes.view(), static_cast<unsigned char>(replaceValue & 0xFF)), kASCII);
  });
}

// ---------------------------------------------------------------------------
// HTML and XML

namespace {

bool MarkupEncoding(uint32_t encoding) {
  return encoding == kMacRoman || encoding == kWindows1252 || encoding == kASCII || encoding == kUTF8;
}

}  // namespace

RBBoolean StringIsHTMLready(REALstring s) {
  if (s == nullptr) return 1;
  if (!MarkupEncoding(REALGetStringEncoding(s))) return 0;
  Bytes bytes(s);
  return BytesAreMarkupReady(bytes.view()) ? 1 : 0;
}

RBBoolean StringIsXMLready(REALstring s) { return StringIsHTMLready(s); }

REALstring EncodingToHTML(REALstring s, int32_t options) {
  return Guarded([&]() -> REALstring {
    CodePointText text(s);
    if (text.empty()) return nullptr;
    return text.With([&](const auto& points) -> REALstring {
      if (HtmlNeedsNoEncoding(points, options)) return Retained(s);
      const uint64_t length = EncodedHtmlLength(points, options);
      if (length > kLargestString) throw std::bad_alloc();
      return BuildInPlace(static_cast<int64_t>(length), kASCII,
                          [&](ByteBuffer& out) { EncodeHtml(points, options, out); });
    });
  });
}

REALstring DecodingToHTML(REALstring s) {
  return Guarded([&]() -> REALstring {
    CodePointText text(s);
    if (text.empty()) return nullptr;
    // From 2013 on the host turns built UTF-32 into UTF-8, which is written here directly.
    if (rbversion_rbversion < 2013) return BuildCodePoints(DecodeHtml(text.Span()));
    // A reference is never shorter in UTF-8 than the text it replaces, and
    // code points read through the host's form take at most four bytes.
    const int64_t bound = text.direct ? static_cast<int64_t>(text.bound()) : 4 * static_cast<int64_t>(text.bound());
    return BuildInPlace(bound < 0x7FFFFFFF ? bound : 0x7FFFFFFF, kUTF8, [&](ByteBuffer& out) {
      text.With([&](const auto& points) { DecodeHtmlUTF8(points, out); });
    });
  });
}

REALstring EncodingToXML(REALstring s, int32_t options) {
  return Guarded([&]() -> REALstring {
    CodePointText text(s);
    if (text.empty()) return nullptr;
    return text.With([&](const auto& points) -> REALstring {
      if (XmlNeedsNoEncoding(points)) return Retained(s);
      if (rbversion_rbversion < 2013) return BuildCodePoints(EncodeXml(text.Span(), options));
      const uint64_t length = EncodedXmlUTF8Length(points, options);
      if (length > kLargestString) throw std::bad_alloc();
      return BuildInPlace(static_cast<int64_t>(length), kUTF8,
                          [&](ByteBuffer& out) { EncodeXmlUTF8(points, options, out); });
    });
  });
}

REALstring RemoveHTMLTags(REALstring asciiTextWithTags) { return RemoveHTMLTagsWith(asciiTextWithTags, nullptr); }

REALstring RemoveHTMLTagsWith(REALstring asciiTextWithTags, REALstring replacement) {
  return Guarded([&]() -> REALstring {
    rbText text(asciiTextWithTags), with(replacement);
    const std::string_view utf8 = UTF8(text);
    if (text.failed != 0 || utf8.empty()) return nullptr;
    const std::string_view replacement = UTF8(with);
    const uint64_t length = RemovedTagsLength(utf8, replacement);
    if (length > kLargestString) throw std::bad_alloc();
    return BuildInPlace(static_cast<int64_t>(length), kUTF8,
                        [&](ByteBuffer& out) { RemoveTags(utf8, replacement, out); });
  });
}

// ---------------------------------------------------------------------------
// Binary operations

namespace {

using Combiner = void (*)(const unsigned char*, size_t, const unsigned char*, size_t, unsigned char*);

REALstring Combine(REALstring a, REALstring b, Combiner combine) {
  if (a == nullptr || b == nullptr) return nullptr;
  Bytes ba(a), bb(b);
  const size_t n = ba.size(), k = bb.size();
  if (n == 0 || k == 0) return nullptr;
  if (static_cast<int64_t>(n) + 5 > kLargestBuffer) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(n));
  if (out.data() == nullptr) return nullptr;
  combine(ba.data(), n, bb.data(), k, out.data());
  return out.Finish(static_cast<int64_t>(n), kBytes);
}

REALstring Xor(REALstring data, REALstring mask, int32_t offset, bool mixPosition) {
  if (data == nullptr || mask == nullptr) return nullptr;
  Bytes bd(data), bm(mask);
  const size_t n = bd.size(), k = bm.size();
  if (n == 0 || k == 0) return nullptr;
  if (static_cast<int64_t>(n) + 5 > kLargestBuffer) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(n));
  if (out.data() == nullptr) return nullptr;
  XorInto(bd.data(), n, bm.data(), k, MaskStart(offset, k), mixPosition, out.data());
  return out.Finish(static_cast<int64_t>(n), kBytes);
}

}  // namespace

REALstring StringAND(REALstring a, REALstring b) { return Combine(a, b, &AndInto); }

REALstring StringOR(REALstring a, REALstring b) { return Combine(a, b, &OrInto); }

REALstring StringXOR(REALstring data, REALstring xorMask, int32_t maskOffset) {
  return Xor(data, xorMask, maskOffset, false);
}

REALstring StringXOR2(REALstring data, REALstring xorMask, int32_t maskOffset) {
  return Xor(data, xorMask, maskOffset, true);
}

REALstring ConcatBinaryStringsKZQ(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e, REALstring f) {
  const Bytes parts[] = {Bytes(a), Bytes(b), Bytes(c), Bytes(d), Bytes(e), Bytes(f)};
  int64_t total = 0;
  for (const Bytes& p : parts) total += static_cast<int64_t>(p.size());
  if (total + 10 > kLargestBuffer) return nullptr;
  rbStringBuilder out(total);
  if (out.data() == nullptr) return nullptr;
  unsigned char* w = out.data();
  for (const Bytes& p : parts) {
    if (p.size() > 0) std::memcpy(w, p.data(), p.size());
    w += p.size();
  }
  return out.Finish(total, kBytes);
}

REALstring ConcatBinaryStringsKZQ2(REALstring a, REALstring b) {
  return ConcatBinaryStringsKZQ(a, b, nullptr, nullptr, nullptr, nullptr);
}
REALstring ConcatBinaryStringsKZQ3(REALstring a, REALstring b, REALstring c) {
  return ConcatBinaryStringsKZQ(a, b, c, nullptr, nullptr, nullptr);
}
REALstring ConcatBinaryStringsKZQ4(REALstring a, REALstring b, REALstring c, REALstring d) {
  return ConcatBinaryStringsKZQ(a, b, c, d, nullptr, nullptr);
}
REALstring ConcatBinaryStringsKZQ5(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e) {
  return ConcatBinaryStringsKZQ(a, b, c, d, e, nullptr);
}
REALstring ConcatBinaryStringsKZQ6(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e, REALstring f) {
  return ConcatBinaryStringsKZQ(a, b, c, d, e, f);
}

// ---------------------------------------------------------------------------
// URL

REALstring EncodingToURL1(REALstring s) { return EncodingToURL2(s, 0); }

REALstring EncodingToURL2(REALstring s, int32_t options) {
  Bytes bytes(s);
  if (bytes.size() == 0) return nullptr;
  // An output past the largest string cannot be had: the empty string, as
  // for any output that cannot be allocated.
  const uint64_t length = UrlEncodedLength(bytes.data(), bytes.size(), options);
  if (length > kLargestString) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(length));
  if (out.data() == nullptr) return nullptr;
  const size_t n = EncodeUrlInto(bytes.data(), bytes.size(), options, out.chars());
  return out.Finish(static_cast<int64_t>(n), kASCII);
}

REALstring DecodingToURL1(REALstring s) { return DecodingToURL2(s, 0); }

REALstring DecodingToURL2(REALstring s, int32_t options) {
  Bytes bytes(s);
  if (bytes.size() == 0) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(bytes.size()));
  if (out.data() == nullptr) return nullptr;
  const size_t n = DecodeUrlInto(bytes.data(), bytes.size(), options, out.data());
  return out.Finish(static_cast<int64_t>(n), kBytes);
}

// ---------------------------------------------------------------------------
// Hex

REALstring EncodingToHex(REALstring s) {
  Bytes bytes(s);
  const size_t n = bytes.size();
  if (n == 0 || n >= (size_t{1} << 30)) return nullptr;
  rbStringBuilder out(2 * static_cast<int64_t>(n));
  if (out.data() == nullptr) return nullptr;
  EncodeHexInto(bytes.data(), n, out.chars());
  return out.Finish(2 * static_cast<int64_t>(n), kASCII);
}

REALstring DecodingToHex(REALstring s) {
  // Seven-bit bytes of an encoding built on ASCII are their own ASCII form;
  // anything else is converted by the host.
  Bytes bytes(s);
  const uint32_t encoding = s != nullptr ? REALGetStringEncoding(s) : kASCII;
  const bool asciiBased = encoding == kASCII || encoding == kUTF8 || encoding == kBytes ||
                          encoding == kWindows1252 || encoding == kISOLatin1 || encoding == kMacRoman;
  std::optional<rbText> text;
  std::string_view ascii;
  if (asciiBased && IsSevenBit(bytes.view())) {
    ascii = bytes.view();
  } else {
    text.emplace(s);
    const int32_t length = text->GetASCIILength();
    ascii = {text->GetASCII(), length > 0 ? static_cast<size_t>(length) : 0};
  }
  if (ascii.size() < 2) return nullptr;
  const size_t pairs = ascii.size() / 2;
  rbStringBuilder out(static_cast<int64_t>(pairs));
  if (out.data() == nullptr) return nullptr;
  DecodeHexInto(ascii.data(), pairs, out.data());
  return out.Finish(static_cast<int64_t>(pairs), kBytes);
}

REALstring Hexstring(REALstring input, int32_t hexlen, int32_t linelen, REALstring linestart, REALstring lineend,
                     REALstring spacer, REALstring filler) {
  return Guarded([&]() -> REALstring {
    Bytes in(input), start(linestart), end(lineend), space(spacer), fill(filler);
    const HexDumpLayout layout{hexlen, linelen, start.view(), end.view(), space.view(), fill.view()};
    return Build(HexDump(in.view(), layout), kASCII);
  });
}

// ---------------------------------------------------------------------------
// Code pages and MySQL

namespace {

REALstring EncodingTo(REALstring s, const CodePage& page) {
  return OrEmpty([&]() -> REALstring {
    // Well-formed UTF-8 gives the units of the host's UTF-16 form: one per
    // code point below U+10000, a surrogate pair (which no code page holds)
    // for the others. A text that starts with U+FFFE is left to the host's
    // form, which reads it as byte-swapped.
    Bytes bytes(s);
    if (WellFormedUTF8(s, bytes) && bytes.view().substr(0, 3) != "\xEF\xBF\xBE") {
      const UTF8Points text(WithoutByteOrderMarks(bytes.view()));
      if (text.empty()) return nullptr;
      // The output handle takes two bytes per UTF-16 unit; a unit takes at
      // least one UTF-8 byte, so only long texts need counting.
      if (2 * static_cast<int64_t>(text.bytes().size()) >= kRefusedHandleSize) {
        int64_t units = 0;
        for (uint32_t c : text) units += c >= 0x10000 ? 2 : 1;
        if (2 * units >= kRefusedHandleSize) return nullptr;
      }
      // At most one byte for each code point, which takes one UTF-8 byte or more.
      return BuildInPlace(static_cast<int64_t>(text.bytes().size()), kBytes, [&](ByteBuffer& out) {
        for (uint32_t c : text) {
          const int b = c < 0x10000 ? page.Byte(static_cast<uint16_t>(c)) : -1;
          if (b >= 0) out.Put(static_cast<char>(b));
        }
      });
    }
    rbText text(s);
    const uint16_t* units = text.GetUTF16();
    const int32_t n = text.GetUTF16Length();
    if (text.failed != 0 || n <= 0) return nullptr;
    return Build(EncodeCodePage({units, static_cast<size_t>(n)}, page), kBytes);
  });
}

REALstring DecodingTo(REALstring s, const CodePage& page) {
  return OrEmpty([&]() -> REALstring {
    Bytes bytes(s);
    if (bytes.size() == 0) return nullptr;
    if (CodePageDecodeBufferSize(bytes.size()) >= static_cast<uint64_t>(kRefusedHandleSize)) return nullptr;
    // From 2012 on the host turns UTF-16 into UTF-8, which is written here directly.
    if (rbversion_rbversion >= 2012) {
      return BuildInPlace(3 * static_cast<int64_t>(bytes.size()) < 0x7FFFFFFF ? 3 * static_cast<int64_t>(bytes.size()) : 0x7FFFFFFF, kUTF8,
                          [&](ByteBuffer& out) { DecodeCodePageUTF8(bytes.view(), page, out); });
    }
    const std::u16string units = DecodeCodePageUTF16(bytes.view(), page);
    return REALBuildUnicodeString(units.data(), 2 * static_cast<int64_t>(units.size()), kUTF16);
  });
}

}  // namespace

REALstring EncodingToISO8859(REALstring s) { return EncodingTo(s, CodePage::ISO8859()); }
REALstring DecodingToISO8859(REALstring s) { return DecodingTo(s, CodePage::ISO8859()); }
REALstring EncodingToCP1252(REALstring s) { return EncodingTo(s, CodePage::CP1252()); }
REALstring DecodingToCP1252(REALstring s) { return DecodingTo(s, CodePage::CP1252()); }

REALstring DecodingFromMySQL(REALstring s) {
  Bytes bytes(s);
  if (bytes.size() == 0) return nullptr;
  rbStringBuilder out(static_cast<int64_t>(bytes.size()));
  if (out.data() == nullptr) return nullptr;
  const size_t n = DecodeMySQLInto(bytes.data(), bytes.size(), out.data());
  return out.Finish(static_cast<int64_t>(n), kBytes);
}

}  // namespace kzq::strings
