// The log and utilities module: the log file and table, the password hash
// against the published SHA-512 vectors, byte sizes, names of browsers and
// platforms, remember-me tokens, and pictures served to every session.
#include <thread>

#include "ConsoloTestSupport.h"
#include "Library/Picture.h"

namespace kzq::consolo::test {
namespace {

using UtilTest = ConsoloTest;

TEST_F(UtilTest, HashWithSeedIsSHA512OfSeedAndText) {
  // FIPS 180-4 (and its examples): SHA-512 of the text with an empty seed.
  const std::pair<const char*, const char*> vectors[] = {
      {"abc",
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E"
       "2A9AC94FA54CA49F"},
      {"",
       "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81"
       "A538327AF927DA3E"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "8E959B75DAE313DA8CF4F72814FC143F8F7779C6EB9F7FA17299AEADB6889018501D289E4900F7E4331B99DEC4B5433AC7D329EEB6DD2654"
       "5E96E55B874BE909"},
  };
  // The digests are compared as text, so upper case hexadecimal is part of what HashWithSeed
  // promises. The empty text with an empty seed is a valid input and has a digest of its own.
  for (const auto& [text, digest] : vectors) EXPECT_EQ(HashWithSeed(text, "").ToUTF8(), digest) << text;
  // The seed goes in front of the text with nothing in between: seed "a" with text "b" and text
  // "ab" without a seed both hash the bytes "ab".
  EXPECT_EQ(HashWithSeed("b", "a"), HashWithSeed("ab", ""));
  // Swapping seed and text hashes "ba" against "ab", which pins the order of the two parts.
  EXPECT_NE(HashWithSeed("a", "b"), HashWithSeed("b", "a"));
  // Text is hashed in UTF-8, whatever its encoding.
  EXPECT_EQ(HashWithSeed(String::FromBytes("\xE9", TextEncoding::ISOLatin1()), ""),
            HashWithSeed(String::FromBytes("\xC3\xA9"), ""));
  // The token is hashed without a seed, so equal tokens give equal digests.
  EXPECT_EQ(RememberMeDigest("token"), HashWithSeed("token", ""));
}

TEST_F(UtilTest, RememberMeTokensAndDigests) {
  std::set<std::string> tokens;
  for (int i = 0; i < 50; ++i) {
    std::string token = NewRememberMeToken().ToUTF8();
    // 128 hexadecimal digits of four bits each make 512 bits, the same length as a SHA-512 digest
    // in text form.
    ASSERT_EQ(token.size(), 128u);
    EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos) << token;
    tokens.insert(token);
  }
  // A set drops duplicates, so a size of 50 means that no token came up twice.
  EXPECT_EQ(tokens.size(), 50u);
  String digest = HashWithSeed("password", "SEED");
  EXPECT_TRUE(SameDigest(digest, digest));
  EXPECT_TRUE(SameDigest(digest, Lowercase(digest))) << "letter case does not count";
  // The first 127 of 128 characters agree here, so a matching prefix is not enough.
  EXPECT_FALSE(SameDigest(digest, Left(digest, 127)));
  // The last character becomes "1" if it was "0", and "0" otherwise. The changed digest therefore
  // differs from the real one in exactly that place, whatever the hash is.
  EXPECT_FALSE(SameDigest(digest, Left(digest, 127) + (Right(digest, 1) == "0" ? "1" : "0")));
  // These two characters are 0x40 and 0x60, which differ by 0x20 just as "A" and "a" do. A
  // comparison that merely ignored that bit would take them as equal.
  EXPECT_FALSE(SameDigest("@", "`")) << "only letters compare without regard to case";
  // Two empty strings match, so a true result does not show that a digest is present.
  EXPECT_TRUE(SameDigest("", ""));
}

TEST_F(UtilTest, NewUUIDHexIsANewSeedEachTime) {
  std::string a = NewUUIDHex().ToUTF8(), b = NewUUIDHex().ToUTF8();
  // 32 digits stand for the 16 bytes of a UUID, written without hyphens.
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST_F(UtilTest, ByteSizes) {
  // A unit is left only above 1024 of it: 1024 stays in bytes, 1025 becomes 1.0 KB. One decimal is
  // shown up to and including 10 units, none above, so 10240 gives "10.0 KB" and 10241 gives "10
  // KB". Negative sizes stay in bytes, and GB is the largest unit, even for the largest integer.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "zero bytes"},         {1, "1 bytes"},           {1024, "1024 bytes"},        {1025, "1.0 KB"},
      {1536, "1.5 KB"},          {10240, "10.0 KB"},       {10241, "10 KB"},            {1048576, "1024 KB"},
      {1048577, "1.0 MB"},       {10485760, "10.0 MB"},    {10485761, "10 MB"},         {1073741824, "1024 MB"},
      {1073741825, "1.0 GB"},    {10737418240, "10.0 GB"}, {10737418241, "10 GB"},      {-5, "-5 bytes"},
      {-20000, "-20000 bytes"},  {INT64_MAX, "8589934592 GB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(FormatByteSize(n).ToUTF8(), text) << n;
}

TEST_F(UtilTest, NamesOfBrowsersAndPlatforms) {
  const char* const browsers[] = {"Unknown", "Safari", "Chrome",       "Firefox", "InternetExplorer", "Opera",
                                  "ChromeOS", "SafariMobile", "Android", "Blackberry", "?"};
  const char* const platforms[] = {"Unknown", "Macintosh", "Windows", "Linux", "Wii", "PS3",
                                   "iPhone",  "iPodTouch", "Blackberry", "WebOS", "iPad", "?"};
  // The last entry of each list is the first code past the known ones, so both loops also check
  // the upper edge.
  for (int32_t code = 0; code <= 10; ++code) EXPECT_EQ(BrowserNameOfCode(code).ToUTF8(), browsers[code]) << code;
  for (int32_t code = 0; code <= 11; ++code) EXPECT_EQ(PlatformNameOfCode(code).ToUTF8(), platforms[code]) << code;
  EXPECT_EQ(BrowserNameOfCode(-1).ToUTF8(), "?");
  EXPECT_EQ(PlatformNameOfCode(12).ToUTF8(), "?");
  // These three bytes are the UTF-8 form of U+2714, the heavy check mark.
  EXPECT_EQ(std::string(CheckMark(true).Bytes()), "\xE2\x9C\x94");
  EXPECT_TRUE(CheckMark(false).IsEmpty());
  EXPECT_EQ(StripQuotes("it's 'quoted'").ToUTF8(), "its quoted");
}

TEST_F(UtilTest, TheLogIsAppendedToAndCopiedIntoTheTableOnRequest) {
  { std::ofstream(folder / "log.txt") << "from an earlier run\n"; }
  // The line is not made up for later: once the database is there, the table below still starts
  // with "App launched".
  WriteLog("before the database", true);  // no database yet: the file only
  Start();
  // The byte E9 carries no encoding and is taken as Latin-1, so it reaches both file and table as
  // C3 A9.
  WriteLog(String::FromBytes("caf\xE9"), true);
  WriteLog("line one\nline two", false);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"from an earlier run", "before the database", "App launched",
                                                  "caf\xC3\xA9", "line one", "line two"}));
  // The message written with false is missing here, although the file has both of its lines.
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message"),
            (std::vector<std::string>{"App launched", "caf\xC3\xA9"}));
  std::vector<std::string> stamps = Column("SELECT Timestamp FROM LogMessages", "Timestamp");
  for (const std::string& stamp : stamps) {
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << stamp;
  }
}

