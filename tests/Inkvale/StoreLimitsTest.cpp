// The bounds of the picture store: what a pad of a size can give (whole
// pictures no larger than its own; other bytes are refused with a text of
// their own), the saves of one session in a minute (three hundred presses of
// "Save to DB" with a large picture leave the store small) and of all
// sessions of an address group, the store's quota and its command-line
// option.
#include "InkvaleTestSupport.h"

#include <random>

#include "FullDisk.h"
#include "HeapInUse.h"
#include "PictureFiles.h"

namespace kzq::inkvale::test {
namespace {

using namespace std::chrono_literals;

// A PNG of noise: about four bytes a pixel, as large as a picture of its size gets.
String NoisePNG(int32_t width, int32_t height) {
  Picture picture(width, height);
  std::mt19937 random(7);
  for (uint8_t& byte : picture.Pixels()) byte = static_cast<uint8_t>(random());
  return picture.GetData(Picture::Format::PNG);
}

// The PNG with a text chunk (tEXt or zTXt) of `bytes` after its header chunk.
String WithTextChunk(const String& png, size_t bytes, const char* type = "tEXt") {
  std::string file(png.Bytes());
  file.insert(33, kzq::test::PNGChunk(type, "Comment" + std::string(1, '\0') + std::string(bytes - 8, 'c')));
  return String::FromBytes(file);  // signature 8, IHDR 25
}

// The bound on reading one picture, at most the largest a pad of 300 x 232
// takes: on two shared cores the worst of them took 10 ms (50 in the
// sanitizers' build), where a decoder that inflates all the data a PNG holds
// beyond its rows, or reads every scan of a JPEG, holds the loop for a
// second, or a third of one, on the last two. It allows four times the worst.
const double kWorstReadMs = kzq::test::kSanitized ? 250 : 50;

TEST(PadPictureTest, APadTakesWholePicturesNoLargerThanItsOwn) {
  using kzq::test::IHDRChunk;
  using kzq::test::PNGChunk;
  using kzq::test::PNGWith;
  constexpr int32_t kWidth = 300, kHeight = 232;
  constexpr size_t kMostBytes = 4 * kWidth * kHeight + kPictureHeaderAllowance;
  constexpr size_t kPNGFrame = 8 + 25 + 12 + 12;  // signature, IHDR, IDAT's frame, IEND
  struct Case {
    const char* what;
    std::string bytes;
    PadPicture verdict;
  };
  const std::string png(PNGFile(kWidth, kHeight).Bytes()), jpeg(JPEGFile(kWidth, kHeight).Bytes());
  std::mt19937 random(11);
  std::string noise(4000, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  const size_t jpegScan = jpeg.find("\xFF\xDA");
  const std::string zeroSized = PNGWith(IHDRChunk(0, 0), kzq::test::Deflate(""));
  std::string badCRC = png;
  badCRC[badCRC.size() - 13] ^= 1;  // the last byte of IDAT's checksum
  const Case cases[] = {
      {"the pad's size, as noisy as a PNG gets", std::string(NoisePNG(kWidth, kHeight).Bytes()), PadPicture::Fits},
      {"a smaller JPEG", std::string(JPEGFile(280, 153).Bytes()), PadPicture::Fits},
      {"a progressive JPEG", kzq::test::ScriptedJPEG(kWidth, kHeight, kzq::test::FourScans()), PadPicture::Fits},
      {"the pad's size with a small text chunk", std::string(WithTextChunk(PNGFile(kWidth, kHeight), 1024).Bytes()),
       PadPicture::Fits},
      {"one pixel wider", std::string(PNGFile(kWidth + 1, kHeight).Bytes()), PadPicture::LargerThanPad},
      {"one pixel higher", std::string(JPEGFile(kWidth, kHeight + 1).Bytes()), PadPicture::LargerThanPad},
      {"a header far larger, nothing after it",
       kzq::test::kPNGSignature + IHDRChunk(100000, 100000) + PNGChunk("IDAT", ""), PadPicture::LargerThanPad},
      {"the pad's size with a large text chunk",
       std::string(WithTextChunk(PNGFile(kWidth, kHeight), 400 * 1024).Bytes()), PadPicture::Unreadable},
      {"1 x 1 with 300 KB of text", std::string(WithTextChunk(PNGFile(1, 1), 300 * 1024).Bytes()),
       PadPicture::Unreadable},
      {"1 x 1 with a zTXt chunk of 300 KB", std::string(WithTextChunk(PNGFile(1, 1), 300 * 1024, "zTXt").Bytes()),
       PadPicture::Unreadable},
      {"a PNG header alone, 24 bytes", png.substr(0, 24), PadPicture::Unreadable},
      {"a PNG header chunk alone", png.substr(0, 33), PadPicture::Unreadable},
      {"0 x 0", zeroSized, PadPicture::Unreadable},
      {"a PNG cut short in its image data", png.substr(0, png.size() / 2), PadPicture::Unreadable},
      {"a PNG without its end chunk", png.substr(0, png.size() - 12), PadPicture::Unreadable},
      {"a PNG with a wrong checksum", badCRC, PadPicture::Unreadable},
      {"a JPEG cut short in its scan", jpeg.substr(0, jpeg.size() / 2), PadPicture::Unreadable},
      {"a JPEG without its end", jpeg.substr(0, jpeg.size() - 2), PadPicture::Unreadable},
      {"a JPEG header, then garbage", jpeg.substr(0, jpegScan + 14) + noise, PadPicture::Unreadable},
      {"a JPEG start, then garbage", "\xFF\xD8\xFF" + noise, PadPicture::Unreadable},
      {"a PNG signature, then garbage", kzq::test::kPNGSignature + noise, PadPicture::Unreadable},
      {"garbage", noise, PadPicture::Unreadable},
      {"nothing", "", PadPicture::Unreadable},
      {"the pad's size with hundreds of megabytes of image data beyond its rows",
       PNGWith(IHDRChunk(kWidth, kHeight),
               kzq::test::DeflateWithZerosAfter(kzq::test::RGBARows(kWidth, kHeight), kMostBytes - kPNGFrame)),
       PadPicture::Unreadable},
      {"the pad's size in tens of thousands of JPEG scans",
       kzq::test::JPEGWithRepeatedScan(kWidth, kHeight, kMostBytes), PadPicture::Unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(c.bytes.size(), 2 * kMostBytes);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckPadPicture(c.bytes, kWidth, kHeight), c.verdict);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, kWorstReadMs);
  }
}

TEST(SaveQuotaTest, TenSavesInAnySixtySeconds) {
  SaveQuota quota;
  const SaveQuota::Clock::time_point start = SaveQuota::Clock::time_point{} + 1h;
  for (int i = 0; i < SaveQuota::kPerMinute; ++i) EXPECT_TRUE(quota.Take(start + i * 1s)) << i;
  EXPECT_FALSE(quota.Take(start + 59s));
  EXPECT_TRUE(quota.Take(start + 60s)) << "the first has left the minute";
  EXPECT_FALSE(quota.Take(start + 60s));
}

TEST(SaveQuotaTest, ThirtySavesOfAGroupInAnySixtySeconds) {
  GroupSaveQuota groups;
  const GroupSaveQuota::Clock::time_point start = GroupSaveQuota::Clock::time_point{} + 1h;
  for (int i = 0; i < GroupSaveQuota::kPerMinute; ++i) {
    ASSERT_TRUE(groups.Allows("10.0.0.1", start + i * 1s)) << i;
    groups.Take("10.0.0.1", start + i * 1s);
  }
  EXPECT_FALSE(groups.Allows("10.0.0.1", start + 59s));
  EXPECT_TRUE(groups.Allows("10.0.0.2", start + 59s)) << "another group";
  EXPECT_TRUE(groups.Allows("10.0.0.1", start + 60s)) << "the first has left the minute";

  // Past its groups, the one whose last save is oldest is forgotten.
  GroupSaveQuota many;
  for (int i = 0; i < GroupSaveQuota::kPerMinute; ++i) many.Take("full", start);
  for (size_t i = 0; i + 1 < GroupSaveQuota::kGroups; ++i) many.Take("g" + std::to_string(i), start + 1s);
  EXPECT_FALSE(many.Allows("full", start + 1s));
  many.Take("one more", start + 1s);
  EXPECT_TRUE(many.Allows("full", start + 1s));
}

class StoreLimitsTest : public InkvaleTest {
 protected:
  void SetUp() override {
    InkvaleTest::SetUp();
    Start();
  }
  TestBrowser& From(const std::string& address) {
    TestBrowser::Options options;
    options.userAgent = kDesktopAgent;
    options.remoteAddress = address;
    browsers.push_back(std::make_unique<TestBrowser>(*app, options));
    EXPECT_TRUE(browsers.back()->Open());
    return *browsers.back();
  }
  void SendPicture(TestBrowser& browser, const Ref<SignatureControlKZQ>& pad, const std::string& type,
                   const String& bytes) {
    browser.SendEvent(pad->ID(), "Changed", Json::array({DataURL(type, bytes)}));
  }
  int64_t StoreBytes() {
    std::error_code error;
    return static_cast<int64_t>(std::filesystem::file_size(folder / "test.db", error));
  }
};

TEST_F(StoreLimitsTest, ThreeHundredSavesOfALargePictureStoreTenAMinute) {
  TestBrowser& browser = Browse();
  auto page = SessionOf(browser)->MainPage();
  const String picture = NoisePNG(300, 232);
  ASSERT_GT(picture.Bytes().size(), 250u * 1024);
  SendPicture(browser, page->mySignature, "image/png", picture);
  const int64_t before = StoreBytes();
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(browser.Click("SaveButton"));
  auto rows = StoredPictures();
  ASSERT_EQ(rows.size(), static_cast<size_t>(SaveQuota::kPerMinute));
  EXPECT_EQ(rows[0].second, picture.Bytes());
  EXPECT_LT(StoreBytes() - before, 64LL * 1024 * 1024);
  ASSERT_EQ(browser.MessageBoxes().size(), 290u);
  EXPECT_EQ(browser.MessageBoxes().front(),
            "You have saved 10 pictures in the last minute. Please wait a moment, then save again.");

  // Another session has its own ten.
  TestBrowser& other = Browse();
  SendPicture(other, SessionOf(other)->MainPage()->mySignature, "image/png", PNGFile());
  ASSERT_TRUE(other.Click("SaveButton"));
  EXPECT_TRUE(other.MessageBoxes().empty());
  EXPECT_EQ(StoredPictures().size(), 11u);
}

// One visitor's many sessions share their address group's thirty saves a
// minute; an IPv6 /64 is one group.
TEST_F(StoreLimitsTest, TheSessionsOfAnAddressGroupSaveThirtyAMinuteInAll) {
  const String picture = PNGFile(40, 30);
  struct Case {
    std::vector<std::string> sessions;  // of one group
    std::string elsewhere;              // another group's
  };
  const Case cases[] = {
      {{"127.0.0.9", "127.0.0.9", "127.0.0.9", "127.0.0.9"}, "127.0.0.10"},
      {{"2001:db8:0:1::1", "2001:db8:0:1::2", "2001:db8:0:1:ffff::3", "2001:db8:0:1::4"}, "2001:db8:0:2::1"},
  };
  for (const Case& c : cases) {
    const size_t stored = StoredPictures().size();
    std::vector<std::string> refusals;
    for (const std::string& address : c.sessions) {
      TestBrowser& browser = From(address);
      SendPicture(browser, SessionOf(browser)->MainPage()->mySignature, "image/png", picture);
      for (int i = 0; i < SaveQuota::kPerMinute; ++i) ASSERT_TRUE(browser.Click("SaveButton"));
      refusals.insert(refusals.end(), browser.MessageBoxes().begin(), browser.MessageBoxes().end());
    }
    EXPECT_EQ(StoredPictures().size() - stored, 30u) << c.elsewhere;
    EXPECT_EQ(refusals, std::vector<std::string>(10, "30 pictures were saved from your address in the last minute. "
                                                     "Please wait a moment, then save again."));
    TestBrowser& other = From(c.elsewhere);
    SendPicture(other, SessionOf(other)->MainPage()->mySignature, "image/png", picture);
    ASSERT_TRUE(other.Click("SaveButton"));
    EXPECT_TRUE(other.MessageBoxes().empty()) << c.elsewhere;
  }
  // The phone's page counts the same.
  TestBrowser::Options phone;
  phone.userAgent = kIPhoneAgent;
  phone.remoteAddress = "127.0.0.9";
  browsers.push_back(std::make_unique<TestBrowser>(*app, phone));
  ASSERT_TRUE(browsers.back()->Open());
  TestBrowser& browser = *browsers.back();
  ASSERT_TRUE(browser.Click("SaveButton"));
  SendPicture(browser, SessionOf(browser)->WebPagePhone()->mySignature, "image/jpeg", JPEGFile(280, 153));
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"30 pictures were saved from your address in the last "
                                                             "minute. Please wait a moment, then save again."});
}

