// Inkvale in the test's process: the application object with its folder (and
// so its picture store "test.db") in a temporary folder of its own, test
// browsers that open sessions on it, and small real PNG and JPEG files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Inkvale/App.h"
#include "Inkvale/ImagesPage.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"
#include "Inkvale/SignatureControlKZQ.h"
#include "Inkvale/WebPagePhone.h"
#include "Library/Picture.h"
#include "TempFolder.h"
#include "Web/TestBrowser.h"
#include "Web/WebControlWrapper.h"
#include "WebAppTest.h"

namespace kzq::inkvale::test {

using AppClass = class App;
using SessionClass = class Session;
using MainPageClass = class MainPage;
using ImagesPageClass = class ImagesPage;
using Json = nlohmann::json;

inline constexpr const char* kDesktopAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
inline constexpr const char* kIPhoneAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Mobile/15E148 Safari/604.1";

using kzq::test::TempFolder;

// A picture file of the size, one colour.
inline String PictureFile(Picture::Format format, int32_t width = 4, int32_t height = 3) {
  Picture picture(width, height);
  for (size_t i = 0; i < picture.Pixels().size(); i += 4) {
    picture.Pixels()[i] = 200;
    picture.Pixels()[i + 1] = 30;
    picture.Pixels()[i + 2] = 90;
    picture.Pixels()[i + 3] = 255;
  }
  return picture.GetData(format);
}
inline String PNGFile(int32_t width = 4, int32_t height = 3) { return PictureFile(Picture::Format::PNG, width, height); }
inline String JPEGFile(int32_t width = 4, int32_t height = 3) { return PictureFile(Picture::Format::JPEG, width, height); }

inline std::string DataURL(const std::string& type, const String& bytes) {
  return "data:" + type + ";base64," + EncodeBase64(bytes).ToUTF8();
}

// The application, its folder a fresh temporary folder, opened as the
// framework opens it (Open raised, no servers).
class InkvaleTest : public kzq::test::WebAppTest<AppClass, SessionClass> {
 protected:
  InkvaleTest() : WebAppTest("inkvale-test") {}
  void SetUp() override {
    SetApplicationFolder(folder.Path());
    app = std::make_unique<AppClass>();
  }
  void TearDown() override {
    browsers.clear();
    app.reset();
    SetApplicationFolder("");
  }

  // A browser with its session open on the application. Like the browser
// runtime, the test browser reports each custom control that comes on the
// screen, so the pads of its page have had their first show.
  TestBrowser& Browse(const std::string& userAgent = kDesktopAgent) {
    TestBrowser::Options options;
    options.userAgent = userAgent;
    browsers.push_back(std::make_unique<TestBrowser>(*app, options));
    TestBrowser& browser = *browsers.back();
    EXPECT_TRUE(browser.Open());
    return browser;
  }

  // Scripts the browser received from index `from` on.
  static std::vector<std::string> ScriptsFrom(const TestBrowser& browser, size_t from) {
    const auto& all = browser.Scripts();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }

  // Rows of table Pictures: ID and the picture's bytes, in ID order.
  std::vector<std::pair<int64_t, std::string>> StoredPictures() {
    std::vector<std::pair<int64_t, std::string>> rows;
    Ref<RecordSet> rs = app->db->SQLSelect("SELECT ID, PicData FROM Pictures ORDER BY ID");
    if (!rs) return rows;
    for (; !rs->IsEOF(); rs->MoveNext()) {
      rows.emplace_back(rs->Field("ID")->Int64Value(), std::string(rs->Field("PicData")->StringValue().Bytes()));
    }
    return rows;
  }
};

}  // namespace kzq::inkvale::test
