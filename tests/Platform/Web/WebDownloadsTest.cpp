// Downloads and pictures: the headers a file is served with (over real HTTP
// on loopback), its life and its confinement to its session, MIME types by
// name and by content, folder items opened as files, and the image view.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "HeapInUse.h"
#include "Library/EventLoop.h"
#include "Library/Picture.h"
#include "Library/RuntimeExceptions.h"
#include "Web/Protocol.h"
#include "Web/WebFile.h"
#include "Web/WebImageView.h"
#include "Web/WebPicture.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Holds each byte value once, zero and line breaks included, so contents that are cut at a zero or
// converted as text on their way do not compare equal.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

// Encodes a new, undrawn picture. Several tests compare served bytes with a second call, so the
// same size has to give the same bytes each time.
std::string PNGBytes(int32_t width, int32_t height) {
  return std::string(New<Picture>(width, height)->GetData(Picture::Format::PNG).Bytes());
}

std::string JPEGBytes(int32_t width, int32_t height) {
  return std::string(New<Picture>(width, height)->GetData(Picture::Format::JPEG).Bytes());
}

// ---- names, types and headers --------------------------------------------

TEST(WebFileHeaders, ContentDispositionEncodesTheName) {
  struct Case {
    std::string name;
    bool attachment;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", true, "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf"},
      {"my file.txt", false, "inline; filename=\"my file.txt\"; filename*=UTF-8''my%20file.txt"},
      {"say \"hi\".txt", true, "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"},
      {"a\\b%c;d.txt", true, "attachment; filename=\"a_b_c;d.txt\"; filename*=UTF-8''a%5Cb%25c%3Bd.txt"},
      {"R\xC3\xA9sum\xC3\xA9.doc", true, "attachment; filename=\"R_sum_.doc\"; filename*=UTF-8''R%C3%A9sum%C3%A9.doc"},
      {"\xF0\x9F\x98\x80.png", true, "attachment; filename=\"_.png\"; filename*=UTF-8''%F0%9F%98%80.png"},
      {"x\r\nSet-Cookie: a=b", true,
       "attachment; filename=\"x__Set-Cookie: a=b\"; filename*=UTF-8''x__Set-Cookie%3A%20a%3Db"},
      {"tab\there\x7F\xC2\x85.txt", true, "attachment; filename=\"tab_here__.txt\"; filename*=UTF-8''tab_here__.txt"},
      {"\xFF\xFE" "ab", true, "attachment; filename=\"__ab\"; filename*=UTF-8''__ab"},
      {"", true, "attachment"},
      {"", false, "inline"},
  };
  for (const Case& c : cases) {
    std::string value = WebFile::ContentDisposition(String::FromBytes(c.name), c.attachment);
    EXPECT_EQ(value, c.expected) << c.name;
    // Each byte must be printable ASCII. A carriage return or line feed from a name would
    // otherwise end the header and start another one.
    for (unsigned char ch : value) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "raw byte " << int(ch) << " for " << c.name;
    }
    if (!c.name.empty()) {
      // The two quotes are those around the first form of the name. A third, coming from the name
      // itself, would end the quoted text early.
      EXPECT_EQ(std::count(value.begin(), value.end(), '"'), 2) << c.name;
    }
  }
}

TEST(WebFileHeaders, OnlyWellFormedMIMETypesReachTheHeader) {
  // Surrounding blanks are trimmed and a parameter is kept. A type is replaced as a whole, not
  // repaired, when it has a line break, lacks the slash or either side of it, or contains a blank
  // or a non-ASCII character.
  const std::pair<std::string, std::string> cases[] = {
      {"text/plain", "text/plain"},
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
      {" image/png ", "image/png"},
      {"application/vnd.ms-excel", "application/vnd.ms-excel"},
      {"text/html\r\nX-Evil: 1", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"nonsense", "application/octet-stream"},
      {"/plain", "application/octet-stream"},
      {"text/", "application/octet-stream"},
      {"te xt/plain", "application/octet-stream"},
      {"t\xC3\xA4xt/plain", "application/octet-stream"},
  };
  for (const auto& [type, expected] : cases) EXPECT_EQ(WebFile::HeaderMIMEType(String(type)), expected) << type;
}

