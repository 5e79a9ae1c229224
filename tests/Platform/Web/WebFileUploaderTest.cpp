// The file uploader: the multipart/form-data parser, the list the browser
// keeps with FileAdded and FileRemoved, the limit on the number of files,
// and uploads posted over real sockets on loopback: the exact bytes in
// UploadComplete, the cap on an upload's size (413), and posts that do not
// belong to their session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Web/ApplicationBridge.h"
#include "FullDisk.h"
#include "Web/WebFileUploader.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using web::Json;

// ---- the parser -------------------------------------------------------------

struct ExpectedPart {
  std::string name;
  std::string filename;
  // Tells a part with no filename parameter from one whose filename is empty, since `filename` is
  // "" for both. The "note" field expects false, while the case "an empty file name" expects true.
  bool hasFilename;
  // Stays "" when the part has no Content-Type line; the parser is expected to report that as it
  // is and not to fill in a default type.
  std::string contentType;
  std::string data;
};

struct FormCase {
  const char* what;
  std::string contentType;
  std::string body;
  // When false, `parts` is left empty and is not compared: the loop checks the error text and goes
  // on to the next case.
  bool ok;
  std::vector<ExpectedPart> parts;
};

const std::string kType = "multipart/form-data; boundary=XyZ";

// Builds one part from its delimiter line to the CR LF after the data. That last CR LF belongs to
// the delimiter that follows, so the caller has to append another part or "--XyZ--". For
// "name=\"note\"" and "text" the result is the --XyZ line, the Content-Disposition line, an empty
// line and "text", each ended by CR LF.
std::string FilePart(const std::string& disposition, const std::string& data, const std::string& type = "") {
  std::string part = "--XyZ\r\nContent-Disposition: form-data; " + disposition + "\r\n";
  // An empty type leaves the header line out altogether, which is why those cases expect an empty
  // contentType.
  if (!type.empty()) part += "Content-Type: " + type + "\r\n";
  return part + "\r\n" + data + "\r\n";
}

