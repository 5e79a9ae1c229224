/*
 * Encodes text for HTML and XML, decodes HTML references and strips tags. The encoding loops are
 * templates over their writer, so the same loop either writes a result or counts its length
 * beforehand. HTML has one loop over code points and a faster one over UTF-8 bytes in each
 * direction, and the two must go on giving the same characters for the same text. Names come from
 * one sorted table, searched by code point when encoding and through a hash index when decoding.
 * The byte loops need well-formed UTF-8, as they do not check it.
 */
#include "Entities.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kzq::strings {

// Must stay in ascending order of code point, as EntityName does a binary search, and the five
// ASCII pairs must stay in front, as kFirstNonASCII cuts them off. The closing null pair is out of
// order and has no name, so a search or the index must stop before it.
const Entity escapecodes[254] = {
    {34, "quot"}, {38, "amp"}, {39, "apos"}, {60, "lt"}, {62, "gt"}, {160, "nbsp"}, {161, "iexcl"},
    {162, "cent"}, {163, "pound"}, {164, "curren"}, {165, "yen"}, {166, "brvbar"}, {167, "sect"}, {168, "uml"},
    {169, "copy"}, {170, "ordf"}, {171, "laquo"}, {172, "not"}, {173, "shy"}, {174, "reg"}, {175, "macr"},
    {176, "deg"}, {177, "plusmn"}, {178, "sup2"}, {179, "sup3"}, {180, "acute"}, {181, "micro"}, {182, "para"},
    {183, "middot"}, {184, "cedil"}, {185, "sup1"}, {186, "ordm"}, {187, "raquo"}, {188, "frac14"},
    {189, "frac12"}, {190, "frac34"}, {191, "iquest"}, {192, "Agrave"}, {193, "Aacute"}, {194, "Acirc"},
    {195, "Atilde"}, {196, "Auml"}, {197, "Aring"}, {198, "AElig"}, {199, "Ccedil"}, {200, "Egrave"},
    {201, "Eacute"}, {202, "Ecirc"}, {203, "Euml"}, {204, "Igrave"}, {205, "Iacute"}, {206, "Icirc"},
    {207, "Iuml"}, {208, "ETH"}, {209, "Ntilde"}, {210, "Ograve"}, {211, "Oacute"}, {212, "Ocirc"},
    {213, "Otilde"}, {214, "Ouml"}, {215, "times"}, {216, "Oslash"}, {217, "Ugrave"}, {218, "Uacute"},
    {219, "Ucirc"}, {220, "Uuml"}, {221, "Yacute"}, {222, "THORN"}, {223, "szlig"}, {224, "agrave"},
    {225, "aacute"}, {226, "acirc"}, {227, "atilde"}, {228, "auml"}, {229, "aring"}, {230, "aelig"},
    {231, "ccedil"}, {232, "egrave"}, {233, "eacute"}, {234, "ecirc"}, {235, "euml"}, {236, "igrave"},
    {237, "iacute"}, {238, "icirc"}, {239, "iuml"}, {240, "eth"}, {241, "ntilde"}, {242, "ograve"},
    {243, "oacute"}, {244, "ocirc"}, {245, "otilde"}, {246, "ouml"}, {247, "divide"}, {248, "oslash"},
    {249, "ugrave"}, {250, "uacute"}, {251, "ucirc"}, {252, "uuml"}, {253, "yacute"}, {254, "thorn"},
    {255, "yuml"}, {338, "OElig"}, {339, "oelig"}, {352, "Scaron"}, {353, "scaron"}, {376, "Yuml"},
    {402, "fnof"}, {710, "circ"}, {732, "tilde"}, {913, "Alpha"}, {914, "Beta"}, {915, "Gamma"},
    {916, "Delta"}, {917, "Epsilon"}, {918, "Zeta"}, {919, "Eta"}, {920, "Theta"}, {921, "Iota"},
    {922, "Kappa"}, {923, "Lambda"}, {924, "Mu"}, {925, "Nu"}, {926, "Xi"}, {927, "Omicron"}, {928, "Pi"},
    {929, "Rho"}, {931, "Sigma"}, {932, "Tau"}, {933, "Upsilon"}, {934, "Phi"}, {935, "Chi"}, {936, "Psi"},
    {937, "Omega"}, {945, "alpha"}, {946, "beta"}, {947, "gamma"}, {948, "delta"}, {949, "epsilon"},
    {950, "zeta"}, {951, "eta"}, {952, "theta"}, {953, "iota"}, {954, "kappa"}, {955, "lambda"}, {956, "mu"},
    {957, "nu"}, {958, "xi"}, {959, "omicron"}, {960, "pi"}, {961, "rho"}, {962, "sigmaf"}, {963, "sigma"},
    {964, "tau"}, {965, "upsilon"}, {966, "phi"}, {967, "chi"}, {968, "psi"}, {969, "omega"},
    {977, "thetasym"}, {978, "upsih"}, {982, "piv"}, {8194, "ensp"}, {8195, "emsp"}, {8201, "thinsp"},
    {8204, "zwnj"}, {8205, "zwj"}, {8206, "lrm"}, {8207, "rlm"}, {8211, "ndash"}, {8212, "mdash"},
    {8216, "lsquo"}, {8217, "rsquo"}, {8218, "sbquo"}, {8220, "ldquo"}, {8221, "rdquo"}, {8222, "bdquo"},
    {8224, "dagger"}, {8225, "Dagger"}, {8226, "bull"}, {8230, "hellip"}, {8240, "permil"}, {8242, "prime"},
    {8243, "Prime"}, {8249, "lsaquo"}, {8250, "rsaquo"}, {8254, "oline"}, {8260, "frasl"}, {8364, "euro"},
    {8465, "image"}, {8472, "weierp"}, {8476, "real"}, {8482, "trade"}, {8501, "alefsym"}, {8592, "larr"},
    {8593, "uarr"}, {8594, "rarr"}, {8595, "darr"}, {8596, "harr"}, {8629, "crarr"}, {8656, "lArr"},
    {8657, "uArr"}, {8658, "rArr"}, {8659, "dArr"}, {8660, "hArr"}, {8704, "forall"}, {8706, "part"},
    {8707, "exist"}, {8709, "empty"}, {8711, "nabla"}, {8712, "isin"}, {8713, "notin"}, {8715, "ni"},
    {8719, "prod"}, {8721, "sum"}, {8722, "minus"}, {8727, "lowast"}, {8730, "radic"}, {8733, "prop"},
    {8734, "infin"}, {8736, "ang"}, {8743, "and"}, {8744, "or"}, {8745, "cap"}, {8746, "cup"}, {8747, "int"},
    {8756, "there4"}, {8764, "sim"}, {8773, "cong"}, {8776, "asymp"}, {8800, "ne"}, {8801, "equiv"},
    {8804, "le"}, {8805, "ge"}, {8834, "sub"}, {8835, "sup"}, {8836, "nsub"}, {8838, "sube"}, {8839, "supe"},
    {8853, "oplus"}, {8855, "otimes"}, {8869, "perp"}, {8901, "sdot"}, {8968, "lceil"}, {8969, "rceil"},
    {8970, "lfloor"}, {8971, "rfloor"}, {9001, "lang"}, {9002, "rang"}, {9674, "loz"}, {9824, "spades"},
    {9827, "clubs"}, {9829, "hearts"}, {9830, "diams"}, {0, nullptr},
};