TEST(WebFileHeaders, MIMETypeFromTheNamesExtension) {
  // Letter case is ignored and just the last extension counts, so "archive.tar.gz" is gzip. Names
  // with an unknown extension, none, or nothing after the dot fall back to
  // application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"result.txt", "text/plain"},      {"PHOTO.JPG", "image/jpeg"},       {"page.Html", "text/html"},
      {"logo.png", "image/png"},         {"archive.tar.gz", "application/gzip"}, {"report.pdf", "application/pdf"},
      {"database.rsd", "application/octet-stream"}, {".profile", "application/octet-stream"},
      {"README", "application/octet-stream"},       {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(WebFile::MIMETypeForName(name).ToUTF8(), type) << name;
}

TEST(WebPictureData, MIMETypeFromTheBytes) {
  // Some entries give their length because a plain literal ends at its first zero byte: the Exif
  // one is 4 + 2 + 4 = 10 bytes. The GIF literals do end there, and their signature is still
  // enough. Seven of the eight PNG signature bytes, or two bytes of a JPEG, are not.
  const std::pair<std::string, const char*> cases[] = {
      {PNGBytes(3, 2), "image/png"},
      {JPEGBytes(3, 2), "image/jpeg"},  // JFIF
      {std::string("\xFF\xD8\xFF\xE1\x00\x10" "Exif", 10), "image/jpeg"},
      {"GIF87a\x01\x00\x01\x00", "image/gif"},
      {"GIF89a\x01\x00\x01\x00", "image/gif"},
      {"GIF88a\x01\x00\x01\x00", "application/octet-stream"},
      {std::string("\x89PNG\r\n\x1a", 7), "application/octet-stream"},
      {"\xFF\xD8", "application/octet-stream"},
      {"BM\x36\x00\x00\x00", "application/octet-stream"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(WebPicture::MIMETypeOfData(bytes).ToUTF8(), type);
}

TEST(WebPictureData, SizeFromTheHeader) {
  int32_t w = 0, h = 0;
  ASSERT_TRUE(WebPicture::SizeOfData(PNGBytes(37, 19), w, h));
  EXPECT_EQ(w, 37);
  EXPECT_EQ(h, 19);
  ASSERT_TRUE(WebPicture::SizeOfData(JPEGBytes(41, 23), w, h));
  EXPECT_EQ(w, 41);
  EXPECT_EQ(h, 23);
  // A GIF stores its size after the six signature bytes, low byte first: 2c 01 is 0x012c = 300 and
  // c8 00 is 200. These ten bytes are all that is needed.
  ASSERT_TRUE(WebPicture::SizeOfData(std::string("GIF89a\x2c\x01\xc8\x00", 10), w, h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);

  // Headers that do not tell: cut short, a JPEG without a frame header, a
  // segment length running past the end.
  EXPECT_FALSE(WebPicture::SizeOfData(PNGBytes(5, 5).substr(0, 20), w, h));
  EXPECT_FALSE(WebPicture::SizeOfData(std::string("\xFF\xD8\xFF\xD9", 4), w, h));
  // The segment claims 0xFFFF = 65,535 bytes while a single one follows. Skipping ahead by that
  // length without a check would read outside the data.
  EXPECT_FALSE(WebPicture::SizeOfData(std::string("\xFF\xD8\xFF\xE0\xFF\xFF\x00", 7), w, h));
  // The frame header that would hold the size has begun, with a length of 0x0011 = 17, but the
  // data stop after the first byte of its contents, before height and width.
  EXPECT_FALSE(WebPicture::SizeOfData(std::string("\xFF\xD8\xFF\xC0\x00\x11\x08", 7), w, h));
  EXPECT_FALSE(WebPicture::SizeOfData("GIF89a", w, h));
}

TEST(WebPictureData, MadeFromBytesOrFromAPicture) {
  // Type and size are read from the bytes; the name is merely stored. The data come back byte for
  // byte, without being encoded again.
  auto png = New<WebPicture>(String::FromBytes(PNGBytes(12, 7)), "signature.png");
  EXPECT_EQ(png->MIMEType().ToUTF8(), "image/png");
  EXPECT_EQ(png->Filename().ToUTF8(), "signature.png");
  EXPECT_EQ(png->Width(), 12);
  EXPECT_EQ(png->Height(), 7);
  EXPECT_FALSE(png->ForceDownload());
  EXPECT_EQ(std::string(png->Data().Bytes()), PNGBytes(12, 7));

  auto jpeg = New<WebPicture>(MemoryBlock::FromString(String::FromBytes(JPEGBytes(8, 9))), "signature.jpg");
  EXPECT_EQ(jpeg->MIMEType().ToUTF8(), "image/jpeg");
  EXPECT_EQ(jpeg->Width(), 8);

  // A Picture has no bytes of its own to pass on, so it is encoded, as PNG unless another type is
  // given. Decoding the result shows that it is a real image of the same width.
  auto drawn = New<WebPicture>(New<Picture>(16, 4));
  EXPECT_EQ(drawn->MIMEType().ToUTF8(), "image/png");
  EXPECT_EQ(drawn->Filename().ToUTF8(), "Untitled");
  Ref<Picture> decoded = Picture::FromData(drawn->Data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Width(), 16);
  EXPECT_EQ(New<WebPicture>(New<Picture>(5, 5), "image/jpeg")->MIMEType().ToUTF8(), "image/jpeg");

  // Unknown contents, no contents and a type that cannot be encoded raise the same exception. A
  // nil picture raises NilObjectException instead.
  EXPECT_THROW(New<WebPicture>(String("not a picture"), "x.png"), UnsupportedFormatException);
  EXPECT_THROW(New<WebPicture>(String(), "empty.png"), UnsupportedFormatException);
  EXPECT_THROW(New<WebPicture>(New<Picture>(5, 5), "image/bmp"), UnsupportedFormatException);
  EXPECT_THROW(New<WebPicture>(Ref<Picture>()), NilObjectException);
}

// ---- files of folder items --------------------------------------------------

class WebFileOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name are part of the folder, so runs side by side do not touch
    // each other's files.
    dir = std::filesystem::temp_directory_path() /
          ("kzq-webfile-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path is returned. Writing to an existing name empties that file and refills
    // it, so it stays the same file on disk.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }
  std::filesystem::path dir;
};

TEST_F(WebFileOpenTest, ReadsTheItemUnderItsName) {
  std::string bytes = AllBytes() + AllBytes();
  auto file = WebFile::Open(New<FolderItem>(Write("Report 2024.pdf", bytes)));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Filename().ToUTF8(), "Report 2024.pdf");
  EXPECT_EQ(file->MIMEType().ToUTF8(), "application/pdf");
  EXPECT_EQ(std::string(file->Data().Bytes()), bytes);
  // AllBytes() twice gives 2 * 256 = 512 bytes.
  EXPECT_EQ(file->Length(), 512);
  EXPECT_FALSE(file->ForceDownload());

  // Read now: later changes on disk do not reach it.
  Write("Report 2024.pdf", "changed");
  EXPECT_EQ(std::string(file->Data().Bytes()), bytes);
  // An empty file can be opened too. Its type comes from the name alone, so the missing contents
  // make no difference.
  EXPECT_EQ(WebFile::Open(New<FolderItem>(Write("database.rsd", "")))->MIMEType().ToUTF8(), "application/octet-stream");
}

TEST_F(WebFileOpenTest, WithoutInMemoryTheItemIsReadWhenNeeded) {
  // With false as second argument the WebFile keeps the item and not its bytes, so Data and Length
  // follow what is on disk at each call.
  auto file = WebFile::Open(New<FolderItem>(Write("live.txt", "first")), false);
  EXPECT_EQ(std::string(file->Data().Bytes()), "first");
  Write("live.txt", "second version");
  EXPECT_EQ(std::string(file->Data().Bytes()), "second version");
  EXPECT_EQ(file->Length(), 14);
  // Own contents take the place of the item. The file on disk is no longer looked at, which is why
  // removing it does not matter.
  file->SetData("own bytes");
  std::filesystem::remove(dir / "live.txt");
  EXPECT_EQ(std::string(file->Data().Bytes()), "own bytes");
}

TEST_F(WebFileOpenTest, NilMissingAndFoldersAreRefused) {
  EXPECT_THROW(WebFile::Open(nullptr), NilObjectException);
  // A missing item or a folder fails in Open itself, so the caller learns of it there and not when
  // the contents are first read.
  EXPECT_THROW(WebFile::Open(New<FolderItem>((dir / "missing.txt").string())), IOException);
  EXPECT_THROW(WebFile::Open(New<FolderItem>(dir.string())), IOException);
}

// ---- files of sessions (in-process browser) --------------------------------

class WebFileSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(browser.Open()); }
  Ref<TestSession> Session() { return SessionOf(browser); }
  // Runs code as a handler of the browser's session.
  void InSession(const std::function<void()>& code) { web::ControlsOf(*Session()).Run(code); }
  unsigned Status(const std::string& url) {
    unsigned status = 0;
    browser.Request("GET", url, std::string(), &status);
    return status;
  }

  TestApp app;
  TestBrowser browser{app};
};

TEST_F(WebFileSessionTest, ANewFileAndItsURL) {
  Ref<WebFile> file, named;
  InSession([&] {
    file = New<WebFile>();
    named = New<WebFile>();
    // Contains a blank, a slash, a non-ASCII letter and a question mark. Unencoded, the slash
    // would split the path and the question mark would start a query.
    named->SetFilename(String::FromBytes("a b/\xC3\xBC?.txt"));
  });
  EXPECT_EQ(file->Filename().ToUTF8(), "Untitled");
  EXPECT_EQ(file->MIMEType().ToUTF8(), "application/octet-stream");
  EXPECT_FALSE(file->ForceDownload());
  EXPECT_EQ(file->Length(), 0);
  EXPECT_TRUE(file->Session() == Session());

  // The token is 43 characters of letters, digits, hyphen and underscore, which need no encoding
  // in an address.
  std::regex shape("/_kzq/s/" + browser.SessionIdentifier() + "/files/([A-Za-z0-9_-]{43})/Untitled");
  std::smatch m;
  std::string url = file->URL().ToUTF8();
  ASSERT_TRUE(std::regex_match(url, m, shape)) << url;
  EXPECT_EQ(m[1].str(), file->Token());
  // The name is one path segment, percent-encoded.
  EXPECT_EQ(named->URL().ToUTF8(), "/_kzq/s/" + browser.SessionIdentifier() + "/files/" + named->Token() +
                                       "/a%20b%2F%C3%BC%3F.txt");
  EXPECT_EQ(Status(url), 200u);
}

TEST_F(WebFileSessionTest, TokensAreUnguessable) {
  std::set<std::string> tokens;
  std::vector<Ref<WebFile>> files;
  // All 500 files stay alive in the vector, so their tokens have to differ among files that exist
  // at the same time.
  InSession([&] {
    for (int i = 0; i < 500; ++i) files.push_back(New<WebFile>());
  });
  for (const auto& file : files) {
    // Each character carries 6 bits: 43 of them hold 258, the smallest number of characters with
    // room for 256 bits, as 42 hold just 252.
    EXPECT_EQ(file->Token().size(), 43u);  // 256 random bits
    tokens.insert(file->Token());
  }
  EXPECT_EQ(tokens.size(), files.size());
  // Any other token of the right form answers nothing.
  std::string forged = files[0]->URL().ToUTF8();
  // Seven is the length of "/files/", so this is the token's first character. Switching between A
  // and B changes it for sure and keeps the token well formed, so that the 404 comes from the
  // lookup and not from the form.
  forged[forged.find("/files/") + 7] = forged[forged.find("/files/") + 7] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Status(forged), 404u);
}

