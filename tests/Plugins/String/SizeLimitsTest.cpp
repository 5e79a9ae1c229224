// The members at the size limits: output sizes that pass 2^32, or 2^31 - 1
// (the longest host string), are counted as they are and refused, in both
// word sizes; texts whose code points cannot be had fail as such. The long
// inputs are zero bytes of memory that is mapped and never written, so they
// cost address space, not memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "Entities.h"
#include "HeapInUse.h"
#include "QuotedPrintable.h"
#include "StringPlugin.h"
#include "Url.h"

namespace {

using namespace kzq::test;
using StringOfString = REALstring(REALstring);
using StringOfStringInt = REALstring(REALstring, int32_t);

// 3n passes 2^32 (by 2) at this many bytes: in a 32-bit word it is 2.
constexpr size_t kWrapsThreeTimes = 1'431'655'766;

// n zero bytes that are only read.
class ZeroPages {
 public:
  explicit ZeroPages(size_t n) : n_(n) {
    void* p = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    p_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
  }
  ~ZeroPages() {
    if (p_ != nullptr) munmap(const_cast<char*>(p_), n_);
  }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  bool ok() const { return p_ != nullptr; }
  std::string_view view() const { return {p_, n_}; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(p_); }

 private:
  size_t n_;
  const char* p_;
};

// Reading gigabytes under the sanitizers' checks takes tens of seconds, for
// counts that are the native build's: those cases run in the native builds.
constexpr const char* kReadNativelyOnly = "gigabytes are read in the native builds only";

TEST(StringSizes, OutputSizesAreCountedPastTheWordSize) {
  using namespace kzq::strings;
  if (kSanitized) GTEST_SKIP() << kReadNativelyOnly;
  {
    ZeroPages zeros(kWrapsThreeTimes);
    if (!zeros.ok()) GTEST_SKIP() << "no address space for " << kWrapsThreeTimes << " bytes";
    // Every zero byte is escaped: "%00", and "=00" in a subject.
    EXPECT_EQ(UrlEncodedLength(zeros.bytes(), kWrapsThreeTimes, 0), 4'294'967'298u);
    EXPECT_EQ(UrlEncodedBound(kWrapsThreeTimes), 4'294'967'308u);
    EXPECT_EQ(EncodedMailSubjectLength(zeros.view().substr(0, kWrapsThreeTimes - 4)), 4'294'967'298u);
  }
  {
    // One copy of the replacement for each byte inside a tag.
    ZeroPages replacement(0x7FFFFFFF);
    if (!replacement.ok()) GTEST_SKIP() << "no address space for 2^31 - 1 bytes";
    EXPECT_EQ(RemovedTagsLength("<abc>d", replacement.view()), 3 * uint64_t{0x7FFFFFFF} + 1);
  }
  {
    // Just past the longest string (715,827,882 bytes give 2,147,483,646).
    ZeroPages zeros(715'827'883);
    if (!zeros.ok()) GTEST_SKIP();
    EXPECT_EQ(UrlEncodedLength(zeros.bytes(), 715'827'883, 0), 2'147'483'649u);
  }
}

class StringSizeLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadStringPlugin(2015.03); }
  LeakCheck leaks_;
};

// A host string of n zero bytes, made by the host and written only in its
// first page (which an allocator may fill for its own checks): the pages of
// the rest of its text stay unwritten.
StringRef UnwrittenString(size_t n, uint32_t encoding, unsigned char first = 0) {
  REALstring s = kzq::NewStringToFill(n, encoding);
  if (s == nullptr) return StringRef();
  std::memset(s->Text(), 0, n < 4096 ? n : 4096);
  s->Text()[0] = first;
  return StringRef(s);
}

TEST_F(StringSizeLimits, AnEncodingPastTheWordSizeIsRefusedNotWrapped) {
  if (kSanitized) GTEST_SKIP() << kReadNativelyOnly;
  auto url = Member<StringOfStringInt>("EncodingToURLKZQ(s as string, options as integer) as string");
  auto subject = Member<StringOfString>("EncodeEmailSubjectKZQ(s as string) as string");
  {
    // The output cannot be had: the empty string, and the input as it was.
    StringRef s = UnwrittenString(kWrapsThreeTimes, kBytes);
    if (s.get() == nullptr) GTEST_SKIP() << "the host cannot make " << kWrapsThreeTimes << " bytes";
    std::string raised;
    REALstring out = nullptr;
    raised = RaisedBy([&] { out = url(s.get(), 0); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(raised, "");
    kzq::UnlockString(out);
    const std::string_view bytes = s.bytes();
    EXPECT_EQ(bytes.size(), kWrapsThreeTimes);
    EXPECT_EQ(bytes.substr(0, 16), std::string(16, '\0'));
  }
  {
    // 3 a byte and 12 more pass 2^32 from 1,431,655,762 bytes on.
    StringRef s = UnwrittenString(kWrapsThreeTimes - 4, kBytes, 0x01);
    if (s.get() == nullptr) GTEST_SKIP() << "the host cannot make " << kWrapsThreeTimes - 4 << " bytes";
    REALstring out = nullptr;
    const std::string raised = RaisedBy([&] { out = subject(s.get()); });
    EXPECT_EQ(out, nullptr);
    kzq::UnlockString(out);
    EXPECT_EQ(raised, "OutOfMemoryException: Failed to allocate memory.");
    EXPECT_EQ(s.bytes().substr(0, 4), std::string_view("\x01\0\0\0", 4));
  }
}

// The host gives no form past its longest conversion, as it gives no UTF-32
// form for a text of more than 2^31 - 1 bytes at four bytes a character.
struct LargestConversion {
  explicit LargestConversion(size_t bytes) { kzq::SetLargestConversion(bytes); }
  ~LargestConversion() { kzq::SetLargestConversion(0); }
};

TEST_F(StringSizeLimits, TextsWithoutCodePointsRaiseInsteadOfReadingEmpty) {
  auto html = Member<StringOfStringInt>("EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
  auto xml = Member<StringOfStringInt>("EncodingToXMLKZQ(s as string, options as integer = 0) as string");
  auto unhtml = Member<StringOfString>("DecodingFromHTMLKZQ(s as string) as string");
  auto jaro = Member<double(REALstring, REALstring)>("JaroWinklerDistanceKZQ(a as string, b as string) as double");
  auto lev = Member<double(REALstring, REALstring)>("LevenshteinDistanceKZQ(a as string, b as string) as double");
  // Four characters in Latin-1: 8 bytes of UTF-16, 16 of UTF-32.
  StringRef latin = Str("x<y\xE9", kLatin1);
  StringRef same = Str("x<y\xC3\xA9", kUTF8);
  {
    // No UTF-32 form from the host: decoded from the UTF-16 one.
    LargestConversion largest(12);
    EXPECT_EQ(StringRef(html(latin.get(), 0)).bytes(), "x&lt;y&eacute;");
    EXPECT_EQ(StringRef(xml(latin.get(), 0)).bytes(), "x&lt;y\xC3\xA9");
    EXPECT_EQ(StringRef(unhtml(latin.get())).bytes(), "x<y\xC3\xA9");
    EXPECT_EQ(jaro(latin.get(), same.get()), 0.0);
  }
  {
    // Neither form: every member that reads code points raises, and neither
    // encoder hands its argument back unescaped.
    LargestConversion largest(6);
    const char* const kRaised = "OutOfMemoryException: Failed to allocate memory.";
    for (auto* encode : {&html, &xml}) {
      REALstring out = nullptr;
      EXPECT_EQ(RaisedBy([&] { out = (*encode)(latin.get(), 0); }), kRaised);
      EXPECT_EQ(out, nullptr);
      kzq::UnlockString(out);
    }
    REALstring out = nullptr;
    EXPECT_EQ(RaisedBy([&] { out = unhtml(latin.get()); }), kRaised);
    EXPECT_EQ(out, nullptr);
    kzq::UnlockString(out);
    EXPECT_EQ(RaisedBy([&] { jaro(latin.get(), same.get()); }), kRaised);
    EXPECT_EQ(RaisedBy([&] { lev(same.get(), latin.get()); }), kRaised);
    // Texts read from their UTF-8 bytes need no form of the host.
    EXPECT_EQ(RaisedBy([&] { EXPECT_EQ(jaro(same.get(), same.get()), 0.0); }), "");
  }
}

// In a 32-bit word the host cannot even begin the UTF-32 form of 540 million
// characters (its working text would pass what the word can hold): it
// refuses the form rather than throwing into the plug-in, and the members
// report it as the memory it is. The text stays unwritten, so this costs
// address space only; in a 64-bit word the host would work through
// gigabytes before refusing, which the hand-run cases cover.
TEST_F(StringSizeLimits, AFormTheWordSizeCannotHoldIsRefusedByTheHost) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "a 32-bit case";
  auto html = Member<StringOfStringInt>("EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
  auto jaro = Member<double(REALstring, REALstring)>("JaroWinklerDistanceKZQ(a as string, b as string) as double");
  StringRef s = UnwrittenString(540'000'000, kLatin1);
  if (s.get() == nullptr) GTEST_SKIP() << "the host cannot make 540,000,000 bytes";
  StringRef a = Str("a", kASCII);
  REALstring out = nullptr;
  EXPECT_EQ(RaisedBy([&] { out = html(s.get(), 0); }), "OutOfMemoryException: Failed to allocate memory.");
  EXPECT_EQ(out, nullptr);
  kzq::UnlockString(out);
  EXPECT_EQ(RaisedBy([&] { jaro(s.get(), a.get()); }), "OutOfMemoryException: Failed to allocate memory.");
}

}  // namespace