// Ascending for EntityName too; EncodeXmlRange passes the first 5 pairs, without the closing null
// one.
const Entity escapecodesXML[6] = {
    {34, "quot"}, {38, "amp"}, {39, "apos"}, {60, "lt"}, {62, "gt"}, {0, nullptr},
};

namespace {

// U+FFFE is the byte order mark read with its two bytes swapped.
constexpr uint32_t kByteOrderMark = 0xFEFF, kSwappedMark = 0xFFFE, kReplacement = 0xFFFD;
constexpr size_t kFirstNonASCII = 5;  // index of nbsp, the first pair from 128 up

constexpr bool IsMarkup(uint32_t c) { return c == '"' || c == '&' || c == '\'' || c == '<' || c == '>'; }
// Of the characters below 32, the encoders let only these through.
constexpr bool KeptControl(uint32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

std::span<const Entity> HtmlTable() { return {escapecodes, kHtmlEntityCount}; }

// The entities by name, in an open-addressed hash table made once.
struct NameIndex {
  // The mask kSlots - 1 works only for a power of two, and empty slots must remain, because an
  // empty one is what ends a failing Find.
  static constexpr size_t kSlots = 1024;  // a power of two, four times the names
  const Entity* slots[kSlots] = {};
  // FNV-1a, cut to the low ten bits. Letter case counts, as "dagger" and "Dagger" are different
  // entities.
  static size_t Hash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h & (kSlots - 1);
  }
  NameIndex() {
    for (size_t i = 0; i < kHtmlEntityCount; ++i) {
      // A taken slot sends the name on to the next one, wrapping at the end; Find walks the same
      // way.
      size_t at = Hash(escapecodes[i].name);
      while (slots[at] != nullptr) at = (at + 1) & (kSlots - 1);
      slots[at] = &escapecodes[i];
    }
  }
  const Entity* Find(std::string_view name) const {
    for (size_t at = Hash(name);; at = (at + 1) & (kSlots - 1)) {
      const Entity* e = slots[at];
      if (e == nullptr) return nullptr;
      // The second test turns down prefixes: "am" matches the start of "amp", but the byte after
      // it is not zero. name must hold no zero byte, or strncmp would stop early and the index
      // could pass the end of e->name; ReferenceValue keeps such names away.
      if (std::strncmp(e->name, name.data(), name.size()) == 0 && e->name[name.size()] == 0) return e;
    }
  }
};

// A leading U+FEFF or U+FFFE skipped.
template <typename It>
It SkipMark(It it, It end) {
  // At most one mark is skipped; a second one is treated as text.
  if (it != end && (*it == kByteOrderMark || *it == kSwappedMark)) ++it;
  return it;
}

// Where code points go: a UTF-32 string, or UTF-8 bytes.
struct PointsOut {
  // A reference, so copies of the writer passed by value append to the same string.
  std::u32string& s;
  void Point(uint32_t c) { s.push_back(static_cast<char32_t>(c)); }
  void Ascii(std::string_view a) {
    // Meant for ASCII alone: where char is signed, a byte from 0x80 up would widen to a wrong code
    // point.
    for (char ch : a) s.push_back(static_cast<char32_t>(ch));
  }
};
struct UTF8Out {
  ByteBuffer& b;
  void Point(uint32_t c) {
    if (c < 0x80) {
      b.Put(static_cast<char>(c));
    } else {
      AppendUTF8(b, c);
    }
  }
  void Ascii(std::string_view a) { b.Append(a); }
};

// Counts what a writer would write, for results sized before they are made;
// in 64 bits, which no text's output passes.
struct Counter {
  uint64_t n = 0;
  // Room hands out this buffer whatever size is asked. A numeric reference takes at most 13 bytes,
  // ten digits with "&#" and ";", and a table name with its "&" and ";" must fit as well.
  char scratch[32];
  void Put(char) { ++n; }
  void Append(std::string_view bytes) { n += bytes.size(); }
  char* Room(size_t) { return scratch; }
  void Commit(size_t k) { n += k; }
};

// "&", the name and ";".
template <typename Out>
void AppendReference(Out& out, const char* name) {
  const size_t n = std::strlen(name);
  char* w = out.Room(n + 2);
  w[0] = '&';
  std::memcpy(w + 1, name, n);
  w[n + 1] = ';';
  out.Commit(n + 2);
}

// "&#", the decimal value and ";".
template <typename Out>
void AppendNumericReference(Out& out, uint32_t c) {
  // Ten digits hold the largest 32-bit value, 4294967295. They come out lowest first and are
  // written back to front: 256 gives 6, 5, 2 and then "&#256;".
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + c % 10);
    c /= 10;
  } while (c != 0);
  char* w = out.Room(n + 3);
  size_t k = 0;
  w[k++] = '&';
  w[k++] = '#';
  while (n > 0) w[k++] = digits[--n];
  w[k++] = ';';
  out.Commit(k);
}