// Runs the parser alone, with no application or socket, over a table of whole bodies. Each row
// gives the Content-Type header, the body and either the parts expected in posted order or a
// refusal.
TEST(MultipartFormTest, Cases) {
  using namespace std::string_literals;
  // The `s` suffix makes a std::string of the literal's full length, 12 bytes here. Built from a
  // plain character pointer it would stop at the first zero byte and hold just "a", CR and LF.
  const std::string zeros = "a\r\n\0b\0\0\r\n\r\n\0"s;
  // The rows fix what ends a part: "--XyZ" at the start of a line, followed by "--" or by optional
  // white space and CR LF. So "x--XyZ y" is data because it is not at the start of a line, and
  // "--XyZZ" and "--XyZ \tno" are data because other characters follow. In names, %22 and \" both
  // become a quote, %25 stays as written, and a backslash before the closing quote stays a
  // backslash. filename* wins over filename, and text before the first or after the closing
  // delimiter is ignored.
  const std::vector<FormCase> cases = {
      {"one file",
       kType,
       FilePart("name=\"f1\"; filename=\"a.txt\"", "hello", "text/plain") + "--XyZ--\r\n",
       true,
       {{"f1", "a.txt", true, "text/plain", "hello"}}},
      {"a field and a file",
       kType,
       FilePart("name=\"note\"", "text") + FilePart("name=\"f2\"; filename=\"b.bin\"", "\x01\x02") + "--XyZ--",
       true,
       {{"note", "", false, "", "text"}, {"f2", "b.bin", true, "", "\x01\x02"}}},
      {"CR LF and zero bytes inside the data",
       kType,
       FilePart("name=\"f\"; filename=\"z\"", zeros) + "--XyZ--",
       true,
       {{"f", "z", true, "", zeros}}},
      {"boundary text inside a line of data",
       kType,
       FilePart("name=\"f\"; filename=\"m\"", "x--XyZ y --XyZ--") + "--XyZ--",
       true,
       {{"f", "m", true, "", "x--XyZ y --XyZ--"}}},
      {"a delimiter followed by other characters is data",
       kType,
       FilePart("name=\"f\"; filename=\"m\"", "x\r\n--XyZZ\r\nmore\r\n--XyZ \tno") + "--XyZ--",
       true,
       {{"f", "m", true, "", "x\r\n--XyZZ\r\nmore\r\n--XyZ \tno"}}},
      {"white space after a delimiter",
       kType,
       "--XyZ  \t\r\nContent-Disposition: form-data; name=\"f\"; filename=\"w\"\r\n\r\nabc\r\n--XyZ--",
       true,
       {{"f", "w", true, "", "abc"}}},
      {"an empty file and one ending in CR LF",
       kType,
       FilePart("name=\"e\"; filename=\"empty\"", "") + FilePart("name=\"c\"; filename=\"crlf\"", "abc\r\n") +
           "--XyZ--",
       true,
       {{"e", "empty", true, "", ""}, {"c", "crlf", true, "", "abc\r\n"}}},
      {"quotes as browsers write them",
       kType,
       FilePart("name=\"f\"; filename=\"say %22hi%22 100%25.txt\"", "q") + "--XyZ--",
       true,
       {{"f", "say \"hi\" 100%25.txt", true, "", "q"}}},
      {"quotes escaped with a backslash",
       kType,
       FilePart("name=\"f\"; filename=\"say \\\"hi\\\".txt\"", "q") + "--XyZ--",
       true,
       {{"f", "say \"hi\".txt", true, "", "q"}}},
      {"a backslash at the end of a name",
       kType,
       FilePart("filename=\"dir\\\"; name=\"f\"", "q") + "--XyZ--",
       true,
       {{"f", "dir\\", true, "", "q"}}},
      {"a semicolon and an equals sign inside a quoted name",
       kType,
       FilePart("name=\"f\"; filename=\"a;b=c.txt\"", "q") + "--XyZ--",
       true,
       {{"f", "a;b=c.txt", true, "", "q"}}},
      {"an empty file name",
       kType,
       FilePart("name=\"f\"; filename=\"\"", "") + "--XyZ--",
       true,
       {{"f", "", true, "", ""}}},
      {"filename* in UTF-8",
       kType,
       FilePart("name=\"f\"; filename=\"euro.txt\"; filename*=UTF-8''%E2%82%AC.txt", "q") + "--XyZ--",
       true,
       {{"f", "\xE2\x82\xAC.txt", true, "", "q"}}},
      {"a quoted boundary, names in any letter case",
       "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"",
       "--a b:c\r\ncontent-disposition: FORM-DATA; NAME=f; FileName=x.txt\r\nCONTENT-TYPE: image/png\r\n\r\n"
       "png\r\n--a b:c--",
       true,
       {{"f", "x.txt", true, "image/png", "png"}}},
      {"a folded header line",
       kType,
       "--XyZ\r\nContent-Disposition: form-data;\r\n name=\"f\"; filename=\"fold\"\r\n\r\nq\r\n--XyZ--",
       true,
       {{"f", "fold", true, "", "q"}}},
      {"a part without headers", kType, "--XyZ\r\n\r\nq\r\n--XyZ--", false, {}},
      {"preamble and epilogue",
       kType,
       "ignored\r\nstill ignored\r\n" + FilePart("name=\"f\"; filename=\"p\"", "q") + "--XyZ--\r\nafter\r\n--XyZ\r\n",
       true,
       {{"f", "p", true, "", "q"}}},
      {"no parts", kType, "--XyZ--\r\n", true, {}},
      {"the closing delimiter missing", kType, FilePart("name=\"f\"; filename=\"t\"", "cut sh"), false, {}},
      {"cut inside the data", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc", false, {}},
      {"cut inside the headers", kType, "--XyZ\r\nContent-Disposition: form-da", false, {}},
      {"no boundary parameter", "multipart/form-data", "--XyZ--", false, {}},
      {"an empty boundary", "multipart/form-data; boundary=\"\"", "----", false, {}},
      {"a boundary longer than 70 characters",
       "multipart/form-data; boundary=" + std::string(71, 'b'),
       "--" + std::string(71, 'b') + "--",
       false,
       {}},
      {"another type", "application/x-www-form-urlencoded; boundary=XyZ", "--XyZ--", false, {}},
      {"no delimiter at all", kType, "just text", false, {}},
      {"a part that is not form-data",
       kType,
       "--XyZ\r\nContent-Disposition: attachment; filename=\"a\"\r\n\r\nq\r\n--XyZ--",
       false,
       {}},
      {"a header line without a colon",
       kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\nbroken\r\n\r\nq\r\n--XyZ--",
       false,
       {}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<web::FormPart> parts;
    std::string error;
    bool ok = web::ParseMultipartForm(c.contentType, c.body, parts, &error);
    // Fatal on purpose of the code below: after a wrong verdict there are no parts worth
    // comparing. It leaves the whole test, so later rows do not run, and the trace names the row
    // that failed.
    ASSERT_EQ(ok, c.ok) << error;
    if (!ok) {
      // A refusal has to come with a reason, whatever its words are.
      EXPECT_FALSE(error.empty());
      continue;
    }
    // Must be fatal, since the loop indexes both vectors by the same `i` and would read past the
    // end of the shorter one.
    ASSERT_EQ(parts.size(), c.parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.parts[i].name);
      EXPECT_EQ(parts[i].filename, c.parts[i].filename);
      EXPECT_EQ(parts[i].hasFilename, c.parts[i].hasFilename);
      EXPECT_EQ(parts[i].contentType, c.parts[i].contentType);
      // Compared as std::string, so the length counts and zero bytes inside the data do not end
      // the comparison early.
      EXPECT_EQ(std::string(parts[i].data), c.parts[i].data);
    }
  }
}

// ---- an application with an uploader in a dialog -----------------------------

struct Received {
  std::string name, type;
  std::string data;
  // What Size() reported, kept apart from `data` so that a test can check the two against each
  // other.
  int64_t size;
  bool inFile;           // its bytes lie in the file they arrived in
  std::string fromFile;  // what that file holds where they lie
};

// The bytes of an uploaded file's range in the file it arrived in.
std::string FromFile(const WebUploadedFile::FileRange& range) {
  // The string is sized before the descriptor is checked, so `length` must not be negative even
  // for a file that has no range.
  std::string bytes(static_cast<size_t>(range.length), '\0');
  // pread leaves the descriptor's own position alone, so reading here does not disturb another
  // reader of the same file. No descriptor, an error or a short read all give "", which looks like
  // an empty range; `inFile` tells those apart.
  if (range.fd < 0 || ::pread(range.fd, bytes.data(), bytes.size(), range.offset) != range.length) return "";
  return bytes;
}

// Turns the uploader's events into plain data for the tests. Each handler appends one line to
// `log`, so a test can compare both which events came and their order; completions also fill
// `received`, and failures fill `failure`.
class UploadDialog : public WebDialog {
 public:
  UploadDialog() {
    SetName("UploadDialog");
    SetTitle("Upload");
    SetType(TypePalette);
    SetWidth(300);
    SetHeight(300);
    Uploader = AddControl(New<WebFileUploader>());
    Uploader->SetName("Uploader");
    Start = AddControl(New<WebButton>());
    Start->SetName("Start");
    // Upload() starts on the server's side, inside the click's handler. The browser then learns of
    // it through an "upload" operation, which StartUpload picks up.
    Start->SetActionHandler([this](WebButton&) { Uploader->Upload(); });
    // The count is read inside the handler and shows that the file is listed before the event is
    // raised: the first file logs "added report.pdf 1", not 0.
    Uploader->SetFileAddedHandler([this](WebFileUploader& u, const String& name) {
      log.push_back("added " + name.ToUTF8() + " " + std::to_string(u.FileCount()));
    });
    Uploader->SetFileRemovedHandler(
        [this](WebFileUploader&, const String& name) { log.push_back("removed " + name.ToUTF8()); });
    // Copies names, bytes and range out while the handler runs, so that the dialog holds no
    // uploaded file afterwards. `received` is cleared first and therefore describes the latest
    // completion, while `log` keeps growing.
    Uploader->SetUploadCompleteHandler([this](WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>& files) {
      log.push_back("complete " + std::to_string(files->Count()));
      received.clear();
      for (const auto& file : *files) {
        // The bytes are taken twice, through Data() and straight from the file, so that a wrong
        // offset or length in the range shows up as a difference.
        received.push_back({file->Name().ToUTF8(), file->MIMEType().ToUTF8(), file->Data()->ToString().ToUTF8(),
                            file->Size(), file->InFile().fd >= 0, FromFile(file->InFile())});
      }
    });
    Uploader->SetUploadFailedHandler([this](WebFileUploader&, int32_t status, const String& message) {
      log.push_back("failed " + std::to_string(status));
      failure = message.ToUTF8();
    });
  }
  Ref<WebFileUploader> Uploader;
  Ref<WebButton> Start;
  std::vector<std::string> log;
  std::vector<Received> received;
  // The message of the latest failure. It is not reset by a later success, so read it together
  // with the last line of `log`.
  std::string failure;
};

// The dialog belongs to the page from the start but is not shown until Open is clicked. Tests rely
// on that gap to send events to an uploader that is not on display.
class UploadPage : public WebPage {
 public:
  UploadPage() {
    SetName("UploadPage");
    Dialog = AddControl(New<UploadDialog>());
    Open = AddControl(New<WebButton>());
    Open->SetName("Open");
    Open->SetActionHandler([this](WebButton&) { Dialog->Show(); });
  }
  Ref<UploadDialog> Dialog;
  Ref<WebButton> Open;
};

class UploadApp : public TestApp {
 public:
  Ref<WebPage> DefaultPage() override {
    // The cast gives null when the current session is not a TestSession, and the application then
    // has no default page to offer.
    auto session = Cast<TestSession>(WebSession::Current());
    return session ? Ref<WebPage>(session->Implicit<UploadPage>("UploadPage")) : nullptr;
  }
};

// Sets up one application per test and the helpers that play the browser's part. Nothing here
// listens on a port; the derived fixture adds that for the tests that post files.
class WebFileUploaderTest : public ::testing::Test {
 protected:
  // Runs after the test's own locals, browsers and dialogs included, are gone, and also when a
  // fatal assertion ended the test early.
  void TearDown() override { app.Quit(); }

  // A browser with the dialog open.
  std::unique_ptr<TestBrowser> Browser() {
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    auto browser = std::make_unique<TestBrowser>(app);
    EXPECT_TRUE(browser->Open());
    EXPECT_TRUE(browser->Click("Open"));
    return browser;
  }
  // Needs a browser that has opened the page: the cast's result is used without a check.
  static Ref<UploadDialog> DialogOf(const TestBrowser& browser) {
    return Cast<UploadPage>(browser.Session()->CurrentPage())->Dialog;
  }
  // Find's result is used unchecked, so the uploader has to be on the browser's page. The test
  // that sends events while the dialog is closed takes the ID from the control instead.
  static std::string UploaderID(const TestBrowser& browser) { return browser.Find("Uploader")->id; }
  // Sends what a browser tells when the user picks a file: key, name, size and type. No bytes
  // travel here; they come later in a post whose part names are these keys.
  static void Add(TestBrowser& browser, const std::string& key, const std::string& name, int64_t size = 0,
                  const std::string& type = "") {
    browser.SendEvent(UploaderID(browser), "FileAdded", Json::array({key, name, size, type}));
  }
  // The last operation of the uploader's kind that the browser received.
  static Json LastOperation(const TestBrowser& browser, const std::string& name) {
    // Searches from the newest operation backwards and matches by name over the whole history. An
    // old operation is found just as well as a new one, so where it matters the tests also compare
    // the number of operations before and after.
    const auto& ops = browser.ControlOperations();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      if ((*it)["name"] == name) return (*it)["data"];
    }
    // Becomes a JSON null, which the tests check with is_null() to show that no such operation was
    // sent.
    return nullptr;
  }

  UploadApp app;
};