TEST_F(WebFileSessionTest, AFileMadeOutsideASessionJoinsTheFirstThatAsks) {
  auto file = New<WebFile>();
  // Without a current session there is no address to give. Asking does not bind the file either,
  // as the empty Session() shows.
  EXPECT_EQ(file->URL().ToUTF8(), "");
  EXPECT_FALSE(file->Session());
  String url;
  // The first request from within a session binds the file to it. From then on the URL carries
  // that session's identifier.
  InSession([&] { url = file->URL(); });
  EXPECT_NE(url.ToUTF8().find(browser.SessionIdentifier()), std::string::npos);
  EXPECT_TRUE(file->Session() == Session());
  // Another session gets no URL of it, and its own address does not serve it.
  TestBrowser other(app);
  ASSERT_TRUE(other.Open());
  // The binding does not move: for the other session the URL is empty and BindToSession returns
  // false, while the first session's address goes on working below.
  EXPECT_EQ(file->URLIn(other.Session().get()).ToUTF8(), "");
  EXPECT_FALSE(file->BindToSession(other.Session().get()));
  unsigned status = 0;
  other.Request("GET", "/_kzq/s/" + other.SessionIdentifier() + "/files/" + file->Token() + "/Untitled", "", &status);
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(Status(url.ToUTF8()), 200u);
}