// A character with a name becomes "&name;", any other from 128 up a decimal reference: 233 gives
// "&eacute;" and 256 gives "&#256;". Controls other than tab, line feed and carriage return are
// dropped. out is taken by reference because Counter keeps its total inside itself, and a copy
// would lose it.
template <typename Range, typename Out>
void EncodeHtmlRange(const Range& text, int32_t options, Out& out) {
  const bool keepMarkup = (options & 1) != 0;
  // Without its first five pairs the table has no markup characters, so with bit 0 set they find
  // no name below and are copied by the c < 128 branch.
  const std::span<const Entity> table = keepMarkup ? HtmlTable().subspan(kFirstNonASCII) : HtmlTable();
  const auto end = text.end();
  for (auto it = SkipMark(text.begin(), end); it != end; ++it) {
    const uint32_t c = *it;
    if (c < 128 && !IsMarkup(c)) {
      if (c >= 32 || KeptControl(c)) out.Put(static_cast<char>(c));
      continue;
    }
    // Comes ahead of the search, since the table would give "&apos;".
    if (!keepMarkup && c == '\'') {
      out.Append("&#39;");
      continue;
    }
    if (const char* name = EntityName(table, c)) {
      AppendReference(out, name);
    } else if (c < 128) {
      out.Put(static_cast<char>(c));  // a markup character kept by bit 0
    } else {
      AppendNumericReference(out, c);
    }
  }
}

