// The String plug-in's global methods as the host calls them: C calling
// convention, host strings and memory blocks as handles (nil is empty),
// integers 32-bit, Booleans one byte. Every string returned is owned by the
// caller. None lets a native exception out.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

namespace kzq::strings {

// Mail subjects, quoted-printable.
REALstring EncodeEmailSubjectKZQ(REALstring s);
REALstring EncodingToQuotedPrintable2(REALstring s, int32_t lineLength);
REALstring DecodingToQuotedPrintable(REALstring s);

// yEnc.
REALmemoryBlock yDecodeMemory(REALmemoryBlock data);
REALstring yDecodeString(REALstring data);

// Comparisons, counts, distances.
double jaroWinklerDistanceKZQ(REALstring a, REALstring b);
double levenshteinDistanceKZQ(REALstring a, REALstring b);
int32_t StrCompBytesKZQ(REALstring a, REALstring b);
int32_t StrCompCharsKZQ(REALstring a, REALstring b);
int32_t CountOccurancesKZQ(REALstring s, REALstring find);
RBBoolean IsASCIIString1(REALstring s);
RBBoolean IsASCIIString2(REALstring s, int32_t mode);

// Conversions, numbers, random bytes.
REALstring ScientificStrKZQ(double d, int32_t digits);
REALstring StrKZQ(double d);
REALstring RandomBytesStringKZQ(int32_t length, RBBoolean ascii);
int32_t DetectUnicodeMarkers(REALstring s);
REALstring GetUnicodeMarkers(int32_t kind);
REALstring RBUnicodeString(REALstring s);
REALstring RBNativeString(REALstring s);
REALstring SQLReplaceBooleanKZQ(REALstring sql);
REALstring ReplaceNonPrintableCharactersKZQ(REALstring s, int32_t replaceValue);

// HTML and XML.
RBBoolean StringIsHTMLready(REALstring s);
RBBoolean StringIsXMLready(REALstring s);
REALstring EncodingToHTML(REALstring s, int32_t options);
REALstring DecodingToHTML(REALstring s);  // also the XML decoder
REALstring EncodingToXML(REALstring s, int32_t options);
REALstring RemoveHTMLTags(REALstring asciiTextWithTags);
REALstring RemoveHTMLTagsWith(REALstring asciiTextWithTags, REALstring replacement);

// Binary operations.
REALstring StringAND(REALstring a, REALstring b);
REALstring StringOR(REALstring a, REALstring b);
REALstring StringXOR(REALstring data, REALstring xorMask, int32_t maskOffset);
REALstring StringXOR2(REALstring data, REALstring xorMask, int32_t maskOffset);
REALstring ConcatBinaryStringsKZQ(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e, REALstring f);
REALstring ConcatBinaryStringsKZQ2(REALstring a, REALstring b);
REALstring ConcatBinaryStringsKZQ3(REALstring a, REALstring b, REALstring c);
REALstring ConcatBinaryStringsKZQ4(REALstring a, REALstring b, REALstring c, REALstring d);
REALstring ConcatBinaryStringsKZQ5(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e);
REALstring ConcatBinaryStringsKZQ6(REALstring a, REALstring b, REALstring c, REALstring d, REALstring e, REALstring f);

// URL.
REALstring EncodingToURL1(REALstring s);
REALstring EncodingToURL2(REALstring s, int32_t options);
REALstring DecodingToURL1(REALstring s);
REALstring DecodingToURL2(REALstring s, int32_t options);

// Hex.
REALstring EncodingToHex(REALstring s);
REALstring DecodingToHex(REALstring s);
REALstring Hexstring(REALstring input, int32_t hexlen, int32_t linelen, REALstring linestart, REALstring lineend,
                     REALstring spacer, REALstring filler);

// Code pages and MySQL.
REALstring EncodingToISO8859(REALstring s);
REALstring DecodingToISO8859(REALstring s);
REALstring EncodingToCP1252(REALstring s);
REALstring DecodingToCP1252(REALstring s);
REALstring DecodingFromMySQL(REALstring s);

}  // namespace kzq::strings
