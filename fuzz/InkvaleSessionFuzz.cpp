// Whole sessions of Inkvale under mutated browser messages (SessionFuzz.h):
// the application started once in a folder of its own, and for each input a
// session from a desktop or a phone browser on the desktop page, the phone
// page or the stored pictures, whose signature pads get pictures that are
// real, cut short, too large, or no pictures at all. After each input the
// picture store is emptied again.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Inkvale/App.h"
#include "Inkvale/ImagesPage.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"
#include "Inkvale/WebPagePhone.h"
#include "Library/FolderItem.h"
#include "Library/Picture.h"
#include "SessionFuzz.h"

namespace kzq::inkvale {
namespace {

using fuzz::Input;

constexpr const char* kIPhone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Mobile/15E148 Safari/604.1";
constexpr const char* kAndroid =
    "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
    "Safari/537.36";
constexpr const char* kIPad =
    "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Mobile/15E148 Safari/604.1";
const char* const kUserAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    kIPhone,
    kAndroid,
    kIPad,
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
    "",
};

void Execute(Database& db, const char* sql) { db.SQLExecute(String(sql)); }

// Stored pictures for the list to show: real ones, and rows no save makes.
void StoredPictures(SQLiteDatabase& db) {
  for (Picture::Format format : {Picture::Format::PNG, Picture::Format::JPEG}) {
    Picture picture(8, 6);
    String error;
    SavePicture(Ref<SQLiteDatabase>(&db), picture.GetData(format), error);
  }
  Execute(db, "insert into Pictures (PicData, CreationDate) values (x'00', 'not a date'), "
              "(x'89504E470D0A1A0A', '9999-12-31 23:59:59'), (null, null), ('text', 1e308)");
}

struct PageEntry {
  const char* name;
  void (*show)(class Session& session);
};

const PageEntry kPages[] = {
    {"desktop", [](class Session& s) { s.MainPage()->Show(); }},
    {"phone", [](class Session& s) { s.WebPagePhone()->Show(); }},
    {"stored pictures",
     [](class Session& s) {
       StoredPictures(*App()->db);
       s.ImagesPage()->Show();
     }},
    {"stored pictures, none", [](class Session& s) { s.ImagesPage()->Show(); }},
    {"the page the session chose", [](class Session&) {}},
};

class InkvaleTarget final : public fuzz::Application {
 public:
  InkvaleTarget() : sandbox_("kzq-fuzz-inkvale") {
    SetApplicationFolder(sandbox_.Folder());
    fuzz::SetWords({"PNG", "JPEG", "mySignature", "test.png", "test.jpg"});
    Start();
  }

  WebApplication& App() override { return *app_; }

  TestBrowser::Options BrowserOptions(Input& in) override {
    TestBrowser::Options options;
    options.userAgent = kUserAgents[in.Below(std::size(kUserAgents))];
    return options;
  }

  void Begin(TestBrowser& browser, Input& in) override { ShowPage(browser, in); }

  void ShowPage(TestBrowser& browser, Input& in) override {
    const PageEntry& page = kPages[in.Below(std::size(kPages))];
    fuzz::InSession(browser, [&] {
      if (Ref<class Session> session = Cast<class Session>(browser.Session())) page.show(*session);
    });
  }

  void Reset() override {
    if (app_->IsQuitting()) return Restart();
    if (!sandbox_.Restore(entries_, folderMode_)) return Restart();
    sandbox_.CheckRoot();
    SQLiteDatabase& db = *app_->db;
    db.Commit();
    Execute(db, "delete from Pictures");
    if (!db.Error()) Execute(db, "delete from sqlite_sequence where name = 'Pictures'");
    if (db.Error()) return Restart();
    db.Commit();
  }

 private:
  void Start() {
    {
      fuzz::KeepSignalHandlers keep;
      app_ = std::make_unique<class App>();
      app_->Event_Open({});
    }
    KZQ_FUZZ_CHECK(app_->db);
    struct stat folder;
    KZQ_FUZZ_CHECK(stat(sandbox_.Folder().c_str(), &folder) == 0);
    folderMode_ = folder.st_mode;
    entries_ = sandbox_.Entries();
  }

  void Restart() {
    app_.reset();
    fuzz::Drain();
    sandbox_.Empty();
    Start();
  }

  fuzz::Sandbox sandbox_;
  std::unique_ptr<class App> app_;
  std::vector<fuzz::Sandbox::Entry> entries_;
  mode_t folderMode_ = 0700;
};

InkvaleTarget* gTarget = nullptr;

}  // namespace
}  // namespace kzq::inkvale

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kzq::fuzz::DefaultFlags(argc, argv);
  // Lives until the process exits.
  kzq::inkvale::gTarget = new kzq::inkvale::InkvaleTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzq::fuzz::RunSession(*kzq::inkvale::gTarget, data, size);
  return 0;
}