// Bit 0 means something else here than in HTML: when set, the apostrophe is written "&apos;", when
// clear "&#39;", and the other four markup characters are replaced either way. Characters from 128
// up go to the writer as they are. out comes by value, which works because the writers used here
// hold a reference to their target.
template <typename Range, typename Out>
void EncodeXmlRange(const Range& text, int32_t options, Out out) {
  const bool apostropheAsNumber = (options & 1) == 0;
  const auto end = text.end();
  for (auto it = SkipMark(text.begin(), end); it != end; ++it) {
    const uint32_t c = *it;
    if (apostropheAsNumber && c == '\'') {
      out.Ascii("&#39;");
    } else if (const char* name = IsMarkup(c) ? EntityName({escapecodesXML, 5}, c) : nullptr) {
      out.Ascii("&");
      out.Ascii(name);
      out.Ascii(";");
    } else if (c < 32 && !KeptControl(c)) {
      // dropped
    } else {
      out.Point(c);
    }
  }
}

// The UTF-8 bytes that the HTML encoder copies as they are: 32 to 127 but
// the markup characters (which bit 0 of options keeps as well). Tab, line
// feed and carriage return are copied too, one at a time.
struct PlainBytes {
  // Must mark the same bytes as the vector test in PlainRun: 32 to 127, with 127 itself plain,
  // less the markup characters unless they are kept.
  bool plain[256];
  constexpr explicit PlainBytes(bool keepMarkup) : plain() {
    for (int c = 32; c < 128; ++c) plain[c] = keepMarkup || !IsMarkup(static_cast<uint32_t>(c));
  }
};
constexpr PlainBytes kPlain(false), kPlainKeepingMarkup(true);

// The length of the run of plain bytes from `i` on.
size_t PlainRun(const unsigned char* p, size_t i, size_t n, bool keepMarkup) {
  const size_t start = i;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(32);
  // Whole blocks of 16 only, so the load does not read past n. The table loop below takes the
  // rest, or the whole text where SSE2 is not there.
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Below 32 as signed bytes: the controls, and every byte from 128 up.
    __m128i special = _mm_cmplt_epi8(v, space);
    if (!keepMarkup) {
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      special = _mm_or_si128(special, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    }
    const int mask = _mm_movemask_epi8(special);
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first special
    // byte: for "Tom & Jerry went" that is bit 4, and the run ends after 4 bytes. The zero test is
    // needed because __builtin_ctz has no defined result for 0.
    if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask))) - start;
    i += 16;
  }
#endif
  const bool* plain = keepMarkup ? kPlainKeepingMarkup.plain : kPlain.plain;
  while (i < n && plain[p[i]]) ++i;
  return i - start;
}