TEST_F(WebFileUploaderTest, AddingAndRemovingFilesRaisesTheirEventsAtOnce) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Add(*browser, "f1", "report.pdf", 1200, "application/pdf");
  // Checked with no Pump in between: the handler has run by the time SendEvent returns.
  EXPECT_EQ(dialog->log, std::vector<std::string>{"added report.pdf 1"});
  Add(*browser, "f2", "a \"quoted\" ../name\xE2\x82\xAC.txt", 5);
  Add(*browser, "f3", "third", 0);
  EXPECT_EQ(dialog->Uploader->FileCount(), 3);
  browser->SendEvent(UploaderID(*browser), "FileRemoved", Json::array({"f1"}));
  browser->SendEvent(UploaderID(*browser), "FileRemoved", Json::array({"f1"}));  // gone already: nothing
  std::vector<std::string> expected = {"added report.pdf 1", "added a \"quoted\" ../name\xE2\x82\xAC.txt 2",
                                       "added third 3", "removed report.pdf"};
  EXPECT_EQ(dialog->log, expected);
  EXPECT_EQ(dialog->Uploader->FileCount(), 2);
  // Removing a key that is not listed is ignored, not counted as refused. It can happen in honest
  // use, unlike the malformed events tested further down.
  EXPECT_EQ(web::EndpointOf(*browser->Session()).RefusedCount(), 0);

  // A browser that builds the page anew gets the list as it stands.
  ASSERT_TRUE(browser->Reconnect());
  const auto* element = browser->Find("Uploader");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->kind, "fileuploader");
  // The list is part of the element's properties, so a rebuilt page shows the remaining files in
  // the order they were added: f2, then f3.
  Json files = element->props["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["key"], "f2");
  EXPECT_EQ(files[0]["name"], "a \"quoted\" ../name\xE2\x82\xAC.txt");
  EXPECT_EQ(files[1]["key"], "f3");
  // -1 stands for no limit, the value that holds while SetLimit has not been called.
  EXPECT_EQ(element->props["limit"], -1);
  EXPECT_EQ(element->props["maxUploadSize"], WebFileUploader::kDefaultMaximumUploadSize);
  EXPECT_EQ(element->props["primaryRowColor"], "#FFFFFF");
  EXPECT_EQ(element->props["alternateRowColor"], "#EDF3FE");
}