TEST_F(WebFileSessionTest, ShowURLStartsTheDownloadInTheSameWindow) {
  Ref<WebFile> download;
  WebPage* page = Session()->Main().get();
  Session()->Main()->Button->SetActionHandler([&download, page](WebButton&) {
    // The reference lives outside the handler because a file is served only as long as something
    // holds it. With a local one, the request further down would find nothing.
    download = New<WebFile>();
    download->SetData("a\tb\nc\td");
    download->SetFilename("result.txt");
    download->SetMIMEType("text/plain");
    download->SetForceDownload(true);
    page->ShowURL(download->URL(), false);
  });
  ASSERT_TRUE(browser.Click("Button"));
  ASSERT_TRUE(download);
  EXPECT_EQ(browser.NavigatedTo(), download->URL().ToUTF8());
  // Saved without the page navigating away.
  EXPECT_EQ(browser.Downloads(), std::vector<std::string>{download->URL().ToUTF8()});
  unsigned status = 0;
  // The test browser records the download but the bytes are asked for here, at the address it was
  // given.
  EXPECT_EQ(browser.Request("GET", browser.NavigatedTo(), "", &status), "a\tb\nc\td");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
}

// Only a live file of the session served as an attachment is saved in
// place; a file shown inline, one that is gone, another address or a new
// window are navigated to as before.
TEST_F(WebFileSessionTest, ShowURLNavigatesToWhatIsNoAttachment) {
  Ref<WebFile> inlineFile, gone;
  WebPage* page = Session()->Main().get();
  std::string goneURL;
  Session()->Main()->Button->SetActionHandler([&](WebButton&) {
    inlineFile = New<WebFile>();
    inlineFile->SetFilename("shown.txt");
    gone = New<WebFile>();
    gone->SetForceDownload(true);
    // The address is read while the file exists, then its last reference is dropped. What remains
    // is a well-formed address of this session with nothing behind it.
    goneURL = gone->URL().ToUTF8();
    gone = nullptr;
    // Alive and an attachment when ShowURL is called, so the new window is the one thing that
    // keeps it from being saved in place.
    Ref<WebFile> attachment = New<WebFile>();
    attachment->SetForceDownload(true);
    page->ShowURL(inlineFile->URL(), false);
    page->ShowURL(String(goneURL), false);
    page->ShowURL(attachment->URL(), true);
    page->ShowURL("/elsewhere", false);
  });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_TRUE(browser.Downloads().empty());
  std::vector<std::string> urls;
  // Picks the navigations out of all operations sent to the browser, in order. Four are expected,
  // one for each ShowURL call, since none may turn into a download.
  for (const auto& op : browser.Operations()) {
    if (op.value("op", "") == "url") urls.push_back(op["url"].get<std::string>());
  }
  ASSERT_EQ(urls.size(), 4u);
  EXPECT_EQ(urls[0], inlineFile->URL().ToUTF8());
  EXPECT_EQ(urls[1], goneURL);
  EXPECT_EQ(browser.NavigatedTo(), "/elsewhere");
}

TEST_F(WebFileSessionTest, TheImageViewShowsItsPictureFromItsSession) {
  Ref<WebImageView> view;
  InSession([&] {
    view = Session()->Main()->AddControl(New<WebImageView>());
    view->SetName("ImageView1");
  });
  browser.Pump();
  const TestBrowser::Element* element = browser.Find("ImageView1");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->kind, "imageview");
  // A view without picture or address still sends its properties: an empty source, no protection
  // and alignment 0.
  EXPECT_EQ(element->props["src"], "");
  EXPECT_EQ(element->props["protect"], false);
  EXPECT_EQ(element->props["alignH"], 0);

  Ref<WebPicture> first;
  InSession([&] {
    first = New<WebPicture>(String::FromBytes(PNGBytes(20, 10)), "test.png");
    // All four changes are made before the browser is pumped, and the checks below look at their
    // combined result.
    view->SetPicture(first);
    view->SetProtectImage(true);
    view->SetAlignHorizontal(WebImageView::AlignRight);
    view->SetAlignVertical(WebImageView::AlignTop);
  });
  browser.Pump();
  std::string firstURL = first->URL().ToUTF8();
  EXPECT_EQ(browser.Find("ImageView1")->props["src"], firstURL);
  EXPECT_EQ(browser.Find("ImageView1")->props["protect"], true);
  EXPECT_EQ(browser.Find("ImageView1")->props["alignH"], 3);
  EXPECT_EQ(browser.Find("ImageView1")->props["alignV"], 1);
  EXPECT_EQ(browser.Request("GET", firstURL), PNGBytes(20, 10));

  // A new picture replaces it; the view held the last reference to the first.
  first = nullptr;
  // The view takes over the new picture and lets go of the old one. As the test has dropped its
  // own reference, the old file ends here and its address answers 404.
  InSession([&] { view->SetPicture(New<WebPicture>(String::FromBytes(JPEGBytes(6, 6)), "test.jpg")); });
  browser.Pump();
  std::string second = browser.Find("ImageView1")->props["src"];
  EXPECT_NE(second, firstURL);
  EXPECT_EQ(Status(firstURL), 404u);
  EXPECT_EQ(browser.Request("GET", second), JPEGBytes(6, 6));

  // A Picture is shown as PNG; nil shows nothing.
  InSession([&] { view->SetPicture(New<Picture>(4, 4)); });
  browser.Pump();
  // The view wraps the plain Picture in a WebPicture, and it is this object that has a type and an
  // address.
  ASSERT_TRUE(view->Picture());
  EXPECT_EQ(view->Picture()->MIMEType().ToUTF8(), "image/png");
  EXPECT_EQ(browser.Find("ImageView1")->props["src"], view->Picture()->URL().ToUTF8());
  InSession([&] { view->SetPicture(nullptr); });
  browser.Pump();
  EXPECT_FALSE(view->Picture());
  EXPECT_EQ(browser.Find("ImageView1")->props["src"], "");
}