// The HTML encoder over well-formed UTF-8 bytes: runs of plain bytes copied
// at once, every other character as EncodeHtmlRange writes it.
template <typename Out>
void EncodeHtmlBytes(std::string_view utf8, int32_t options, Out& out) {
  const bool keepMarkup = (options & 1) != 0;
  const std::span<const Entity> table = keepMarkup ? HtmlTable().subspan(kFirstNonASCII) : HtmlTable();
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  // A leading U+FEFF or U+FFFE (EF BB BF, EF BF BE).
  if (n >= 3 && p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && p[2] == 0xBE))) i = 3;
  while (i < n) {
    const size_t run = PlainRun(p, i, n, keepMarkup);
    if (run > 0) {
      out.Append(std::string_view(reinterpret_cast<const char*>(p + i), run));
      i += run;
      // The run may have taken the last byte, and p[i] would then lie past the end.
      if (i == n) break;
    }
    const unsigned char b = p[i];
    if (b < 0x80) {
      ++i;
      if (b < 32) {
        // Any other control is passed over without output.
        if (KeptControl(b)) out.Put(static_cast<char>(b));
      } else {
        // A markup character (kept ones are plain): the names of escapecodes.
        switch (b) {
          case '"': out.Append("&quot;"); break;
          case '&': out.Append("&amp;"); break;
          case '<': out.Append("&lt;"); break;
          case '>': out.Append("&gt;"); break;
          default: out.Append("&#39;"); break;  // the apostrophe
        }
      }
      continue;
    }
    // The lead byte tells the length, and the bytes after it are read without a bounds check,
    // which holds only for whole characters. C3 A9 gives (3 << 6) | 0x29 = 233, written
    // "&eacute;".
    uint32_t c;
    if (b < 0xE0) {
      c = (uint32_t{b & 0x1Fu} << 6) | (p[i + 1] & 0x3Fu);
      i += 2;
    } else if (b < 0xF0) {
      c = (uint32_t{b & 0x0Fu} << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
      i += 3;
    } else {
      c = (uint32_t{b & 0x07u} << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
      i += 4;
    }
    if (const char* name = EntityName(table, c)) {
      AppendReference(out, name);
    } else {
      AppendNumericReference(out, c);
    }
  }
}

// The longest name in the table, "thetasym", has eight letters, so its ";" is the ninth code
// point. A longer name added to the table would not be found unless this grows too.
constexpr size_t kNameSearch = 9;  // code points looked at after "&"

// A reference read from its name: the code point (0 when the name is none)
// and how many code points of the name it takes.
struct Reference {
  uint32_t value = 0;
  // Matters only when the text ends without ";"; with one, the whole name is taken whatever was
  // read of it.
  size_t used = 0;
};

// A numeric reference's name ("#65", "#x42"): its digits (and any "-" among
// them) are what it takes; what follows them is not part of its value.
Reference NumericValue(std::span<const uint32_t> name) {
  // Starts past the "#", which the caller has checked. Only a small x selects base 16: in "#X42"
  // the X ends the digits at once and no value comes of it. "#x42" gives 4 * 16 + 2 = 66.
  size_t i = 1;
  unsigned base = 10;
  if (i < name.size() && name[i] == 'x') {
    base = 16;
    ++i;
  }
  uint64_t value = 0;
  bool negative = false;
  for (; i < name.size(); ++i) {
    const uint32_t c = name[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c == '-') {
      // A "-" anywhere among the digits voids the reference, so "&#-65;" stays in the text as it
      // stands.
      negative = true;
      continue;
    } else {
      break;
    }
    value = value * base + digit;  // at most 7 digits: no overflow
  }
  // Value 0 is the sign for no reference, so "&#0;" stays as text too.
  if (negative || value == 0) return {};
  // Surrogates and values past the last code point are not characters: "&#xD800;" becomes U+FFFD.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {kReplacement, i};
  return {static_cast<uint32_t>(value), i};
}

// The reference a name gives, if any: a named one takes the whole name.
Reference ReferenceValue(std::span<const uint32_t> name) {
  if (name.empty()) return {};
  // Room for kNameSearch characters, so name must not be longer; both decoders stop collecting
  // there.
  char ascii[kNameSearch];
  bool isAscii = true;
  for (size_t k = 0; k < name.size(); ++k) {
    // A zero would upset the lookup, which compares with strncmp, and no name in the table has
    // characters from 128 up.
    if (name[k] == 0 || name[k] >= 128) {
      isAscii = false;
      break;
    }
    ascii[k] = static_cast<char>(name[k]);
  }
  if (isAscii) {
    if (auto c = EntityCodePoint(std::string_view(ascii, name.size()))) return {*c, name.size()};
  }
  // Reached with characters outside ASCII as well, since other text may follow the digits: "#65"
  // followed by U+00E9 still gives 65.
  return name[0] == '#' ? NumericValue(name) : Reference{};
}

// Makes one pass and does not look again at what it wrote, so "&amp;lt;" becomes "&lt;" and is not
// decoded further. When the name after "&" gives nothing, only the "&" is copied and reading goes
// on right behind it, so a later "&" within the stretch already looked at gets its own try:
// "&&amp;" gives "&&".
template <typename Range, typename Out>
void DecodeHtmlRange(const Range& text, Out out) {
  const auto end = text.end();
  auto it = SkipMark(text.begin(), end);
  while (it != end) {
    const uint32_t c = *it;
    if (c == '&') {
      auto after = it;
      ++after;
      if (after != end) {
        // The name runs to the first ";" among the next nine code points;
        // with fewer than nine left and no ";", to the end of the text.
        uint32_t name[kNameSearch];
        size_t k = 0;
        // Runs ahead while the main iterator stays on the "&", in case no reference is found.
        auto scan = after;
        bool terminated = false;
        while (k < kNameSearch && scan != end) {
          const uint32_t d = *scan;
          if (d == ';') {
            terminated = true;
            break;
          }
          name[k++] = d;
          ++scan;
        }
        // A name cut off by the end of the text counts as well: a final "&amp" gives "&". Nine
        // code points without ";" do not, even if the text ends there.
        const bool endsText = !terminated && scan == end && k < kNameSearch;
        if (terminated || endsText) {
          if (const Reference ref = ReferenceValue({name, k}); ref.value != 0) {
            out.Point(ref.value);
            if (terminated) {
              it = ++scan;
            } else {
              // A reference the text ends without its ";" takes only what it
              // reads: the text after its digits stays.
              it = after;
              // For "&#65 x" at the end of the text, used is 3, so the output is "A x".
              for (size_t used = 0; used < ref.used; ++used) ++it;
            }
            continue;
          }
        }
      }
    }
    out.Point(c);
    ++it;
  }
}

// The HTML decoder over well-formed UTF-8 bytes: text between references
// copied as it is (its code points give back the same bytes), references
// read as DecodeHtmlRange reads them.
void DecodeHtmlBytes(std::string_view utf8, ByteBuffer& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  if (n >= 3 && p[0] == 0xEF && ((p[1] == 0xBB && p[2] == 0xBF) || (p[1] == 0xBF && p[2] == 0xBE))) i = 3;
  // Writes into the same buffer as the copied stretches, so both stay in order.
  UTF8Out points{out};
  while (i < n) {
    // Searching for the byte is enough, because the bytes of a longer UTF-8 character are all 0x80
    // or above.
    const void* amp = std::memchr(p + i, '&', n - i);
    const size_t at = amp != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(amp) - p) : n;
    if (at > i) out.Append(std::string_view(reinterpret_cast<const char*>(p + i), at - i));
    i = at;
    if (i == n) break;
    if (i + 1 < n) {
      uint32_t name[kNameSearch];
      size_t k = 0;
      size_t scan = i + 1;
      bool terminated = false;
      while (k < kNameSearch && scan < n) {
        UTF8Points::iterator it(p + scan);
        const uint32_t d = *it;
        if (d == ';') {
          terminated = true;
          break;
        }
        name[k++] = d;
        const unsigned char b = p[scan];
        // The step comes from the lead byte while k counts code points, so the limit of nine
        // covers the same characters as in DecodeHtmlRange.
        scan += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      }
      const bool endsText = !terminated && scan == n && k < kNameSearch;
      if (terminated || endsText) {
        if (const Reference ref = ReferenceValue({name, k}); ref.value != 0) {
          points.Point(ref.value);
          // Without its ";" a reference takes only the code points it reads,
          // all of them ASCII.
          i = terminated ? scan + 1 : i + 1 + ref.used;
          continue;
        }
      }
    }
    out.Put('&');
    ++i;
  }
}

}  // namespace