TEST_F(UtilTest, ALogThatCannotBeOpenedLosesTheLineAndTriesAgain) {
  // A directory under the name of the log file makes opening it for writing fail.
  std::filesystem::create_directory(folder / "log.txt");
  EXPECT_NO_THROW(WriteLog("lost", false));
  std::filesystem::remove(folder / "log.txt");
  // A failed attempt is not remembered: this call opens the file again, and "lost" is not written
  // afterwards.
  WriteLog("kept", false);
  EXPECT_EQ(LogLines(), std::vector<std::string>{"kept"});
}

TEST_F(UtilTest, AnExceptionOutsideASessionIsRecordedWithoutSessionDetails) {
  Start();
  try {
    throw NilObjectException("nothing there", 7);
  } catch (const RuntimeException& e) {
    ReportException(e, nullptr);
  }
  std::vector<std::string> log = LogLines();
  // The launch line, four lines of details and the timestamp make six. More are allowed because
  // the stack may take several lines, which is why the timestamp is read from the back.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[1], "UnhandledException: NilObjectException");
  EXPECT_EQ(log[2], "ErrorMessage: nothing there");
  EXPECT_EQ(log[3], "ErrorNumber: 7");
  EXPECT_EQ(log[4].rfind("Stack: ", 0), 0u);
  EXPECT_TRUE(std::regex_match(log.back(), std::regex(R"(Timestamp: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << log.back();
  // The launch message is the third row. The details between the first and last line of the report
  // stay out of this table.
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid", "Message").size(), 3u) << "the first and last line";
  // Anonymous is 1 only if all five session columns are NULL; an empty string in one of them would
  // give 0.
  Ref<RecordSet> rs = app->db->SQLSelect(
      "SELECT ExceptionType, ErrorMessage, ErrorNumber, Stack, Timestamp, Login IS NULL AND IP IS NULL AND CurrentPage "
      "IS NULL AND Browser IS NULL AND Platform IS NULL AS Anonymous FROM Exceptions");
  ASSERT_TRUE(rs && !rs->IsEOF());
  EXPECT_EQ(rs->Field("ExceptionType")->StringValue().ToUTF8(), "NilObjectException");
  EXPECT_EQ(rs->Field("ErrorMessage")->StringValue().ToUTF8(), "nothing there");
  EXPECT_EQ(rs->Field("ErrorNumber")->Int64Value(), 7);
  EXPECT_FALSE(rs->Field("Stack")->StringValue().IsEmpty());
  // File and table must show the same second, so the report needs one time for both.
  EXPECT_EQ("Timestamp: " + rs->Field("Timestamp")->StringValue().ToUTF8(), log.back());
  EXPECT_EQ(rs->Field("Anonymous")->Int64Value(), 1);
  // Moving past the first row must reach the end: one exception makes one row.
  rs->MoveNext();
  EXPECT_TRUE(rs->IsEOF());
}

TEST_F(UtilTest, OnePicturePerFile) {
  const std::string png(New<Picture>(3, 2)->GetData(Picture::Format::PNG).Bytes());
  { std::ofstream(folder / "a.png", std::ios::binary) << png; }
  { std::ofstream(folder / "b.png", std::ios::binary) << png; }
  Ref<CachedWebPicture> first = NewCachedWebPicture(New<FolderItem>(folder / "a.png"));
  // A second FolderItem for the same path finds the first picture, so the path counts and not the
  // FolderItem object.
  Ref<CachedWebPicture> again = NewCachedWebPicture(New<FolderItem>(folder / "a.png"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), again.get()) << "the same object for the same file";
  EXPECT_EQ(first->File->Path(), folder / "a.png");
  EXPECT_TRUE(first->ServedToEverySession());
  EXPECT_EQ(first->Width(), 3);
  // Both files hold the same bytes, so equal content alone does not lead to a shared picture.
  EXPECT_NE(NewCachedWebPicture(New<FolderItem>(folder / "b.png")).get(), first.get());
  // A file that changed is read anew.
  const std::string bigger(New<Picture>(5, 5)->GetData(Picture::Format::PNG).Bytes());
  { std::ofstream(folder / "a.png", std::ios::binary) << bigger; }
  Ref<CachedWebPicture> changed = NewCachedWebPicture(New<FolderItem>(folder / "a.png"));
  // The old picture is still held by first, so the new one cannot have been given its address and
  // comparing pointers is meaningful.
  EXPECT_NE(changed.get(), first.get());
  EXPECT_EQ(changed->Width(), 5);
  EXPECT_THROW(NewCachedWebPicture(nullptr), NilObjectException);
  // A file that is not there raises an exception instead of giving a null picture.
  EXPECT_THROW(NewCachedWebPicture(New<FolderItem>(folder / "missing.png")), IOException);
}

}  // namespace
}  // namespace kzq::consolo::test