TEST_F(WebFileUploaderTest, TheServerKeepsTheLimit) {
  struct LimitCase {
    int32_t limit;
    int files;
    int32_t listed;
  };
  // Each row is limit, files added, files expected in the list. A limit of 0 takes none, and -1
  // takes all 60.
  for (const LimitCase& c : std::vector<LimitCase>{{2, 3, 2}, {0, 2, 0}, {1, 1, 1}, {-1, 60, 60}}) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    auto browser = Browser();
    auto dialog = DialogOf(*browser);
    dialog->Uploader->SetLimit(c.limit);
    // Carries the changed limit to the browser; the property checked next is the browser's copy.
    browser->Pump();
    EXPECT_EQ(browser->Find("Uploader")->props["limit"], c.limit);
    for (int i = 0; i < c.files; ++i) Add(*browser, "k" + std::to_string(i), "file" + std::to_string(i));
    EXPECT_EQ(dialog->Uploader->FileCount(), c.listed);
    // One log line per listed file, so a file over the limit raises no FileAdded.
    EXPECT_EQ(dialog->log.size(), static_cast<size_t>(c.listed));
    Json drop = LastOperation(*browser, "drop");
    if (c.files > c.listed) {
      ASSERT_TRUE(drop.is_object());
      // Each file over the limit is dropped by an operation of its own. With limit 0 and two
      // files, the last drop names k1 alone; k0 is not repeated in it.
      EXPECT_EQ(drop["keys"], Json::array({"k" + std::to_string(c.files - 1)}));
      EXPECT_EQ(drop["reason"], "limit");
    } else {
      EXPECT_TRUE(drop.is_null());
    }
  }
  // A place freed by a removal takes the next file.
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  dialog->Uploader->SetLimit(1);
  Add(*browser, "a", "one");
  Add(*browser, "b", "two");
  browser->SendEvent(UploaderID(*browser), "FileRemoved", Json::array({"a"}));
  Add(*browser, "c", "three");
  // "two" came while "one" held the single place and was dropped for good: the removal frees the
  // place for the next file added, not for one turned away earlier.
  std::vector<std::string> expected = {"added one 1", "removed one", "added three 1"};
  EXPECT_EQ(dialog->log, expected);
  // Lowering the limit keeps what is listed.
  dialog->Uploader->SetLimit(-5);
  // Any negative limit is meant to read back as -1; here -5 is the example.
  EXPECT_EQ(dialog->Uploader->Limit(), -1);
  Add(*browser, "d", "four");
  dialog->Uploader->SetLimit(0);
  // "three" and "four" stay although the limit is now 0. The limit is applied when a file is added
  // and is not used to trim the list.
  EXPECT_EQ(dialog->Uploader->FileCount(), 2);
}

TEST_F(WebFileUploaderTest, MalformedEventsAreRefused) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  // Takes the key f1, which the last refused row then tries to use a second time.
  Add(*browser, "f1", "kept");
  // Each row breaks the rules in one place: arguments missing, a key that is empty, has the wrong
  // characters or is 33 long, a name that is empty, 4097 bytes long or not a string, and a key
  // already in use.
  const std::vector<Json> refused = {
      Json::array(),
      Json::array({"f2"}),
      Json::array({"", "no key"}),
      Json::array({"../x", "bad key"}),
      Json::array({std::string(33, 'k'), "long key"}),
      Json::array({"f2", ""}),
      Json::array({"f2", std::string(4097, 'n')}),
      Json::array({"f2", 17}),
      Json::array({"f1", "same key again"}),
  };
  int64_t before = web::EndpointOf(*browser->Session()).RefusedCount();
  for (const Json& args : refused) browser->SendEvent(UploaderID(*browser), "FileAdded", args);
  // A number where the key should be is refused, while a well-formed key that is not listed is
  // quietly ignored.
  browser->SendEvent(UploaderID(*browser), "FileRemoved", Json::array({3}));
  browser->SendEvent(UploaderID(*browser), "Nonsense", Json::array());
  // Nine rows plus the bad FileRemoved and the unknown event make 11. Counting the difference
  // keeps the check independent of what was refused before.
  EXPECT_EQ(web::EndpointOf(*browser->Session()).RefusedCount() - before, static_cast<int64_t>(refused.size()) + 2);
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);
  EXPECT_EQ(dialog->log, std::vector<std::string>{"added kept 1"});
}

TEST_F(WebFileUploaderTest, TheUploaderTakesEventsOnlyWhileItsDialogIsOpen) {
  // Opened by hand because Browser() would also open the dialog, and the first event has to arrive
  // before that.
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto dialog = Cast<UploadPage>(browser.Session()->CurrentPage())->Dialog;
  // Taken from the control on the server, as the browser has no uploader on its page yet.
  std::string id = dialog->Uploader->ID();
  browser.SendEvent(id, "FileAdded", Json::array({"f1", "early"}));
  EXPECT_EQ(dialog->Uploader->FileCount(), 0);
  ASSERT_TRUE(browser.Click("Open"));
  browser.SendEvent(id, "FileAdded", Json::array({"f1", "shown"}));
  ASSERT_TRUE(browser.CloseDialog("UploadDialog"));
  browser.SendEvent(id, "FileAdded", Json::array({"f2", "closed"}));
  EXPECT_EQ(dialog->log, std::vector<std::string>{"added shown 1"});
  // The events sent before opening and after closing; the one sent while the dialog was shown is
  // accepted and logged.
  EXPECT_EQ(web::EndpointOf(*browser.Session()).RefusedCount(), 2);
}

TEST_F(WebFileUploaderTest, UploadWithNothingListedCompletesAtOnce) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  ASSERT_TRUE(browser->Click("Start"));
  EXPECT_EQ(dialog->log, std::vector<std::string>{"complete 0"});
  // With an empty list the browser is not asked for anything: UploadComplete comes straight from
  // Upload() with no files.
  EXPECT_TRUE(LastOperation(*browser, "upload").is_null());
  EXPECT_FALSE(dialog->Uploader->IsUploading());
}

TEST_F(WebFileUploaderTest, UploadWithoutABrowserFails) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Add(*browser, "f1", "orphan");
  browser->Disconnect();
  dialog->Uploader->Upload();
  // The status is 0 because no HTTP answer exists to take one from. The file stays listed, so the
  // upload can be tried again.
  EXPECT_EQ(dialog->log.back(), "failed 0");
  EXPECT_FALSE(dialog->Uploader->IsUploading());
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);
}

// ---- posts over loopback ------------------------------------------------------


struct Post {
  // Takes what nearly every post sets. Method, content type and the way of sending keep their
  // defaults below and are changed on the object where a test needs it.
  Post(std::string t, std::string b, std::string tok, std::string o = "")
      : target(std::move(t)), body(std::move(b)), token(std::move(tok)), origin(std::move(o)) {}
  std::string target;
  std::string body;
  std::string token;
  std::string origin;  // "" for the server's own
  // Has to agree with the delimiters Multipart writes. The boundary itself begins with four
  // dashes, so a delimiter line begins with six.
  std::string contentType = "multipart/form-data; boundary=----KzqTestBoundary";
  std::string method = "POST";
  // Whole sends head and body with a matching Content-Length. HeadOnly sends the head and then
  // waits for the answer. Chunked sends the body as one chunk, with no length announced and no
  // closing chunk.
  enum class Send { Whole, HeadOnly, Chunked } send = Send::Whole;
  uint64_t announced = 0;  // Content-Length for HeadOnly
};

struct Reply {
  unsigned status = 0;
  std::string body;
};