TEST_F(WebFileSessionTest, TheImageViewShowsAnImageAddressWithoutPicture) {
  Ref<WebImageView> view;
  InSession([&] {
    view = Session()->Main()->AddControl(New<WebImageView>());
    view->SetName("ImageView1");
  });
  // Pumps first, so that the value read is the one the browser has after the latest change.
  auto src = [&] {
    browser.Pump();
    return browser.Find("ImageView1")->props["src"].get<std::string>();
  };
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.org/logo.png", "https://example.org/logo.png"},
      {"/images/logo.png", "/images/logo.png"},
      {"data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="},
      {"javascript:alert(1)", ""},
      {"data:text/html,<script>1</script>", ""},
  };
  // Web addresses, paths and image data are passed on. A script address or data of another type is
  // shown as an empty source, though URL() still returns the text as it was set.
  for (const auto& [url, shown] : cases) {
    InSession([&] { view->SetURL(url); });
    EXPECT_EQ(src(), shown) << url;
    EXPECT_EQ(view->URL().ToUTF8(), url);
  }
  // A picture takes precedence; removing it shows the address again.
  auto shared = New<WebPicture>(String::FromBytes(PNGBytes(2, 2)), "shared.png");  // made outside any session
  // The address is set first and stays stored behind the picture. The picture belongs to no
  // session yet and joins the view's once it is shown there.
  InSession([&] {
    view->SetURL("https://example.org/logo.png");
    view->SetPicture(shared);
  });
  EXPECT_EQ(src(), shared->URL().ToUTF8());
  EXPECT_TRUE(shared->Session() == Session());
  InSession([&] { view->SetPicture(nullptr); });
  EXPECT_EQ(src(), "https://example.org/logo.png");
}

// ---- serving over HTTP -------------------------------------------------------

struct Reply {
  unsigned status = 0;
  http::response<http::string_body> response;
  // A header that is not in the answer reads as an empty string, so comparing with "" checks that
  // it was not sent.
  std::string Header(const char* name) const { return std::string(response[name]); }
};

// Opens a connection of its own for each request and blocks until the answer is complete. The
// fixture therefore calls it through WithClient and not directly from a test's body.
Reply Fetch(uint16_t port, http::verb method, const std::string& target) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request{method, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
  request.prepare_payload();
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A body of more than 16 MiB makes the read fail. The test with the 2 GiB file uses a client of
  // its own for that reason among others.
  parser.body_limit(16 * 1024 * 1024);
  // The answer to a HEAD names a length but has no body. Without this the parser would wait for
  // bytes that do not come.
  if (method == http::verb::head) parser.skip(true);
  http::read(stream, buffer, parser);
  Reply reply;
  reply.response = parser.release();
  reply.status = reply.response.result_int();
  return reply;
}

class WebDownloadsHttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.BindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the actual number can be read only after the
    // start.
    ASSERT_TRUE(app.Start({"--port=0"}));
    port = static_cast<uint16_t>(app.Port());
  }
  void TearDown() override { app.Quit(); }

  // A new session, as a browser's load of the application page makes it.
  Ref<WebSession> NewSession() {
    Reply page;
    // Loading the start page creates the session. Its identifier is in the JSON that the page
    // carries in its boot script element, between the opening tag searched for here and the next
    // closing one.
    WithClient([&] { page = Fetch(port, http::verb::get, "/"); });
    const std::string start = "<script type=\"application/json\" id=\"kzq-boot\">";
    std::string body = page.response.body();
    size_t at = body.find(start) + start.size();
    auto boot = web::ParseJson(body.substr(at, body.find("</script>", at) - at));
    return app.SessionWithIdentifier(String((*boot)["session"].get<std::string>()));
  }

  Reply Get(const String& url, http::verb method = http::verb::get) {
    Reply reply;
    WithClient([&] { reply = Fetch(port, method, url.ToUTF8()); });
    return reply;
  }

  Ref<WebFile> MakeFile(const Ref<WebSession>& session, const std::string& bytes, const std::string& name,
                        const char* type, bool force) {
    Ref<WebFile> file;
    // Made inside the session's Run, which binds the file to that session. The reference returned
    // is the one that keeps it alive: a caller that drops it ends the file and its address.
    web::ControlsOf(*session).Run([&] {
      file = New<WebFile>();
      file->SetData(String::FromBytes(bytes));
      file->SetFilename(String::FromBytes(name));
      file->SetMIMEType(type);
      file->SetForceDownload(force);
    });
    return file;
  }

  TestApp app;
  uint16_t port = 0;
};

TEST_F(WebDownloadsHttpTest, AForcedDownloadsHeadersAndBytes) {
  auto session = NewSession();
  ASSERT_TRUE(session);
  std::string bytes = AllBytes() + std::string(70000, 'x') + AllBytes();
  // The literal is split after \x9C because a hex escape takes as many hex digits as follow, and
  // "be" of the next word would be read as part of it.
  auto file = MakeFile(session, bytes, "Q1 \"final\" \xC3\x9C" "bersicht\r\n.bin", "application/x-report", true);
  Reply reply = Get(file->URL());
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.response.body(), bytes);
  EXPECT_EQ(reply.Header("Content-Type"), "application/x-report");
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.Header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.Header("Content-Disposition"),
            "attachment; filename=\"Q1 _final_ _bersicht__.bin\"; "
            "filename*=UTF-8''Q1%20%22final%22%20%C3%9Cbersicht__.bin");
  // A forced download carries no sandbox policy; the next test shows the same type of HTML with
  // and without one.
  EXPECT_EQ(reply.Header("Content-Security-Policy"), "");

  Reply head = Get(file->URL(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.Header("Content-Disposition"), reply.Header("Content-Disposition"));
  // The length of the body a GET gives, without the body.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(reply.response.body().size()));
  EXPECT_EQ(head.response.body(), "");
}