TEST_F(StoreLimitsTest, APictureLargerThanThePadIsNotStored) {
  TestBrowser& desktop = Browse();
  SendPicture(desktop, SessionOf(desktop)->MainPage()->mySignature, "image/png", PNGFile(301, 232));
  ASSERT_TRUE(desktop.Click("SaveButton"));
  EXPECT_EQ(desktop.MessageBoxes(),
            std::vector<std::string>{"The picture is larger than the signature pad. It was not saved."});

  // The phone's pad is smaller: 280 x 153.
  TestBrowser& phone = Browse(kIPhoneAgent);
  auto pad = SessionOf(phone)->WebPagePhone()->mySignature;
  ASSERT_TRUE(phone.Click("SaveButton"));
  SendPicture(phone, pad, "image/jpeg", JPEGFile(300, 232));
  EXPECT_EQ(phone.MessageBoxes(),
            std::vector<std::string>{"The picture is larger than the signature pad. It was not saved."});
  SendPicture(phone, pad, "image/jpeg", JPEGFile(280, 153));
  EXPECT_EQ(phone.MessageBoxes().size(), 1u);
  EXPECT_EQ(StoredPictures().size(), 1u);
}

// Bytes that are no whole picture get a text of their own on both pages,
// also when their header is cut short; a whole picture sent next is stored.
TEST_F(StoreLimitsTest, WhatIsNoWholePictureIsNotStoredAndSaysSo) {
  const std::vector<std::string> unreadable{"The picture could not be read. It was not saved."};
  TestBrowser& desktop = Browse();
  auto pad = SessionOf(desktop)->MainPage()->mySignature;
  SendPicture(desktop, pad, "image/png", String::FromBytes(PNGFile(300, 232).Bytes().substr(0, 24)));
  ASSERT_TRUE(desktop.Click("SaveButton"));
  EXPECT_EQ(desktop.MessageBoxes(), unreadable);
  SendPicture(desktop, pad, "image/png", WithTextChunk(PNGFile(1, 1), 300 * 1024));
  ASSERT_TRUE(desktop.Click("SaveButton"));
  EXPECT_EQ(desktop.MessageBoxes().size(), 2u);
  EXPECT_EQ(desktop.MessageBoxes().back(), unreadable[0]);
  SendPicture(desktop, pad, "image/png", PNGFile(300, 232));
  ASSERT_TRUE(desktop.Click("SaveButton"));
  EXPECT_EQ(desktop.MessageBoxes().size(), 2u);
  EXPECT_EQ(StoredPictures().size(), 1u);

  TestBrowser& phone = Browse(kIPhoneAgent);
  auto phonePad = SessionOf(phone)->WebPagePhone()->mySignature;
  ASSERT_TRUE(phone.Click("SaveButton"));
  const String jpeg = JPEGFile(280, 153);
  SendPicture(phone, phonePad, "image/jpeg", String::FromBytes(jpeg.Bytes().substr(0, jpeg.Bytes().size() / 2)));
  EXPECT_EQ(phone.MessageBoxes(), unreadable);
  EXPECT_EQ(StoredPictures().size(), 1u);
  SendPicture(phone, phonePad, "image/jpeg", jpeg);
  EXPECT_EQ(phone.MessageBoxes().size(), 1u);
  auto rows = StoredPictures();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].second, jpeg.Bytes());
}