// Makes one request on a new connection and blocks until the answer is read. It uses an io_context
// of its own, so it shares nothing with the server but the socket.
Reply Exchange(uint16_t port, const Post& post) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  std::string host = "127.0.0.1:" + std::to_string(port);
  http::request<http::string_body> request{http::string_to_verb(post.method), post.target, 11};
  request.set(http::field::host, host);
  // The default matches the Host header exactly, including the port; the tests of foreign pages
  // pass another origin.
  request.set(http::field::origin, post.origin.empty() ? "http://" + host : post.origin);
  request.set(http::field::content_type, post.contentType);
  // An empty token leaves the header out, so the "no token" case sends a request without it and
  // not one with an empty value.
  if (!post.token.empty()) request.set("X-KZQ-Token", post.token);
  beast::error_code ec;
  if (post.send == Post::Send::HeadOnly) {
    // The announced length is not backed by any body, so an answer can only come from a server
    // that decides on the head.
    request.content_length(post.announced);
    http::request_serializer<http::string_body> serializer(request);
    http::write_header(stream, serializer, ec);
  } else if (post.send == Post::Send::Chunked) {
    request.chunked(true);
    http::request_serializer<http::string_body> serializer(request);
    http::write_header(stream, serializer, ec);
    // The chunk that would end the body is left out on purpose of the exchange: the request stays
    // unfinished, and a reply means the server refused while still receiving.
    std::string chunk = beast::buffers_to_string(http::make_chunk(asio::buffer(post.body)));
    asio::write(stream, asio::buffer(chunk), ec);
  } else {
    request.body() = post.body;
    request.prepare_payload();
    http::write(stream, request, ec);
  }
  // The result of the write is not looked at before reading. A server that refuses early may stop
  // taking the body, and its answer can still be waiting on the connection.
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response, ec);
  return Reply{response.result_int(), response.body()};
}

// A body as Chromium writes it: names with '"' as %22.
std::string Multipart(const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& files) {
  // The tuple is key, name, type, data. Data goes in as it is, so it must not contain a full
  // delimiter line. An empty type still writes a Content-Type line, only without a value, unlike
  // FilePart above.
  std::string body;
  for (const auto& [key, name, type, data] : files) {
    std::string escaped;
    for (char c : name) escaped += c == '"' ? std::string("%22") : std::string(1, c);
    body += "------KzqTestBoundary\r\nContent-Disposition: form-data; name=\"" + key + "\"; filename=\"" + escaped +
            "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
  }
  return body + "------KzqTestBoundary--\r\n";
}

// Adds a listening server to the fixture, so that the posts pass through its HTTP layer while the
// page's events still go through TestBrowser.
class WebFileUploaderHttpTest : public WebFileUploaderTest {
 protected:
  void SetUp() override {
    app.BindAddress = "127.0.0.1";
    // Port 0 lets the system choose a free one, which keeps tests from colliding; the number is
    // read back afterwards. If the start fails, the fatal assertion keeps the test body from
    // running.
    ASSERT_TRUE(app.Start({"--port=0"}));
    port = static_cast<uint16_t>(app.Port());
  }
  // Lists the files and presses Start: the upload's ticket and address.
  Json StartUpload(TestBrowser& browser, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [key, name] : files) Add(browser, key, name);
    // Counted after the files are added, since adding can send operations too.
    size_t before = browser.ControlOperations().size();
    EXPECT_TRUE(browser.Click("Start"));
    // Exactly one new operation proves that what LastOperation finds belongs to this click and not
    // to an earlier upload.
    EXPECT_EQ(browser.ControlOperations().size(), before + 1);
    return LastOperation(browser, "upload");
  }
  Reply Send(TestBrowser& browser, Post post) {
    Reply reply;
    WithClient([&] { reply = Exchange(port, post); });
    // Lets the browser take in whatever the post caused, such as the "uploaded" operation, before
    // the test looks at it.
    browser.Pump();
    return reply;
  }
  uint16_t port = 0;
};

std::string RandomBytes(size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

TEST_F(WebFileUploaderHttpTest, UploadCompleteGetsTheExactBytes) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  using namespace std::string_literals;
  // Zero bytes, CR LF, and the boundary's own text inside the data (never as a
  // whole delimiter line, which the sender's choice of boundary rules out).
  const std::string binary =
      "\0\0\r\n\r\nx------KzqTestBoundary\r\n\0--\r\n------KzqTestBoundaryX\r\n\r\n------KzqTestBoundary-\xFF"
      "\r\n------KzqTestBoundary \tjunk\r\n"s;
  // 1,048,583 bytes, which is not a round size, and large enough to be left in the file it arrived
  // in.
  const std::string big = RandomBytes(1024 * 1024 + 7, 17);
  const std::string quoted = "a \"quoted\" name.bin";
  Json upload = StartUpload(*browser, {{"f1", quoted}, {"f2", "empty.txt"}, {"f3", "big.dat"}, {"f4", "left out"}});
  ASSERT_TRUE(upload.is_object());
  EXPECT_EQ(upload["keys"], Json::array({"f1", "f2", "f3", "f4"}));
  EXPECT_EQ(upload["max"], WebFileUploader::kDefaultMaximumUploadSize);
  std::string url = upload["url"].get<std::string>();
  // rfind limited to position 0 is a test for a prefix: the address names the session, and the
  // ticket follows.
  EXPECT_EQ(url.rfind("/_kzq/s/" + browser->SessionIdentifier() + "/upload/", 0), 0u);
  EXPECT_TRUE(dialog->Uploader->IsUploading());

  // Posted in another order than listed; "f4" was removed meanwhile (not
  // posted) and "gone" is not listed at all.
  Post post{url,
            Multipart({{"f3", "big.dat", "application/octet-stream", big},
                       {"f2", "empty.txt", "text/plain", ""},
                       {"gone", "gone", "text/plain", "x"},
                       {"f1", quoted, "", binary}}),
            browser->Token()};
  Reply reply = Send(*browser, post);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  // Four parts were posted, but "gone" is not in the list and is passed over without failing the
  // rest.
  EXPECT_EQ(reply.body, "{\"files\":3}");
  ASSERT_EQ(dialog->log.back(), "complete 3");
  ASSERT_EQ(dialog->received.size(), 3u);
  // The files come in the order of the list, f1, f2, f3, although the post carried f3 first.
  EXPECT_EQ(dialog->received[0].name, quoted);
  EXPECT_EQ(dialog->received[0].data, binary);
  EXPECT_EQ(dialog->received[0].size, static_cast<int64_t>(binary.size()));
  // Posted with an empty Content-Type, so the uploader supplies this default.
  EXPECT_EQ(dialog->received[0].type, "application/octet-stream");
  EXPECT_EQ(dialog->received[1].name, "empty.txt");
  EXPECT_EQ(dialog->received[1].data, "");
  EXPECT_EQ(dialog->received[1].size, 0);
  EXPECT_EQ(dialog->received[1].type, "text/plain");
  EXPECT_EQ(dialog->received[2].name, "big.dat");
  EXPECT_EQ(dialog->received[2].size, static_cast<int64_t>(big.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte of random bytes, as
  // EXPECT_EQ would.
  EXPECT_TRUE(dialog->received[2].data == big);
  // Only the large file's bytes are left in the file they arrived in, to be copied from there.
  EXPECT_FALSE(dialog->received[0].inFile);
  EXPECT_FALSE(dialog->received[1].inFile);
  ASSERT_TRUE(dialog->received[2].inFile);
  EXPECT_TRUE(dialog->received[2].fromFile == big);
  // What arrived left the list; the file that was not sent stays.
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);
  EXPECT_FALSE(dialog->Uploader->IsUploading());

  // The ticket served once: a post repeated for it stores nothing again.
  reply = Send(*browser, Post{url, Multipart({{"f4", "left out", "", "x"}}), browser->Token()});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "{\"files\":3}");
  EXPECT_EQ(dialog->log.back(), "complete 3");
  // The repeated post carried f4, yet f4 is still listed: the old answer is given again and the
  // new body is not used.
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);
}

