// The String plug-in's start routine and its 50 global methods. The
// declarations are the members' binding keys and are registered exactly as
// written here, blanks included.
#include "GlobalMethods.h"

#include <cstdlib>
#include <ctime>

#include "Members.h"
#include "PluginEntry.h"

namespace kzq::strings {

namespace {

template <typename F>
REALproc Entry(F* function) {
  return reinterpret_cast<REALproc>(function);
}

}  // namespace

REALmethodDefinition stringGlobalMethods[kGlobalMethodCount] = {
    {Entry(&EncodeEmailSubjectKZQ), nullptr, "EncodeEmailSubjectKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&yDecodeMemory), nullptr, "_yDecodeMemoryKZQ(data as memoryblock) as memoryblock", kMethodFlags, 0, nullptr},
    {Entry(&yDecodeString), nullptr, "_yDecodeStringKZQ(data as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&jaroWinklerDistanceKZQ), nullptr, "JaroWinklerDistanceKZQ(a as string, b as string) as double", kMethodFlags, 0, nullptr},
    {Entry(&levenshteinDistanceKZQ), nullptr, "LevenshteinDistanceKZQ(a as string, b as string) as double", kMethodFlags, 0, nullptr},
    {Entry(&ScientificStrKZQ), nullptr, "ScientificStrKZQ(d as double, digits as integer) as string", kMethodFlags, 0, nullptr},
    {Entry(&StrKZQ), nullptr, "StrKZQ(d as double) as string", kMethodFlags, 0, nullptr},
    {Entry(&RandomBytesStringKZQ), nullptr, "RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string", kMethodFlags, 0, nullptr},
    {Entry(&StrCompBytesKZQ), nullptr, "StrCompBytesKZQ(a as string, b as string) as integer", kMethodFlags, 0, nullptr},
    {Entry(&StrCompCharsKZQ), nullptr, "StrCompCharactersKZQ(a as string, b as string) as integer", kMethodFlags, 0, nullptr},
    {Entry(&CountOccurancesKZQ), nullptr, "CountOccurancesKZQ(s as string, find as string) as integer", kMethodFlags, 0, nullptr},
    {Entry(&DetectUnicodeMarkers), nullptr, "DetectUnicodeMarkersKZQ(s as string) as integer", kMethodFlags, 0, nullptr},
    {Entry(&GetUnicodeMarkers), nullptr, "GetUnicodeMarkersKZQ(kind as integer) as string", kMethodFlags, 0, nullptr},
    {Entry(&StringIsHTMLready), nullptr, "StringIsHTMLreadyKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Entry(&StringIsXMLready), nullptr, "StringIsXMLreadyKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Entry(&StringAND), nullptr, "StringANDKZQ(a as string,b as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&StringOR), nullptr, "StringORKZQ(a as string,b as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&StringXOR), nullptr, "StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Entry(&StringXOR2), nullptr, "StringXOR2KZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Entry(&RBUnicodeString), nullptr, "UnicodeStringKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&RBNativeString), nullptr, "NativeStringKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingFromMySQL), nullptr, "DecodingFromMySQLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToHTML), nullptr, "EncodingToHTMLKZQ(s as string, options as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToHTML), nullptr, "DecodingFromHTMLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToXML), nullptr, "EncodingToXMLKZQ(s as string, options as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToHTML), nullptr, "DecodingFromXMLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToURL1), nullptr, "EncodingToURLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToURL2), nullptr, "EncodingToURLKZQ(s as string, options as integer) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToURL1), nullptr, "DecodingFromURLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToURL2), nullptr, "DecodingFromURLKZQ(s as string, options as integer) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToQuotedPrintable2), nullptr, "EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToQuotedPrintable), nullptr, "DecodingFromQuotedPrintableKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&Hexstring), nullptr, "HexstringKZQ(input as string, hexlen as integer, linelen as integer, linestart as string, lineend as string, spacer as string,filler as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToISO8859), nullptr, "EncodingToISO8859KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToISO8859), nullptr, "DecodingFromISO8859KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToCP1252), nullptr, "EncodingToCP1252KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToCP1252), nullptr, "DecodingFromCP1252KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&EncodingToHex), nullptr, "EncodingToHexKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&DecodingToHex), nullptr, "DecodingFromHexKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ReplaceNonPrintableCharactersKZQ), nullptr, "ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string", kMethodFlags, 0, nullptr},
    {Entry(&IsASCIIString1), nullptr, "IsASCIIStringKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Entry(&IsASCIIString2), nullptr, "IsASCIIStringKZQ(s as string, mode as integer) as boolean", kMethodFlags, 0, nullptr},
    {Entry(&RemoveHTMLTags), nullptr, "RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&RemoveHTMLTagsWith), nullptr, "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ConcatBinaryStringsKZQ6), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string, f as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ConcatBinaryStringsKZQ5), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ConcatBinaryStringsKZQ4), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ConcatBinaryStringsKZQ3), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&ConcatBinaryStringsKZQ2), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string) as string", kMethodFlags, 0, nullptr},
    {Entry(&SQLReplaceBooleanKZQ), nullptr, "SQLReplaceBooleanKZQ(SQL as string) as string", kMethodFlags, 0, nullptr},
};

}  // namespace kzq::strings

// Seeds the system library's random generator when the host is a built
// application, then registers the global methods (as module StringGlobalsKZQ
// on hosts from 2013 up to 3000).
void RegisterPluginParts() {
  SetPluginPartName("String");
  if (HostIsRuntime()) std::srand(static_cast<unsigned>(std::time(nullptr)));
  RegisterGlobalMethods(kzq::strings::stringGlobalMethods, kzq::strings::kGlobalMethodCount);
  PluginPartsRegistered();
}