// The table must be sorted by code point. lower_bound gives the first pair not below codePoint,
// which may be a larger one or the end, hence the two tests before the name is returned; null
// means there is no name.
const char* EntityName(std::span<const Entity> table, uint32_t codePoint) {
  auto it = std::lower_bound(table.begin(), table.end(), codePoint,
                             [](const Entity& e, uint32_t c) { return e.codePoint < c; });
  return it != table.end() && it->codePoint == codePoint ? it->name : nullptr;
}

std::optional<uint32_t> EntityCodePoint(std::string_view name) {
  // Built on the first call and only read afterwards; C++ makes other threads wait while one
  // builds it. It points into escapecodes, which lasts as long as the program.
  static const NameIndex index;
  if (const Entity* e = index.Find(name)) return e->codePoint;
  return std::nullopt;
}

// Looks for characters that would become references; controls have no say, although the encoder
// drops some. options must be those later given to EncodeHtml, as bit 0 decides whether markup
// counts.
bool HtmlNeedsNoEncoding(std::span<const uint32_t> text, int32_t options) {
  if ((options & 1) != 0) return std::none_of(text.begin(), text.end(), [](uint32_t c) { return c >= 128; });
  return std::none_of(text.begin(), text.end(), [](uint32_t c) { return c >= 128 || IsMarkup(c); });
}