// A browser repeats a post whose connection dropped before any answer; the
// page may also have seen the post fail while its files arrived.
TEST_F(WebFileUploaderHttpTest, AnUploadThatArrivedIsToldSoWhateverBecameOfItsAnswer) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Json upload = StartUpload(*browser, {{"f1", "one.txt"}});
  const std::string url = upload["url"].get<std::string>();
  const std::string ticket = upload["ticket"].get<std::string>();
  const std::string body = Multipart({{"f1", "one.txt", "text/plain", "first"}});
  EXPECT_EQ(Send(*browser, Post{url, body, browser->Token()}).body, "{\"files\":1}");
  // The channel tells it too.
  EXPECT_EQ(LastOperation(*browser, "uploaded"), (Json{{"ticket", ticket}, {"files", 1}}));

  // Repeated, whole or only announced: answered as the first was, nothing stored twice.
  Reply again = Send(*browser, Post{url, Multipart({{"f1", "one.txt", "text/plain", "second"}}), browser->Token()});
  EXPECT_EQ(again.status, 200u);
  EXPECT_EQ(again.body, "{\"files\":1}");
  // The count, rather than the last line, shows that the repeat raised no second UploadComplete.
  EXPECT_EQ(std::count(dialog->log.begin(), dialog->log.end(), "complete 1"), 1);
  EXPECT_EQ(dialog->received.at(0).data, "first");
  // Still only for its session's own pages.
  EXPECT_EQ(Send(*browser, Post{url, body, ""}).status, 403u);
  EXPECT_EQ(Send(*browser, Post{url, body, browser->Token(), "http://evil.example"}).status, 403u);

  // The page reports a failed post: told that the files arrived, no UploadFailed.
  const size_t told = browser->ControlOperations().size();
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({ticket, 0, "The connection failed."}));
  // The operation expected next equals the one already received, so only the higher count proves
  // that it was sent again.
  ASSERT_EQ(browser->ControlOperations().size(), told + 1);
  EXPECT_EQ(LastOperation(*browser, "uploaded"), (Json{{"ticket", ticket}, {"files", 1}}));
  EXPECT_EQ(dialog->log.back(), "complete 1");

  // One that did not arrive is told as failed, and raises UploadFailed once.
  Json second = StartUpload(*browser, {{"f2", "two.txt"}});
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({second["ticket"], 0, "The connection failed."}));
  EXPECT_EQ(LastOperation(*browser, "failed"), (Json{{"ticket", second["ticket"]}}));
  EXPECT_EQ(dialog->log.back(), "failed 0");
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({second["ticket"], 0, "again"}));
  EXPECT_EQ(std::count(dialog->log.begin(), dialog->log.end(), "failed 0"), 1);
  // A ticket that failed is gone at once, in contrast to one whose files arrived, which goes on
  // answering repeats for a while.
  EXPECT_EQ(Send(*browser, Post{second["url"].get<std::string>(), body, browser->Token()}).status, 404u);

  // Past the window a repeat finds nothing (the default plan for such a post).
  WebFileUploader::SetRepeatWindowForTesting(std::chrono::milliseconds(50));
  // 60 ms against a window of 50 ms, so the window has passed by the time the post is repeated.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(Send(*browser, Post{url, body, browser->Token()}).status, 404u);
  // The setting is made through the class and not through this uploader, so it has to be put back
  // before other tests run.
  WebFileUploader::SetRepeatWindowForTesting(std::chrono::milliseconds::zero());
  EXPECT_EQ(std::count(dialog->log.begin(), dialog->log.end(), "complete 1"), 1);
}

TEST_F(WebFileUploaderHttpTest, UploadsOverTheCapAreRefusedAndReported) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  dialog->Uploader->SetMaximumUploadSize(4096);
  browser->Pump();
  EXPECT_EQ(browser->Find("Uploader")->props["maxUploadSize"], 4096);

  // Announced too long: refused from the request's head, before any byte of the body.
  Json upload = StartUpload(*browser, {{"f1", "large.bin"}});
  EXPECT_EQ(upload["max"], 4096);
  Post head{upload["url"].get<std::string>(), "", browser->Token()};
  head.send = Post::Send::HeadOnly;
  // One byte over the cap of 4096.
  head.announced = 4097;
  EXPECT_EQ(Send(*browser, head).status, 413u);
  // The server's HTTP layer refused it: the browser reports the failure.
  EXPECT_TRUE(dialog->Uploader->IsUploading());
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({upload["ticket"], 413, "Payload Too Large"}));
  EXPECT_EQ(dialog->log.back(), "failed 413");
  EXPECT_EQ(dialog->failure, "Payload Too Large");
  EXPECT_FALSE(dialog->Uploader->IsUploading());
  // A failed upload keeps its files in the list, which lets the next click on Start send the same
  // file again.
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);
  // A report for a ticket that is gone changes nothing.
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({upload["ticket"], 413, "again"}));
  EXPECT_EQ(dialog->failure, "Payload Too Large");

  // Sent in chunks without a length: refused once the cap is passed.
  size_t before = dialog->log.size();
  ASSERT_TRUE(browser->Click("Start"));
  upload = LastOperation(*browser, "upload");
  Post chunked{upload["url"].get<std::string>(), Multipart({{"f1", "large.bin", "", std::string(5000, 'x')}}),
               browser->Token()};
  chunked.send = Post::Send::Chunked;
  EXPECT_EQ(Send(*browser, chunked).status, 413u);
  // The HTTP layer refused it, so the uploader itself has logged neither success nor failure, and
  // its ticket is still good for the post below.
  EXPECT_EQ(dialog->log.size(), before);  // no UploadComplete

  // Exactly at the cap it arrives.
  std::string body = Multipart({{"f1", "large.bin", "", ""}});
  // The form around empty data is measured first and the data fills the rest, so the whole body is
  // exactly 4096 bytes. The cap applies to the body, not to the file alone.
  std::string fits = Multipart({{"f1", "large.bin", "", std::string(4096 - body.size(), 'y')}});
  ASSERT_EQ(fits.size(), 4096u);
  Post whole{upload["url"].get<std::string>(), fits, browser->Token()};
  EXPECT_EQ(Send(*browser, whole).status, 200u);
  EXPECT_EQ(dialog->log.back(), "complete 1");
  // The size given to the application leaves out the form's own bytes, so it is below the cap
  // although the post reached it.
  EXPECT_EQ(dialog->received[0].size, static_cast<int64_t>(4096 - body.size()));
}