TEST_F(StoreLimitsTest, PastTheQuotaSaveStoresNothingAndSaysSo) {
  TestBrowser& browser = Browse();
  auto page = SessionOf(browser)->MainPage();
  const String picture = PNGFile(40, 30);
  SendPicture(browser, page->mySignature, "image/png", picture);
  app->StoreQuota = StoreBytes() + static_cast<int64_t>(picture.Bytes().size()) - 1;
  ASSERT_TRUE(browser.Click("SaveButton"));
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"The picture store is full. Nothing was saved."});
  EXPECT_TRUE(StoredPictures().empty());
  app->StoreQuota = StoreBytes() + static_cast<int64_t>(picture.Bytes().size());
  ASSERT_TRUE(browser.Click("SaveButton"));
  EXPECT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_EQ(StoredPictures().size(), 1u);
}

// The store on a disk that fills: the saves it could not take say why and
// count against no bound, so that once there is room the session has its
// ten saves of the minute.
class FullStoreTest : public StoreLimitsTest {
 protected:
  void SetUp() override {
    InkvaleTest::SetUp();
    SetApplicationFolder(disk.Path());
    app = std::make_unique<AppClass>();
    Start();
  }
  void TearDown() override {
    disk.Free();
    InkvaleTest::TearDown();
  }
  kzq::test::FullDisk disk;
};