TEST_F(WebDownloadsHttpTest, ShownInPlaceAndTypesOfEveryKind) {
  auto session = NewSession();
  struct Case {
    const char* type;
    bool force;
    const char* contentType;
    const char* disposition;
    const char* policy;
  };
  // HTML and SVG can contain scripts, so shown in place they get the sandbox policy, while the
  // same HTML as an attachment does not. A type with a line break in it falls back to
  // application/octet-stream and then needs no policy.
  const Case cases[] = {
      {"text/plain", false, "text/plain", "inline", ""},
      {"image/png", false, "image/png", "inline", ""},
      {"text/html", false, "text/html", "inline", "sandbox"},
      {"image/svg+xml", false, "image/svg+xml", "inline", "sandbox"},
      {"text/html", true, "text/html", "attachment", ""},
      {"text/html\r\nSet-Cookie: x=1", false, "application/octet-stream", "inline", ""},
  };
  for (const Case& c : cases) {
    auto file = MakeFile(session, "<b>x</b>", "page.html", c.type, c.force);
    Reply reply = Get(file->URL());
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.Header("Content-Type"), c.contentType) << c.type;
    EXPECT_EQ(reply.Header("Content-Disposition"),
              std::string(c.disposition) + "; filename=\"page.html\"; filename*=UTF-8''page.html");
    EXPECT_EQ(reply.Header("Content-Security-Policy"), c.policy) << c.type;
    // The text behind the line break in the last case must not come out as a header of its own.
    EXPECT_EQ(reply.Header("Set-Cookie"), "");
    EXPECT_EQ(reply.Header("X-Content-Type-Options"), "nosniff");
  }
  // A picture is served with the type of its bytes.
  Ref<WebPicture> picture;
  web::ControlsOf(*session).Run([&] { picture = New<WebPicture>(String::FromBytes(JPEGBytes(3, 3)), "test.jpg"); });
  EXPECT_EQ(Get(picture->URL()).Header("Content-Type"), "image/jpeg");
}

TEST_F(WebDownloadsHttpTest, ServedOnlyWhileTheFileLivesAndOnlyToItsSession) {
  auto session = NewSession();
  auto other = NewSession();
  ASSERT_TRUE(session && other && session != other);
  auto file = MakeFile(session, "secret", "a.txt", "text/plain", true);
  String url = file->URL();
  std::string token = file->Token();
  EXPECT_EQ(Get(url).status, 200u);

  // The token under another session's address, another token, a post.
  EXPECT_EQ(Get("/_kzq/s/" + other->Identifier() + "/files/" + token + "/a.txt").status, 404u);
  // Forty-three letters have the form of a token but belong to no file. The line after it leaves
  // the token out altogether, and both give the same 404.
  EXPECT_EQ(Get("/_kzq/s/" + session->Identifier() + "/files/" + std::string(43, 'A') + "/a.txt").status, 404u);
  EXPECT_EQ(Get("/_kzq/s/" + session->Identifier() + "/files/").status, 404u);
  EXPECT_EQ(Get(url, http::verb::post).status, 405u);

  // Another reference keeps it; the last one going ends it.
  Ref<WebFile> kept = file;
  // Two references point to one file. Dropping the first changes nothing, and the address ends at
  // the moment the second goes.
  file = nullptr;
  EXPECT_EQ(Get(url).status, 200u);
  kept = nullptr;
  EXPECT_EQ(Get(url).status, 404u);

  // A file of a session that has quit is gone with the session's address.
  auto late = MakeFile(other, "later", "b.txt", "text/plain", true);
  String lateURL = late->URL();
  EXPECT_EQ(Get(lateURL).status, 200u);
  other->Quit();
  EXPECT_EQ(Get(lateURL).status, 404u);
  // The test still holds the object, but with its session gone there is no address left for it to
  // give.
  EXPECT_EQ(late->URL().ToUTF8(), "");
}

