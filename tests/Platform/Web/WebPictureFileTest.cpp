// A WebPicture read from a picture file belongs to no one session: every
// session serves the one object under its own address, and only while it lives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "WebTestSupport.h"
#include "Library/Picture.h"
#include "Web/TestBrowser.h"
#include "Web/WebImageView.h"
#include "Web/WebPicture.h"

namespace kzq::test {
namespace {

class WebPictureFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("kzq-webpicture-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(second.Open());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Ref<FolderItem> Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return New<FolderItem>((dir / name).string());
  }
  static unsigned Status(TestBrowser& browser, const String& url) {
    unsigned status = 0;
    browser.Request("GET", url.ToUTF8(), std::string(), &status);
    return status;
  }

  std::filesystem::path dir;
  TestApp app;
  TestBrowser first{app};
  TestBrowser second{app};
};

TEST_F(WebPictureFileTest, EverySessionServesTheOnePicture) {
  const std::string png(New<Picture>(6, 4)->GetData(Picture::Format::PNG).Bytes());
  Ref<WebPicture> picture;
  // Made inside a session's handler, it still is not that session's alone.
  web::ControlsOf(*SessionOf(first)).Run([&] { picture = New<WebPicture>(Write("logo.png", png)); });
  EXPECT_TRUE(picture->ServedToEverySession());
  EXPECT_FALSE(picture->Session());
  EXPECT_EQ(picture->Filename().ToUTF8(), "logo.png");
  EXPECT_EQ(picture->MIMEType().ToUTF8(), "image/png");
  EXPECT_EQ(picture->Width(), 6);
  EXPECT_EQ(picture->Height(), 4);
  EXPECT_EQ(std::string(picture->Data().Bytes()), png);

  String firstURL = picture->URLIn(first.Session().get());
  String secondURL = picture->URLIn(second.Session().get());
  EXPECT_EQ(firstURL.ToUTF8(),
            "/_kzq/s/" + first.SessionIdentifier() + "/files/" + picture->Token() + "/logo.png");
  EXPECT_EQ(secondURL.ToUTF8(),
            "/_kzq/s/" + second.SessionIdentifier() + "/files/" + picture->Token() + "/logo.png");
  EXPECT_EQ(Status(first, firstURL), 200u);
  EXPECT_EQ(Status(second, secondURL), 200u);
  EXPECT_EQ(first.Request("GET", firstURL.ToUTF8()), png);

  // Image views of both sessions show it.
  for (TestBrowser* browser : {&first, &second}) {
    Ref<WebImageView> view;
    web::ControlsOf(*SessionOf(*browser)).Run([&] {
      view = New<WebImageView>();
      view->SetPicture(picture);
    });
    EXPECT_TRUE(picture->BindToSession(browser->Session().get()));
    EXPECT_EQ(view->Picture().get(), picture.get());
  }

  // Read once: a change on disk does not reach it; once it is gone, its addresses answer nothing.
  Write("logo.png", "changed");
  EXPECT_EQ(std::string(picture->Data().Bytes()), png);
  picture = nullptr;
  EXPECT_EQ(Status(first, firstURL), 404u);
  EXPECT_EQ(Status(second, secondURL), 404u);
}

TEST_F(WebPictureFileTest, FilesThatAreNoPictureAreRefused) {
  EXPECT_THROW(New<WebPicture>(Ref<FolderItem>()), NilObjectException);
  EXPECT_THROW(New<WebPicture>(New<FolderItem>((dir / "missing.png").string())), IOException);
  EXPECT_THROW(New<WebPicture>(Write("notes.png", "plain text")), UnsupportedFormatException);
}

}  // namespace
}  // namespace kzq::test