// Testing single bytes is enough, since a character from 128 up consists of bytes from 128 up.
bool HtmlNeedsNoEncoding(UTF8Points text, int32_t options) {
  const std::string_view bytes = text.bytes();
  const bool keepMarkup = (options & 1) != 0;
  return std::none_of(bytes.begin(), bytes.end(), [keepMarkup](char ch) {
    const unsigned char c = static_cast<unsigned char>(ch);
    return c >= 128 || (!keepMarkup && IsMarkup(c));
  });
}

// Characters from 128 up do not matter here, as the XML encoder does not turn them into
// references.
bool XmlNeedsNoEncoding(std::span<const uint32_t> text) { return std::none_of(text.begin(), text.end(), IsMarkup); }

bool XmlNeedsNoEncoding(UTF8Points text) {
  const std::string_view bytes = text.bytes();
  return std::none_of(bytes.begin(), bytes.end(), [](char c) { return IsMarkup(static_cast<unsigned char>(c)); });
}

void EncodeHtml(std::span<const uint32_t> text, int32_t options, ByteBuffer& out) {
  EncodeHtmlRange(text, options, out);
}
void EncodeHtml(UTF8Points text, int32_t options, ByteBuffer& out) { EncodeHtmlBytes(text.bytes(), options, out); }

// Runs the encoder itself with a counting writer, so a change to the encoder changes the length
// with it. The result is in bytes and holds only for the same text and options.
uint64_t EncodedHtmlLength(std::span<const uint32_t> text, int32_t options) {
  Counter count;
  EncodeHtmlRange(text, options, count);
  return count.n;
}
uint64_t EncodedHtmlLength(UTF8Points text, int32_t options) {
  Counter count;
  EncodeHtmlBytes(text.bytes(), options, count);
  return count.n;
}

std::string EncodeHtml(std::span<const uint32_t> text, int32_t options) {
  ByteBuffer out(4 * text.size() + 4096);
  EncodeHtmlRange(text, options, out);
  return out.str();
}

std::u32string EncodeXml(std::span<const uint32_t> text, int32_t options) {
  std::u32string out;
  // A first guess only, as markup grows: one "&" becomes the five code points of "&amp;".
  out.reserve(text.size() + 4096);
  EncodeXmlRange(text, options, PointsOut{out});
  return out;
}
void EncodeXmlUTF8(std::span<const uint32_t> text, int32_t options, ByteBuffer& out) {
  EncodeXmlRange(text, options, UTF8Out{out});
}
void EncodeXmlUTF8(UTF8Points text, int32_t options, ByteBuffer& out) { EncodeXmlRange(text, options, UTF8Out{out}); }