TEST_F(WebDownloadsHttpTest, AFileReadWhenServedFollowsTheDisk) {
  auto dir = std::filesystem::temp_directory_path() / ("kzq-webfile-http-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "log.txt").string();
  std::ofstream(path, std::ios::binary) << "one";
  auto session = NewSession();
  Ref<WebFile> file;
  web::ControlsOf(*session).Run([&] { file = WebFile::Open(New<FolderItem>(path), false); });
  ASSERT_TRUE(file);
  EXPECT_EQ(Get(file->URL()).response.body(), "one");
  // The same file is emptied and written again, so it is still the one that was opened. The answer
  // has the new contents and length.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "one two";
  Reply reply = Get(file->URL());
  EXPECT_EQ(reply.response.body(), "one two");
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain");
  std::filesystem::remove_all(dir);
  // The WebFile is alive and its address valid, but nothing is left on disk to read. The client
  // gets a 404 and not an empty file.
  EXPECT_EQ(Get(file->URL()).status, 404u);
}

TEST_F(WebDownloadsHttpTest, AFileFromDiskServesOnlyTheFileThatWasOpened) {
  auto dir = std::filesystem::temp_directory_path() / ("kzq-webfile-same-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "report.txt").string();
  std::ofstream(path, std::ios::binary) << "checked";
  std::ofstream((dir / "elsewhere.txt").string(), std::ios::binary) << "not checked";
  auto session = NewSession();
  Ref<WebFile> file;
  web::ControlsOf(*session).Run([&] { file = WebFile::Open(New<FolderItem>(path), false); });
  ASSERT_TRUE(file && file->ServedFromDisk());
  Reply head = Get(file->URL(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  // "checked" is 7 bytes long. The length is found without sending any of them.
  EXPECT_EQ(head.Header("Content-Length"), "7");
  EXPECT_EQ(head.response.body(), "");
  EXPECT_EQ(Get(file->URL()).response.body(), "checked");

  // Another file moved over it, or a link put in its place, is not served.
  std::ofstream((dir / "new.txt").string(), std::ios::binary) << "checked";
  std::filesystem::rename(dir / "new.txt", path);
  EXPECT_EQ(Get(file->URL()).status, 404u);
  EXPECT_THROW(file->Data(), IOException);
  // Opening again accepts the file now at the path. The refusal before belonged to the old
  // WebFile, not to the path.
  web::ControlsOf(*session).Run([&] { file = WebFile::Open(New<FolderItem>(path), false); });
  EXPECT_EQ(Get(file->URL()).response.body(), "checked");
  std::filesystem::remove(path);
  // The link leads to an existing, readable file. Serving it would hand out contents that were not
  // the ones opened.
  std::filesystem::create_symlink(dir / "elsewhere.txt", path);
  EXPECT_EQ(Get(file->URL()).status, 404u);
  std::filesystem::remove_all(dir);
}

// A file of the WebFile's own: its name goes as its first GET is answered
// (the answer whole all the same), when the WebFile goes unfetched, and when
// other contents replace it; a HEAD leaves it, and so does a file that took
// its place meanwhile.
TEST_F(WebDownloadsHttpTest, ATemporaryFileGoesAsItsDownloadStarts) {
  auto dir = std::filesystem::temp_directory_path() / ("kzq-webfile-temporary-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "copy").string();
  // A little over 3 MiB, 3,145,735 bytes, so that the name on disk can go while much of the answer
  // is still to be sent.
  const std::string bytes(3 * 1024 * 1024 + 7, 'c');
  auto session = NewSession();
  // Writes the file and hands it over: true as second argument of ServeFromDisk makes it the
  // WebFile's own, to be removed by it. The download is named "database.rsd" although the file on
  // disk is called "copy".
  auto temporary = [&](const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    Ref<WebFile> file;
    web::ControlsOf(*session).Run([&] {
      file = New<WebFile>();
      file->SetFilename("database.rsd");
      file->ServeFromDisk(New<FolderItem>(path), true);
    });
    return file;
  };

  Ref<WebFile> file = temporary(bytes);
  EXPECT_TRUE(file->ServedFromDisk());
  EXPECT_EQ(file->Filename(), "database.rsd");
  Reply head = Get(file->URL(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_TRUE(std::filesystem::exists(path)) << "a HEAD downloads nothing";
  // The body arrives whole although the name is gone from the folder by the end. A second GET then
  // finds nothing, so such a file can be fetched once.
  Reply got = Get(file->URL());
  EXPECT_EQ(got.status, 200u);
  EXPECT_TRUE(got.response.body() == bytes);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(Get(file->URL()).status, 404u);

  file = temporary("unfetched");
  file = nullptr;
  EXPECT_FALSE(std::filesystem::exists(path)) << "gone with its WebFile";
  file = temporary("replaced");
  web::ControlsOf(*session).Run([&] { file->SetData("in memory"); });
  EXPECT_FALSE(std::filesystem::exists(path)) << "gone when other contents replace it";
  EXPECT_EQ(Get(file->URL()).response.body(), "in memory");

  // Another file under its name is not the WebFile's to remove.
  file = temporary("first");
  // Removing and writing again puts a different file under the old name. The WebFile has to notice
  // this when it goes, and must not delete by path alone.
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << "someone else's";
  file = nullptr;
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

// The server reads a file's parts beside the loop, the next one while the
// last goes out: every byte comes in its place, and the descriptor of a
// temporary file, the last that keeps its bytes, is closed once it is sent.
TEST_F(WebDownloadsHttpTest, AFileOfManyPartsComesByteForByteAndItsDescriptorGoesAfterIt) {
  auto dir = std::filesystem::temp_directory_path() / ("kzq-webfile-parts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "parts.bin").string();
  // Five full parts and a rest of 12,345 bytes, which covers both the passage from part to part
  // and a last part that is not full.
  std::string bytes(5 * web::BodyFile::kPart + 12345, '\0');
  // The multiplication spreads the values so that they depend on the position. Parts that were
  // swapped, repeated or skipped would then show, which a run of one byte would hide.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
  std::ofstream(path, std::ios::binary) << bytes;
  auto openDescriptors = [&] {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      // Linux adds " (deleted)" to the link's target once the file is removed, so comparing the
      // beginning still finds it. A link that cannot be read gives an empty path and is not
      // counted.
      if (std::filesystem::read_symlink(entry.path(), ec).string().find(path) == 0) ++n;
    }
    return n;
  };
  auto session = NewSession();
  Ref<WebFile> file;
  web::ControlsOf(*session).Run([&] { file = WebFile::Open(New<FolderItem>(path), false); });
  // Fetched twice, as a file that is not the WebFile's own stays available after its first
  // download.
  for (int i = 0; i < 2; ++i) {
    Reply reply = Get(file->URL());
    EXPECT_EQ(reply.status, 200u);
    EXPECT_TRUE(reply.response.body() == bytes) << "answer " << i << ": " << reply.response.body().size() << " bytes";
  }

  // Assigning the new object drops the previous WebFile, so the one descriptor counted next
  // belongs to the temporary file.
  web::ControlsOf(*session).Run([&] {
    file = New<WebFile>();
    file->ServeFromDisk(New<FolderItem>(path), true);
  });
  EXPECT_EQ(openDescriptors(), 1);
  Reply reply = Get(file->URL());
  EXPECT_TRUE(reply.response.body() == bytes);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The client can have the last byte before the server has closed its side. The loop is run in
  // steps of 20 ms, for at most 10 seconds, until the descriptor is gone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (openDescriptors() > 0 && std::chrono::steady_clock::now() < until)
    EventLoop::Main().RunFor(std::chrono::milliseconds(20));
  EXPECT_EQ(openDescriptors(), 0) << "the removed file is closed after its download";
  std::filesystem::remove_all(dir);
}

// A file with no name, served from a descriptor its maker keeps: every
// request, four at once among them, gets every byte from a duplicate of its
// own; the WebFile's duplicate keeps the bytes after its maker closed its
// descriptor, and goes with the WebFile or when other contents replace it.
TEST_F(WebDownloadsHttpTest, AnOpenFileWithoutANameIsServedToEveryRequestFromItsDescriptor) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  // O_TMPFILE creates a file in the folder that has no name there. It exists as long as a
  // descriptor is open, so no path could be used to serve it.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string bytes(3 * web::BodyFile::kPart + 4321, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Bytes past the length given are not the file's.
  ASSERT_EQ(::write(fd, "tail", 4), 4);
  auto session = NewSession();
  Ref<WebFile> file;
  web::ControlsOf(*session).Run([&] {
    file = New<WebFile>();
    file->SetFilename("result.txt");
    file->SetMIMEType("text/plain");
    file->SetForceDownload(true);
    // After the two writes the descriptor stands behind "tail". The contents must therefore be
    // read from the beginning of the file and up to the length given, not from the current
    // position.
    file->ServeOpenFile(fd, static_cast<int64_t>(bytes.size()));
  });
  ::close(fd);
  EXPECT_TRUE(file->ServedFromDisk());
  EXPECT_EQ(file->Length(), static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(file->Data().Bytes() == bytes);

  const std::string target = file->URL().ToUTF8();
  // Sized before the threads start: each writes to its own element, and the vector must not grow
  // while they hold references into it.
  std::vector<Reply> replies(4);
  WithClient([&] {
    std::vector<std::thread> clients;
    // Duplicates of a descriptor share one file position. Four answers at once can be whole only
    // if each reads at offsets it keeps itself.
    for (Reply& reply : replies) clients.emplace_back([&] { reply = Fetch(port, http::verb::get, target); });
    for (std::thread& client : clients) client.join();
  });
  for (const Reply& reply : replies) {
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(reply.Header("Content-Disposition"), "attachment; filename=\"result.txt\"; filename*=UTF-8''result.txt");
    EXPECT_TRUE(reply.response.body() == bytes) << reply.response.body().size() << " bytes";
  }
  Reply again = Get(file->URL());
  EXPECT_TRUE(again.response.body() == bytes) << "and again";

  web::ControlsOf(*session).Run([&] { file->SetData("in memory"); });
  // Replacing the contents also ends the serving from the descriptor, and the same address now
  // gives the text in memory.
  EXPECT_FALSE(file->ServedFromDisk());
  EXPECT_EQ(Get(file->URL()).response.body(), "in memory");
}

// Resident bytes of this process (the server and its client), from /proc.
int64_t ResidentBytes() {
  // The first two fields of statm are the total and the resident size, counted in pages. With
  // pages of 4096 bytes, 1000 resident pages give 4,096,000.
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST_F(WebDownloadsHttpTest, ALargeFileFromDiskIsServedWithoutHoldingItInMemory) {
  // 2 GiB without the disk space: a sparse file reads as zeros.
  const int64_t size = int64_t(2) << 30;
  auto dir = std::filesystem::temp_directory_path() / ("kzq-webfile-large-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "large.bin").string();
  { std::ofstream(path, std::ios::binary) << "head"; }
  // Extends the four bytes written to 2,147,483,648, one more than a signed 32-bit number can
  // hold. A length kept in such a number anywhere on the way would come out wrong.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(size));
  auto session = NewSession();
  Ref<WebFile> file;
  web::ControlsOf(*session).Run([&] {
    file = WebFile::Open(New<FolderItem>(path), false);
    file->SetForceDownload(true);
  });
  ASSERT_TRUE(file);
  std::string target = file->URL().ToUTF8();

  // The client reads the answer a part at a time and keeps nothing of it.
  std::atomic<bool> done{false};
  // The baseline is taken with the file open and the client not yet started. The client thread
  // alone changes peak and body, and the test reads them after the join.
  int64_t baseline = ResidentBytes(), peak = baseline, body = 0;
  std::string head, firstBytes;
  std::thread client([&] {
    // An exception that leaves a thread's function ends the whole process. Here it becomes a test
    // failure, and the lines after the catch still run.
    try {
      asio::io_context io;
      tcp::socket socket(io);
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      // Connection: close makes the server end the connection after this answer, which is what
      // finally ends the read loop.
      std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
      asio::write(socket, asio::buffer(request));
      std::vector<char> buffer(64 * 1024);
      int64_t sinceSample = 0;
      for (;;) {
        boost::system::error_code ec;
        size_t n = socket.read_some(asio::buffer(buffer), ec);
        if (n > 0) {
          size_t at = 0;
          // The header can come in several reads, so it is gathered until the blank line that ends
          // it has been seen. Until then no byte counts as body.
          if (head.find("\r\n\r\n") == std::string::npos) {
            head.append(buffer.data(), n);
            size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            // Finds where the body starts within this read. If 100 bytes were there before, 1000
            // arrive now and the blank line is at 296, the text holds 1100 bytes, 800 of them
            // body, and at is 1000 - 800 = 200.
            at = n - (head.size() - end - 4);
            head.resize(end + 4);
          }
          // The first read with body may bring fewer than four bytes, so later ones add to it.
          // That can make it longer than four, which is why the check below cuts it.
          if (firstBytes.size() < 4) firstBytes.append(buffer.data() + at, std::min<size_t>(4, n - at));
          body += static_cast<int64_t>(n - at);
          sinceSample += static_cast<int64_t>(n);
          // Memory is sampled about every 32 MiB, at most 64 times over the 2 GiB, since reading
          // it after each small piece would slow the transfer.
          if (sinceSample >= (int64_t(32) << 20)) {
            sinceSample = 0;
            peak = std::max(peak, ResidentBytes());
          }
        }
        // Looked at after the data, because the bytes of a read are to be counted before the end
        // of the connection stops the loop.
        if (ec) break;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    done = true;
    // An empty task gives the main loop something to run, so that it looks at the flag again
    // without waiting for other work.
    EventLoop::Main().Post([] {});
  });
  // The loop has to run on this thread while the client reads on its own, since it is what drives
  // the server. It gives up after 600 seconds.
  EventLoop::Main().RunUntil([&] { return done.load(); }, std::chrono::seconds(600));
  client.join();
  EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos) << head;
  EXPECT_EQ(body, size);
  EXPECT_EQ(firstBytes.substr(0, 4), "head");
  // The sanitizers hold freed memory in quarantine: there the bound only shows
  // that the file is not held whole.
  const int64_t kBound = kzq::test::kAddressSanitized ? int64_t(64) << 20 : int64_t(8) << 20;
  // Server and client share the process, so the growth includes the client's 64 KiB buffer. The
  // usual bound of 8 MiB is 1/256 of the file, far below what holding it whole would take.
  EXPECT_LT(peak - baseline, kBound) << "resident growth while serving 2 GiB";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kzq::test
