/*
 * Translates numeric text-encoding values into names and hands them to the host as ASCII strings.
 * One entry point takes an encoding object and reads its "Code" property, the other takes a string
 * and asks the host for its encoding; both end in NameOf, which also supplies the texts for raw
 * bytes and for values not in the list. The list is constant and searched from the front, so
 * nothing has to be set up before the first call.
 */
#include "EncodingNames.h"

#include <cstring>

#include "Support/HostStrings.h"

namespace kzq::main {

namespace {

// The name points to a string literal, so it can be handed out as a plain pointer that stays valid
// and is not to be freed.
struct NamedEncoding {
  uint32_t value;
  const char* name;
};

// The host's text-encoding values and their names; several names serve more
// than one value, every value has one name.
constexpr NamedEncoding kEncodingNames[] = {
    // Unicode
    {0x08000100, "UTF-8"}, {0x100, "UTF-16"}, {0x0C000100, "UTF-32"}, {0x10000100, "UTF-16BE"},
    {0x14000100, "UTF-16LE"}, {0x18000100, "UTF-32BE"}, {0x1C000100, "UTF-32LE"},
    // Mac OS
    {0, "macintosh"}, {1, "Shift_JIS"}, {2, "Big5"}, {3, "EUC-KR"}, {4, "X-MAC-ARABIC"}, {5, "X-MAC-HEBREW"},
    {6, "X-MAC-GREEK"}, {7, "X-MAC-CYRILLIC"}, {9, "X-MAC-DEVANAGARI"}, {10, "X-MAC-GURMUKHI"},
    {11, "X-MAC-GUJARATI"}, {12, "X-MAC-ORIYA"}, {13, "X-MAC-BENGALI"}, {14, "X-MAC-TAMIL"}, {15, "X-MAC-TELUGU"},
    {16, "X-MAC-KANNADA"}, {17, "X-MAC-MALAYALAM"}, {18, "X-MAC-SINHALESE"}, {19, "X-MAC-BURMESE"},
    {20, "X-MAC-KHMER"}, {21, "TIS-620"}, {22, "X-MAC-LAOTIAN"}, {23, "X-MAC-GEORGIAN"}, {24, "X-MAC-ARMENIAN"},
    {25, "GB2312"}, {26, "X-MAC-TIBETAN"}, {27, "X-MAC-MONGOLIAN"}, {28, "X-MAC-ETHIOPIC"}, {29, "X-MAC-CE"},
    {30, "X-MAC-VIETNAMESE"}, {31, "X-MAC-EXTARABIC"}, {33, "Adobe-Symbol-Encoding"}, {34, "X-MAC-DINGBATS"},
    {35, "X-MAC-TURKISH"}, {36, "X-MAC-CROATIAN"}, {37, "X-MAC-ICELANDIC"}, {38, "X-MAC-ROMANIAN"},
    {39, "MacCeltic"}, {40, "MacGaelic"},
    // ISO 8859
    {513, "ISO-8859-1"}, {514, "ISO-8859-2"}, {515, "ISO-8859-3"}, {516, "ISO-8859-4"}, {517, "ISO-8859-5"},
    {518, "ISO-8859-6-I"}, {519, "ISO-8859-7"}, {520, "ISO-8859-8-I"}, {521, "ISO-8859-9"}, {522, "ISO-8859-10"},
    {525, "ISO-8859-13"}, {526, "ISO-8859-14"}, {527, "ISO-8859-15"},
    // DOS
    {1024, "cp437"}, {1029, "cp737"}, {1030, "cp775"}, {1040, "cp850"}, {1041, "IBM851"}, {1042, "cp852"},
    {1043, "cp855"}, {1044, "cp857"}, {1045, "cp860"}, {1046, "cp861"}, {1047, "DOS-862"}, {1048, "cp863"},
    {1049, "cp864"}, {1050, "cp865"}, {1051, "cp866"}, {1052, "IBM869"}, {1053, "TIS-620"}, {1056, "Shift_JIS"},
    {1057, "GBK"}, {1058, "EUC-KR"}, {1059, "Big5"},
    // Windows
    {1280, "windows-1252"}, {1281, "windows-1250"}, {1282, "windows-1251"}, {1283, "windows-1253"},
    {1284, "windows-1254"}, {1285, "windows-1255"}, {1286, "windows-1256"}, {1287, "windows-1257"},
    {1288, "windows-1258"}, {1296, "Johab"},
    // Others
    {1536, "US-ASCII"}, {2561, "Shift_JIS"}, {2562, "KOI8-R"}, {2564, "ISO-8859-1"},
};

REALstring ASCII(const char* text) { return BuildStringFromCString(text, kzq::encoding::kASCII); }

REALstring NameOf(uint32_t encoding) {
  // Tested before the list is searched, so bytes without an encoding get a text of their own
  // rather than the one for unknown values.
  if (encoding == kzq::encoding::kBytes) return ASCII("No Encoding");
  const char* name = EncodingName(encoding);
  return ASCII(name != nullptr ? name : "Unknown Encoding");
}

// TextEncoding.InternetNameKZQ: the name of the encoding's "Code".
REALstring InternetName(REALobject encoding) {
  auto get = KZQ_HOST(REALGetPropValueInteger);
  int32_t code = 0;
  // The order matters: the object and the host's function are checked before the call is made. A
  // result of 0 from the getter means that the property could not be read, and then code is not
  // used.
  if (encoding == nullptr || get == nullptr || get(encoding, "Code", &code) == 0) {
    return ASCII("Failed to get encoding.");
  }
  // The property is signed and the list unsigned. The listed values all lie below 0x80000000 and
  // pass unchanged, while a negative code becomes a large number: -1 turns into 0xFFFFFFFF.
  return NameOf(static_cast<uint32_t>(code));
}

// The declaration shows no parameter because the object the method is called on arrives as the
// function's first argument.
REALmethodDefinition textEncodingMethods[] = {
    {Proc(&InternetName), nullptr, "InternetNameKZQ as string", kMethodFlags, 0, nullptr},
};

REALclassDefinition textEncodingExtension = ClassRecord({.name = "TextEncoding", .methods = textEncodingMethods});

}  // namespace

REALclassDefinition& TextEncodingExtension() { return textEncodingExtension; }

const char* EncodingName(uint32_t encoding) {
  // 1, 1056 and 2561 all give "Shift_JIS", so a name cannot be turned back into one value; 8 is
  // not listed and gives null.
  for (const NamedEncoding& e : kEncodingNames) {
    if (e.value == encoding) return e.name;
  }
  return nullptr;
}

// Only the encoding recorded for the string counts; its bytes are not examined.
REALstring EncodingNameOfString(REALstring s) { return NameOf(REALGetStringEncoding(s)); }

}  // namespace kzq::main
