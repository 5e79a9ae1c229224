// The bounds of the picture store: a picture's size read from its header,
// what a pad of a size can give, the saves of one session in a minute (three
// hundred presses of "Save to DB" with a large picture leave the store
// small) and of all sessions of an address group, the store's quota and its
// command-line option.
#include "InkvaleTestSupport.h"

#include <random>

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

// The PNG with a text chunk of `bytes` after its header chunk (its CRC not
// computed: only the size matters here).
String WithTextChunk(const String& png, size_t bytes) {
  std::string file(png.Bytes());
  std::string chunk;
  for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((bytes >> shift) & 0xFF);
  chunk += "tEXt" + std::string(bytes, 'c') + std::string(4, '\0');
  file.insert(33, chunk);  // signature 8, IHDR 25
  return String::FromBytes(file);
}

TEST(PictureDimensionsTest, TheHeaderGivesWidthAndHeight) {
  struct Case {
    std::string bytes;
    bool read;
    int32_t width, height;
  };
  const std::string png(PNGFile(300, 232).Bytes()), jpeg(JPEGFile(17, 9).Bytes());
  const Case cases[] = {
      {png, true, 300, 232},
      {jpeg, true, 17, 9},
      {std::string(JPEGFile(640, 1).Bytes()), true, 640, 1},
      {png.substr(0, 23), false, 0, 0},    // cut inside IHDR
      {jpeg.substr(0, 20), false, 0, 0},   // cut before the frame header
      {"GIF89a..........", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t width = 0, height = 0;
    EXPECT_EQ(PictureDimensions(c.bytes, width, height), c.read) << c.bytes.size();
    if (!c.read) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(PictureDimensionsTest, APadTakesNoLargerPictureThanItsOwn) {
  struct Case {
    const char* what;
    String bytes;
    bool fits;
  };
  const String noise = NoisePNG(300, 232);
  const Case cases[] = {
      {"the pad's size, as noisy as a PNG gets", noise, true},
      {"a smaller JPEG", JPEGFile(280, 153), true},
      {"one pixel wider", PNGFile(301, 232), false},
      {"one pixel higher", JPEGFile(300, 233), false},
      {"the pad's size with a large text chunk", WithTextChunk(PNGFile(300, 232), 400 * 1024), false},
      {"the pad's size with a small text chunk", WithTextChunk(PNGFile(300, 232), 1024), true},
      {"no picture", String("not a picture at all"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(FitsPad(c.bytes, 300, 232), c.fits) << c.what;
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