TEST_F(FullStoreTest, ASaveThatFailsCountsAgainstNoBound) {
  TestBrowser& browser = Browse();
  auto page = SessionOf(browser)->MainPage();
  SendPicture(browser, page->mySignature, "image/png", PNGFile(40, 30));
  ASSERT_TRUE(app->db && app->db->IsConnected());
  disk.Fill();
  int failed = 0;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(browser.Click("SaveButton"));
    if (browser.MessageBoxes().size() > static_cast<size_t>(failed)) ++failed;
  }
  ASSERT_GT(failed, 0);
  for (const std::string& shown : browser.MessageBoxes()) EXPECT_EQ(shown.rfind("Failed to save to DB.", 0), 0u) << shown;
  const size_t storedWhileFull = StoredPictures().size();
  EXPECT_EQ(storedWhileFull, static_cast<size_t>(9 - failed));
  disk.Free();
  const size_t mark = browser.MessageBoxes().size();
  for (size_t i = storedWhileFull; i < static_cast<size_t>(SaveQuota::kPerMinute); ++i) {
    ASSERT_TRUE(browser.Click("SaveButton"));
  }
  EXPECT_EQ(browser.MessageBoxes().size(), mark) << "every save of the ten stored";
  EXPECT_EQ(StoredPictures().size(), static_cast<size_t>(SaveQuota::kPerMinute));
  ASSERT_TRUE(browser.Click("SaveButton"));
  EXPECT_EQ(browser.MessageBoxes().back(),
            "You have saved 10 pictures in the last minute. Please wait a moment, then save again.");
}

TEST(StoreQuotaOptionTest, TheCommandLineSetsTheQuotaOf1GiBByDefault) {
  TempFolder folder("inkvale-quota");
  SetApplicationFolder(folder.Path());
  {
    AppClass app;
    ASSERT_TRUE(app.Start({"--port=0"}));
    EXPECT_EQ(app.StoreQuota, 1LL << 30);
    app.Stop();
  }
  {
    AppClass app;
    ASSERT_TRUE(app.Start({"--port=0", "--storequota=2M"}));
    EXPECT_EQ(app.StoreQuota, 2LL << 20);
    app.Stop();
  }
  SetApplicationFolder("");
}

}  // namespace
}  // namespace kzq::inkvale::test
