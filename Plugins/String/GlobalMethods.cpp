// The String plug-in's start routine and its 50 global methods. The
// declarations are the members' binding keys and are registered exactly as
// written here, blanks included.
#include "GlobalMethods.h"

#include <cstdlib>
#include <ctime>

#include "Members.h"
#include "Support/PluginEntry.h"

namespace kzq::strings {

// Binds each script-side declaration to the C++ function that carries it out, and hands the table
// to the host at plug-in start. The text and the function's C++ parameters must agree in number,
// order and type, because the compiler does not compare them. Defaults exist in the text alone, so
// a function such as EncodingToHTML takes its options argument without one in C++. Overloads share
// a name and differ in their parameter lists, each with its own function. Two declarations may
// share one function: decoding from HTML and from XML both run DecodingToHTML, and so accept the
// same references.
REALmethodDefinition stringGlobalMethods[kGlobalMethodCount] = {
    {Proc(&EncodeEmailSubjectKZQ), nullptr, "EncodeEmailSubjectKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&yDecodeMemory), nullptr, "_yDecodeMemoryKZQ(data as memoryblock) as memoryblock", kMethodFlags, 0, nullptr},
    {Proc(&yDecodeString), nullptr, "_yDecodeStringKZQ(data as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&jaroWinklerDistanceKZQ), nullptr, "JaroWinklerDistanceKZQ(a as string, b as string) as double", kMethodFlags, 0, nullptr},
    {Proc(&levenshteinDistanceKZQ), nullptr, "LevenshteinDistanceKZQ(a as string, b as string) as double", kMethodFlags, 0, nullptr},
    {Proc(&ScientificStrKZQ), nullptr, "ScientificStrKZQ(d as double, digits as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&StrKZQ), nullptr, "StrKZQ(d as double) as string", kMethodFlags, 0, nullptr},
    {Proc(&RandomBytesStringKZQ), nullptr, "RandomBytesStringKZQ(Length as integer, ASCII as boolean=false) as string", kMethodFlags, 0, nullptr},
    {Proc(&StrCompBytesKZQ), nullptr, "StrCompBytesKZQ(a as string, b as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&StrCompCharsKZQ), nullptr, "StrCompCharactersKZQ(a as string, b as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&CountOccurancesKZQ), nullptr, "CountOccurancesKZQ(s as string, find as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&DetectUnicodeMarkers), nullptr, "DetectUnicodeMarkersKZQ(s as string) as integer", kMethodFlags, 0, nullptr},
    {Proc(&GetUnicodeMarkers), nullptr, "GetUnicodeMarkersKZQ(kind as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&StringIsHTMLready), nullptr, "StringIsHTMLreadyKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&StringIsXMLready), nullptr, "StringIsXMLreadyKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&StringAND), nullptr, "StringANDKZQ(a as string,b as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&StringOR), nullptr, "StringORKZQ(a as string,b as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&StringXOR), nullptr, "StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Proc(&StringXOR2), nullptr, "StringXOR2KZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Proc(&RBUnicodeString), nullptr, "UnicodeStringKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&RBNativeString), nullptr, "NativeStringKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingFromMySQL), nullptr, "DecodingFromMySQLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToHTML), nullptr, "EncodingToHTMLKZQ(s as string, options as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToHTML), nullptr, "DecodingFromHTMLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToXML), nullptr, "EncodingToXMLKZQ(s as string, options as integer = 0) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToHTML), nullptr, "DecodingFromXMLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToURL1), nullptr, "EncodingToURLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToURL2), nullptr, "EncodingToURLKZQ(s as string, options as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToURL1), nullptr, "DecodingFromURLKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToURL2), nullptr, "DecodingFromURLKZQ(s as string, options as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToQuotedPrintable2), nullptr, "EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToQuotedPrintable), nullptr, "DecodingFromQuotedPrintableKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&Hexstring), nullptr, "HexstringKZQ(input as string, hexlen as integer, linelen as integer, linestart as string, lineend as string, spacer as string,filler as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToISO8859), nullptr, "EncodingToISO8859KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToISO8859), nullptr, "DecodingFromISO8859KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToCP1252), nullptr, "EncodingToCP1252KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToCP1252), nullptr, "DecodingFromCP1252KZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&EncodingToHex), nullptr, "EncodingToHexKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&DecodingToHex), nullptr, "DecodingFromHexKZQ(s as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ReplaceNonPrintableCharactersKZQ), nullptr, "ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string", kMethodFlags, 0, nullptr},
    {Proc(&IsASCIIString1), nullptr, "IsASCIIStringKZQ(s as string) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&IsASCIIString2), nullptr, "IsASCIIStringKZQ(s as string, mode as integer) as boolean", kMethodFlags, 0, nullptr},
    {Proc(&RemoveHTMLTags), nullptr, "RemoveHTMLTagsKZQ(AsciiTextWithTags as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&RemoveHTMLTagsWith), nullptr, "RemoveHTMLTagsWithKZQ(AsciiTextWithTags as string, Replacement as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ConcatBinaryStringsKZQ6), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string, f as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ConcatBinaryStringsKZQ5), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string, e as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ConcatBinaryStringsKZQ4), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string, d as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ConcatBinaryStringsKZQ3), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string, c as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&ConcatBinaryStringsKZQ2), nullptr, "ConcatBinaryStringsKZQ(a as string, b as string) as string", kMethodFlags, 0, nullptr},
    {Proc(&SQLReplaceBooleanKZQ), nullptr, "SQLReplaceBooleanKZQ(SQL as string) as string", kMethodFlags, 0, nullptr},
};

}  // namespace kzq::strings

// Seeds the system library's random generator when the host is a built
// application, then registers the global methods (as module StringGlobalsKZQ
// on hosts from 2013 up to 3000).
void RegisterPluginParts() {
  // The part gets its name before its table is registered, and PluginPartsRegistered closes the
  // sequence. Keep these calls in this order when adding to the routine: a further table belongs
  // between the naming and the closing call.
  SetPluginPartName("String");
  // RandomBytesStringKZQ draws its bytes from std::rand, which without a seed behaves as after
  // srand(1) and would give the same sequence in every run of an application. The generator's
  // state belongs to the whole process, so this also sets the sequence for other code that calls
  // std::rand from the same C library. When the host is not a built application the generator is
  // left as it was found. The time is taken once, here, and later calls continue the same sequence
  // rather than seeding again.
  if (HostIsRuntime()) std::srand(static_cast<unsigned>(std::time(nullptr)));
  // The array has static storage and is not const, so its address stays valid and its entries stay
  // writable for as long as the plug-in is loaded. Its length is part of its type through
  // kGlobalMethodCount. When adding a method, raise that constant together with the table: too
  // many entries do not compile, while too few do compile and leave the remaining entries zeroed,
  // with neither a function nor a declaration.
  RegisterGlobalMethods(kzq::strings::stringGlobalMethods);
  // Comes last, after the one table of this part has been registered. A registration added below
  // this line would come after the closing call.
  PluginPartsRegistered();
}