// The body's file on a full disk (TMPDIR there): 507 with the reason, as
// the whole body is still being sent, and nothing of it left; once there is
// room again the same upload arrives.
TEST_F(WebFileUploaderHttpTest, ABodyTheDiskCannotTakeGetsInsufficientStorage) {
  kzq::test::FullDisk disk;
  // The pointer may not outlive the setenv below, so its text is copied into `before`; later only
  // whether it was null is used.
  const char* const saved = std::getenv("TMPDIR");
  const std::string before = saved != nullptr ? saved : "";
  setenv("TMPDIR", disk.Path().c_str(), 1);
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Json upload = StartUpload(*browser, {{"f1", "large.bin"}});
  // Far more than a refused request's drain would take: the client still sends
  // it all and reads the answer.
  const std::string body = Multipart({{"f1", "large.bin", "", RandomBytes(4 * 1024 * 1024, 5)}});
  // Filled just before the post and freed right after it, so that the setup and the checks do not
  // run on a full disk.
  disk.Fill();
  Reply reply = Send(*browser, Post{upload["url"].get<std::string>(), body, browser->Token()});
  disk.Free();
  EXPECT_EQ(reply.status, 507u) << reply.body;
  // The disk is imitated in one of two ways, and the failed write reports a different error in
  // each: ENOSPC when mounted, EFBIG otherwise.
  const std::string reason = kzq::ErrorText(disk.Mounted() ? ENOSPC : EFBIG);
  EXPECT_EQ(reply.body, "The upload could not be stored: " + reason + ".\n");
  EXPECT_EQ(dialog->log.back(), "added large.bin 1") << "no UploadComplete";
  for (const auto& entry : std::filesystem::directory_iterator(disk.Path())) {
    EXPECT_EQ(entry.path().filename(), ".filler") << "nothing of the body is left";
  }
  // The browser reports the failure with the server's text, as it does for any status.
  browser->SendEvent(UploaderID(*browser), "UploadFailed", Json::array({upload["ticket"], 507, reply.body}));
  EXPECT_EQ(dialog->log.back(), "failed 507");

  ASSERT_TRUE(browser->Click("Start"));
  upload = LastOperation(*browser, "upload");
  reply = Send(*browser, Post{upload["url"].get<std::string>(), body, browser->Token()});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(dialog->log.back(), "complete 1");
  // Null and empty are kept apart: a variable that was not set is removed again rather than left
  // as an empty one.
  if (saved != nullptr) setenv("TMPDIR", before.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST_F(WebFileUploaderHttpTest, TheServerChecksTheSizeItself) {
  // Without the HTTP layer in front (a request handed to the application's
  // entry directly) the cap still holds.
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  dialog->Uploader->SetMaximumUploadSize(100);
  Json upload = StartUpload(*browser, {{"f1", "x"}});
  web::Request request{http::verb::post, upload["url"].get<std::string>(), 11};
  request.set(http::field::host, "app.test");
  request.set("X-KZQ-Token", browser->Token());
  request.set(http::field::content_type, "multipart/form-data; boundary=----KzqTestBoundary");
  request.body() = Multipart({{"f1", "x", "", std::string(200, 'z')}});
  request.prepare_payload();
  // The entry finds the uploader's own cap from the ticket in the address, before the body is
  // looked at.
  EXPECT_EQ(app.HttpEntry().BodyLimit(request), 100u);
  web::RequestContext context{request, "127.0.0.1", false};
  EXPECT_EQ(app.HttpEntry().HandleRequest(context).result_int(), 413u);
  browser->Pump();
  // No report from the browser is needed here. The body got as far as the uploader, which knows
  // its ticket and fails the upload itself, unlike a refusal in the HTTP layer.
  EXPECT_EQ(dialog->log.back(), "failed 413");
  EXPECT_NE(dialog->failure.find("100 bytes"), std::string::npos);
  EXPECT_FALSE(dialog->Uploader->IsUploading());
}

TEST_F(WebFileUploaderHttpTest, PostsOutsideTheirSessionAreRefused) {
  auto a = Browser();
  auto b = Browser();
  auto dialog = DialogOf(*a);
  Json upload = StartUpload(*a, {{"f1", "secret.txt"}});
  std::string ticket = upload["ticket"].get<std::string>();
  std::string url = upload["url"].get<std::string>();
  std::string body = Multipart({{"f1", "secret.txt", "text/plain", "data"}});
  // A's real ticket placed under B's session, to show that a ticket counts only together with the
  // session it was given to.
  std::string inB = "/_kzq/s/" + b->SessionIdentifier() + "/upload/" + ticket;

  struct RefusedCase {
    const char* what;
    Post post;
    unsigned status;
  };
  // The statuses separate two questions. 404 means the address leads to no upload in that session;
  // 403 means it does, but the token or the origin does not belong to it.
  const std::vector<RefusedCase> cases = {
      {"the ticket under another session, with that session's token", {inB, body, b->Token()}, 404},
      {"the right address with another session's token", {url, body, b->Token()}, 403},
      {"no token", {url, body, ""}, 403},
      {"a page of another site", {url, body, a->Token(), "http://evil.example"}, 403},
      {"a ticket never given", {"/_kzq/s/" + a->SessionIdentifier() + "/upload/forged", body, a->Token()}, 404},
      {"a session that does not exist", {"/_kzq/s/0123/upload/" + ticket, body, a->Token()}, 404},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Send(*a, c.post).status, c.status);
  }
  Post get{url, "", a->Token()};
  get.method = "GET";
  // The address takes nothing but posts, even with the right token.
  EXPECT_EQ(Send(*a, get).status, 405u);
  // None of them touched the upload, which still arrives.
  EXPECT_TRUE(dialog->Uploader->IsUploading());
  // The log still holds just the added file, so the refused posts raised no failure that a page of
  // another session could cause.
  EXPECT_EQ(dialog->log, std::vector<std::string>{"added secret.txt 1"});
  EXPECT_EQ(Send(*a, Post{url, body, a->Token()}).status, 200u);
  EXPECT_EQ(dialog->log.back(), "complete 1");
  EXPECT_TRUE(DialogOf(*b)->log.empty());
}

TEST_F(WebFileUploaderHttpTest, AMalformedOrReplacedUploadFails) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Json first = StartUpload(*browser, {{"f1", "one"}});
  // A new Upload replaces the one on its way.
  ASSERT_TRUE(browser->Click("Start"));
  Json second = LastOperation(*browser, "upload");
  // Fatal, because the 404 checked next means nothing if both uploads share one ticket.
  ASSERT_NE(first["ticket"], second["ticket"]);
  std::string body = Multipart({{"f1", "one", "text/plain", "1"}});
  EXPECT_EQ(Send(*browser, Post{first["url"].get<std::string>(), body, browser->Token()}).status, 404u);

  // Cut short: nothing arrives, the failure is reported, the file stays listed.
  Post cut{second["url"].get<std::string>(), body.substr(0, body.size() - 10), browser->Token()};
  EXPECT_EQ(Send(*browser, cut).status, 400u);
  EXPECT_EQ(dialog->log.back(), "failed 400");
  EXPECT_EQ(dialog->Uploader->FileCount(), 1);

  // A file twice in one post.
  ASSERT_TRUE(browser->Click("Start"));
  Json third = LastOperation(*browser, "upload");
  std::string twice = Multipart({{"f1", "one", "", "a"}, {"f1", "one", "", "b"}});
  // The whole post is refused; neither copy of f1 is taken.
  EXPECT_EQ(Send(*browser, Post{third["url"].get<std::string>(), twice, browser->Token()}).status, 400u);
  EXPECT_EQ(dialog->log.back(), "failed 400");

  // Not a form at all.
  ASSERT_TRUE(browser->Click("Start"));
  Json fourth = LastOperation(*browser, "upload");
  Post plain{fourth["url"].get<std::string>(), "f1=one", browser->Token()};
  plain.contentType = "application/x-www-form-urlencoded";
  EXPECT_EQ(Send(*browser, plain).status, 400u);
  EXPECT_EQ(dialog->log.back(), "failed 400");
  EXPECT_EQ(std::count(dialog->log.begin(), dialog->log.end(), "complete 1"), 0);
}