namespace {
// Counts the UTF-8 bytes of what EncodeXmlRange writes.
struct UTF8Counter {
  // A reference, since EncodeXmlRange takes its writer by value and a plain count would stay
  // behind in the copy.
  uint64_t& n;
  void Point(uint32_t c) {
    // A value that is no code point counts as U+FFFD, three bytes. The total matches the text only
    // while AppendUTF8, which UTF8Out calls, writes the same.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  void Ascii(std::string_view a) { n += a.size(); }
};
}  // namespace

uint64_t EncodedXmlUTF8Length(std::span<const uint32_t> text, int32_t options) {
  uint64_t n = 0;
  EncodeXmlRange(text, options, UTF8Counter{n});
  return n;
}
uint64_t EncodedXmlUTF8Length(UTF8Points text, int32_t options) {
  uint64_t n = 0;
  EncodeXmlRange(text, options, UTF8Counter{n});
  return n;
}

std::u32string DecodeHtml(std::span<const uint32_t> text) {
  std::u32string out;
  // Each step of the decoder reads at least one code point and writes exactly one, so the result
  // is never longer than text and the string does not have to grow.
  out.reserve(text.size() + 4096);
  DecodeHtmlRange(text, PointsOut{out});
  return out;
}
void DecodeHtmlUTF8(std::span<const uint32_t> text, ByteBuffer& out) { DecodeHtmlRange(text, UTF8Out{out}); }
void DecodeHtmlUTF8(UTF8Points text, ByteBuffer& out) { DecodeHtmlBytes(text.bytes(), out); }

// Accepts ASCII without markup characters or zero bytes. Other controls do not count against it,
// and empty input passes.
bool BytesAreMarkupReady(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == 0 || c >= 128 || IsMarkup(c)) return false;
  }
  return true;
}

// Each byte inside a tag other than '<', '>' and zero gives one copy of replacement: "a<xy>d" with
// "-" becomes "a--d", and with an empty replacement "ad". Nested '<' need as many '>' before text
// is copied again.
void RemoveTags(std::string_view text, std::string_view replacement, ByteBuffer& out) {
  // Signed, because a '>' without its '<' takes it to -1. Text then counts as inside a tag until a
  // '<' brings it back to 0: "a>b<c" with "-" gives "a-c".
  int64_t depth = 0;
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (depth == 0) {
      // A run of text outside tags.
      size_t run = i;
      while (run < n && text[run] != '<' && text[run] != '>' && text[run] != 0) ++run;
      // The run is empty when the next byte is '<', '>' or zero; i then stays, and that byte is
      // handled below.
      out.Append(text.substr(i, run - i));
      i = run;
      if (i == n) break;
    }
    const char ch = text[i++];
    // Zero bytes vanish both inside and outside tags.
    if (ch == 0) continue;
    if (ch == '<') {
      ++depth;
    } else if (ch == '>') {
      --depth;
    } else if (depth == 0) {
      out.Put(ch);
    } else {
      out.Append(replacement);
    }
  }
}

// Follows the rules of RemoveTags byte by byte and must change together with it: 1 for a byte at
// depth 0, the size of replacement at any other depth. "a<xy>d" with a three-byte replacement
// gives 1 + 3 + 3 + 1 = 8.
uint64_t RemovedTagsLength(std::string_view text, std::string_view replacement) {
  int64_t depth = 0;
  uint64_t n = 0;
  for (const char ch : text) {
    if (ch == 0) continue;
    if (ch == '<') {
      ++depth;
    } else if (ch == '>') {
      --depth;
    } else {
      n += depth == 0 ? 1 : replacement.size();
    }
  }
  return n;
}

std::string RemoveTags(std::string_view text, std::string_view replacement) {
  ByteBuffer out(text.size() + 10);
  RemoveTags(text, replacement, out);
  return out.str();
}

}  // namespace kzq::strings