// Descriptors of this process open on a body's temporary file.
int BodyFiles() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // The server may close a descriptor between the listing and this call. The error code turns
    // that into an entry to skip instead of an exception.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(entry.path(), ec);
    // Searches within the link's target, so the name is also found when the file is already
    // unlinked and Linux appends " (deleted)" to it.
    if (!ec && target.string().find("kzq-body-") != std::string::npos) ++count;
  }
  return count;
}

TEST_F(WebFileUploaderHttpTest, AnUploadArrivesInATemporaryFileOneAtATimePerAddress) {
  auto browser = Browser();
  auto dialog = DialogOf(*browser);
  Json upload = StartUpload(*browser, {{"f1", "big.bin"}});
  const std::string url = upload["url"].get<std::string>();
  const std::string data = RandomBytes(8 * 1024 * 1024, 5);
  const std::string body = Multipart({{"f1", "big.bin", "", data}});
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Written by hand because Exchange sends a request in one go, and this test has to hold a
  // connection halfway through its body.
  const std::string head = "POST " + url + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                           "\r\nX-KZQ-Token: " + browser->Token() +
                           "\r\nContent-Type: multipart/form-data; boundary=----KzqTestBoundary\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  // Sends the head and the first `part` bytes of the body on a new connection.
  auto begin = [&](asio::io_context& io, size_t part) {
    auto stream = std::make_unique<beast::tcp_stream>(io);
    stream->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(stream->socket(), asio::buffer(head));
    asio::write(stream->socket(), asio::buffer(body.data(), part));
    return stream;
  };
  bool fileWhileArriving = false, fileGoneAfterDrop = false;
  Reply second, first;
  WithClient([&] {
    asio::io_context io;
    // A post that breaks off halfway: its file goes with its connection.
    {
      auto dropped = begin(io, body.size() / 2);
      fileWhileArriving = Eventually([] { return BodyFiles() == 1; });
    }
    // Also needed for the next step: while the dropped post still counts as arriving, a new one to
    // the same address would be refused.
    fileGoneAfterDrop = Eventually([] { return BodyFiles() == 0; });
    // While one post arrives, a second to the same address is refused from its head.
    auto stream = begin(io, body.size() / 2);
    // Waits until the server has begun to store the first post. Without that the second could
    // overtake it and be the one accepted.
    Eventually([] { return BodyFiles() == 1; });
    Post again{url, body, browser->Token()};
    // The head alone is enough, as the refusal is expected before any of the body is read.
    again.send = Post::Send::HeadOnly;
    again.announced = body.size();
    second = Exchange(port, again);
    // The first goes on undisturbed.
    asio::write(stream->socket(), asio::buffer(body.data() + body.size() / 2, body.size() - body.size() / 2));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(*stream, buffer, response);
    first = Reply{response.result_int(), response.body()};
  });
  browser->Pump();
  EXPECT_TRUE(fileWhileArriving);
  EXPECT_TRUE(fileGoneAfterDrop);
  // The conflict is with the post still arriving, and it costs that post nothing: the first ends
  // with 200 below.
  EXPECT_EQ(second.status, 409u);
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(dialog->log.back(), "complete 1");
  ASSERT_EQ(dialog->received.size(), 1u);
  EXPECT_EQ(dialog->received[0].size, static_cast<int64_t>(data.size()));
  // A file this large is mapped from the body's file, not copied: the same bytes.
  EXPECT_TRUE(dialog->received[0].data == data);
  EXPECT_TRUE(dialog->received[0].fromFile == data);
  // The dialog kept copies of the bytes and not the uploaded files, so nothing holds the body's
  // file open any longer.
  EXPECT_EQ(BodyFiles(), 0);
}

}  // namespace
}  // namespace kzq::test
