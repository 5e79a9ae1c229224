// Whole sessions of Consolo under mutated browser messages (SessionFuzz.h):
// the application with its nine plug-ins, started once in a folder of its
// own, and for each input a session logged in as an administrator, as a
// plain user or not at all, on one of its pages or dialogs: the hub, the
// home page, the login page, the users page and its dialogs, the SQL console,
// the file browser and its upload dialog, the session list and its
// confirmation, the viewers of script errors, exceptions and messages, the
// log, the object inspector and an object's details, the information page,
// the chat, the test page, the message dialogs.
//
// The SQL console runs none of the fuzzer's texts: whatever reaches its
// statement field becomes one of the statements below. After each input the
// tables, the accounts and the folder are as they were at the start (the
// application is made anew where the input made it quit or took a file of
// its own away).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Consolo/Administration/FileBrowserPage.h"
#include "Consolo/Administration/SQLPage.h"
#include "Consolo/Administration/UploadDialog.h"
#include "Consolo/Administration/UserDialogs.h"
#include "Consolo/Administration/UsersPage.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/LoginPage.h"
#include "Consolo/Core/PluginTable.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/ConfirmDialog.h"
#include "Consolo/Hub/ExceptionsPage.h"
#include "Consolo/Hub/Features.h"
#include "Consolo/Hub/JavaScriptErrorPage.h"
#include "Consolo/Hub/LogPage.h"
#include "Consolo/Hub/SessionsPage.h"
#include "Consolo/Hub/TestPage.h"
#include "Consolo/Hub/UserPage.h"
#include "Consolo/Inspection/InfoPage.h"
#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessageDialogs.h"
#include "Consolo/Messaging/MessagesPage.h"
#include "Host/Host.h"
#include "Library/FolderItem.h"
#include "Library/Introspection.h"
#include "SessionFuzz.h"
#include "Web/Endpoints.h"

namespace kzq::consolo {
namespace {

using fuzz::Input;

const std::pair<const char*, const char*> kPasswords[] = {
    {"CONSOLO_ADMIN_PASSWORD", "admin secret"}, {"CONSOLO_GUEST_PASSWORD", "guest secret"},
    {"CONSOLO_JOE_PASSWORD", "joe secret"},     {"CONSOLO_PETER_PASSWORD", "peter secret"},
    {"CONSOLO_BOB_PASSWORD", "bob secret"},
};

// What the SQL console runs in place of a fuzzer's text: reads of every
// table, changes of the accounts (the administrator's own rights taken
// away), rows the viewers must show (odd time stamps, long texts), a result
// long enough to go to the browser a window at a time, statements the
// console or its authorizer refuses, and no statement at all.
const char* const kStatements[] = {
    "select * from Users",
    "select * from LogMessages limit 99",
    "select * from Messages",
    "select * from JavaScriptErrors",
    "select * from Exceptions",
    "select * from sqlite_master",
    "select 1, 'text', null, 2.5, x'00ff00', -0.0, 9223372036854775807, -9223372036854775808, 1e308",
    "select char(0, 1, 255, 8232), '\xE6\x97\xA5\xE6\x9C\xAC', randomblob(16)",
    "select zeroblob(100000) as big, 'x' as small",
    "with recursive n(x) as (select 1 union all select x + 1 from n limit 10001) select x, 'row ' || x from n",
    "with recursive n(x) as (select 1 union all select x + 1 from n limit 250) select x from n",
    "update Users set Admin = 0 where Login = 'Admin'",
    "update Users set Deleted = 1 where Login = 'Admin'",
    "delete from Users where Login = 'Admin'",
    "update Users set Login = 'Joe2' where Login = 'Joe'",
    "update Users set Admin = 1 where Login = 'Joe'",
    "insert into Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) values "
    "('hello', '2024-01-01 10:00:00', 0, 'Joe', 'Admin')",
    "insert into Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) values "
    "(printf('%.70000c', 'm'), 'never', 0, 'Joe', 'Admin')",
    "insert into JavaScriptErrors (ErrorMessage, UserDetails, Login, Timestamp) values "
    "('x', printf('%.20000c', 'u'), 'Joe', '9999-12-31 23:59:59')",
    "insert into Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Timestamp) values "
    "('E', 'm', 9223372036854775807, 'a' || char(10) || 'b', '0000-00-00 00:00:00')",
    "insert into LogMessages (Message, Timestamp) values ('x', 1e308)",
    "select datetime('now')",
    "attach database 'other.db' as other",
    "select load_extension('x')",
    "pragma writable_schema = 1",
    "vacuum into 'copy.db'",
    "begin",
    "commit",
    "rollback",
    "drop table Users",
    "selec t",
    "",
};

// The same choice for the same text, whatever the run.
size_t TextHash(const std::string& text) {
  uint64_t hash = 1469598103934665603u;
  for (unsigned char c : text) hash = (hash ^ c) * 1099511628211u;
  return static_cast<size_t>(hash);
}

void Execute(Database& db, const char* sql) { db.SQLExecute(String(sql)); }

// Rows for the viewers to show: odd times, long texts, several lines.
void ViewerRows(Database& db) {
  Execute(db, "insert into JavaScriptErrors (ErrorMessage, UserDetails, Login, IP, CurrentPage, Browser, Platform, "
              "Timestamp) values ('TypeError: x is undefined', 'clicked', 'Joe', '127.0.0.1', 'TestPage', 'Chrome', "
              "'Linux', '2024-02-29 12:00:00'), (printf('%.17000c', 'e'), '', '', '', '', '', '', 'not a date'), "
              "(null, null, null, null, null, null, null, null)");
  Execute(db, "insert into Exceptions (ExceptionType, ErrorMessage, ErrorNumber, Stack, Login, Timestamp) values "
              "('NilObjectException', 'nil', 0, 'Frame1' || char(10) || 'Frame2', 'Admin', '2024-02-29 12:00:00'), "
              "('OutOfBoundsException', '', -1, '', '', '1970-01-01 00:00:00'), (null, null, null, null, null, null)");
}

void MessagesFor(Database& db, const String& login) {
  Ref<PreparedSQLStatement> insert = db.Prepare(
      "insert into Messages (Message, Timestamp, MessageRead, FromLogin, ToLogin) values (?, ?, 0, 'Joe', ?)");
  if (!insert) return;
  insert->SQLExecute({Variant(String("Hello" + EndOfLine() + "there")), Variant(String("2024-01-01 10:00:00")),
                      Variant(login)});
  insert->SQLExecute({Variant(String(std::string(70000, 'm'))), Variant(String("never")), Variant(login)});
}

// Shows the page when the session's rights allow it: true when it is the current page then.
template <class P>
bool Shown(class Session& session, const Ref<P>& page) {
  page->Show();
  return session.CurrentPage().get() == page.get();
}

struct PageEntry {
  const char* name;
  void (*show)(class Session& session);
};

const PageEntry kPages[] = {
    {"hub", [](class Session& s) { s.AdminPage()->Show(); }},
    {"home", [](class Session& s) { s.UserPage()->Show(); }},
    {"login", [](class Session& s) { s.LoginPage()->Show(); }},
    {"users", [](class Session& s) { s.UsersPage()->Show(); }},
    {"users, adding",
     [](class Session& s) {
       if (Ref<class UsersPage> page = s.UsersPage(); Shown(s, page)) page->AddUserDialog1->Show();
     }},
    {"users, editing",
     [](class Session& s) {
       Ref<class UsersPage> page = s.UsersPage();
       if (!Shown(s, page) || page->List->RowCount() < 2) return;
       page->List->SetListIndex(1);
       page->EditButton_Action(*page->EditButton);
     }},
    {"SQL console", [](class Session& s) { s.SQLPage()->Show(); }},
    {"file browser", [](class Session& s) { s.FileBrowserPage()->Show(); }},
    {"file browser, uploading",
     [](class Session& s) {
       if (Ref<class FileBrowserPage> page = s.FileBrowserPage(); Shown(s, page)) page->UploadButton_Action(*page->UploadButton);
     }},
    {"sessions", [](class Session& s) { s.SessionsPage()->Show(); }},
    {"sessions, quitting",
     [](class Session& s) {
       if (Ref<class SessionsPage> page = s.SessionsPage(); Shown(s, page)) page->QuitButton_Action(*page->QuitButton);
     }},
    {"script errors",
     [](class Session& s) {
       ViewerRows(*App()->db);
       s.JavaScriptErrorPage()->Show();
     }},
    {"exceptions",
     [](class Session& s) {
       ViewerRows(*App()->db);
       s.ExceptionsPage()->Show();
     }},
    {"log", [](class Session& s) { s.LogPage()->Show(); }},
    {"objects", [](class Session& s) { s.ObjectsPage()->Show(); }},
    {"object details",
     [](class Session& s) {
       Ref<class ObjectDetailsPage> page = s.ObjectDetailsPage();
       page->type = Introspection::GetType(Ref<Object>(s.AdminPage()->LogoutButton));
       page->update();
       page->Show();
     }},
    {"information", [](class Session& s) { s.InfoPage()->Show(); }},
    {"messages",
     [](class Session& s) {
       MessagesFor(*App()->db, "Admin");
       s.MessagesPage()->Show();
     }},
    {"chat", [](class Session& s) { s.ChatPage()->Show(); }},
    {"tests", [](class Session& s) { s.TestPage()->Show(); }},
    {"home, writing to the administrator",
     [](class Session& s) {
       if (Ref<class UserPage> page = s.UserPage(); Shown(s, page)) page->MessageButton_Action(*page->MessageButton);
     }},
    {"hub, messages popping up",
     [](class Session& s) {
       MessagesFor(*App()->db, s.Login.IsEmpty() ? String("Admin") : s.Login);
       s.ShowMainPage();
     }},
};

constexpr const char* kIPhone =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Mobile/15E148 Safari/604.1";
const char* const kUserAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
    kIPhone,
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)",
    "curl/8.5.0",
    "",
};
const char* const kAddresses[] = {"127.0.0.1", "::1", "10.0.0.7", "", "not an address"};
const char* const kLanguages[] = {"en-US,en;q=0.9", "de-CH", "", "x;q=0,,,", "zh-Hant-TW-u-nu-hanidec"};

class ConsoloTarget final : public fuzz::Application {
 public:
  ConsoloTarget() : sandbox_("kzq-fuzz-consolo") {
    for (const char* name : {"OpenSSL", "Darwin", "ExceptionHandler", "Main", "Signal", "String",
                             "SystemInformation", "Util", "UUID"}) {
      Host::Get().LoadPlugin(std::string(KZQ_PLUGIN_DIR) + "/libKZQ" + name + ".linuxintel64");
    }
    Host::Get().ResolveClasses();
    BindPlugins();
    InstallFeatures();
    for (const auto& [name, value] : kPasswords) setenv(name, value, 1);
    SetApplicationFolder(sandbox_.Folder());
    std::vector<std::string> words = {"Admin", "Joe", "Guest", "admin secret", "joe secret", "755", "000", "777",
                                      "database.rsd", "log.txt", "Yes", "Cancel"};
    fuzz::SetWords(std::move(words));
    Start();
  }

  WebApplication& App() override { return *app_; }

  TestBrowser::Options BrowserOptions(Input& in) override {
    TestBrowser::Options options;
    const uint8_t choice = in.Byte();
    if (choice == 0) return options;
    options.userAgent = kUserAgents[choice % std::size(kUserAgents)];
    options.remoteAddress = kAddresses[choice / 8 % std::size(kAddresses)];
    options.acceptLanguage = kLanguages[choice / 64 % std::size(kLanguages)];
    return options;
  }

  void Begin(TestBrowser& browser, Input& in) override {
    const size_t mode = in.Below(3);
    fuzz::InSession(browser, [&] {
      Ref<class Session> session = Cast<class Session>(browser.Session());
      if (!session || mode == 2) return;
      // As a login through the login page leaves the session, but for
      // showing the home page: the page the input chooses comes next.
      session->Login = mode == 0 ? "Admin" : "Joe";
      session->Admin = mode == 0;
      session->mainpage = mode == 0 ? Ref<WebPage>(session->AdminPage()) : Ref<WebPage>(session->UserPage());
    });
    ShowPage(browser, in);
  }

  // A session nobody has logged in to has no way to another page than the
  // login page: it goes where a Back button takes it.
  void ShowPage(TestBrowser& browser, Input& in) override {
    const PageEntry& page = kPages[in.Below(std::size(kPages))];
    fuzz::InSession(browser, [&] {
      Ref<class Session> session = Cast<class Session>(browser.Session());
      if (!session) return;
      if (session->Login.IsEmpty()) session->ShowMainPage();
      else page.show(*session);
    });
  }

  // The test page's button that provokes an OutOfMemoryException is never
  // pressed: it allocates four blocks of a gigabyte, which AddressSanitizer
  // zeroes page by page (a press took 16 s and 4 GB here; the application
  // built without it takes pages only as they are written).
  bool Sends(WebSession& session, const std::string& id, const std::string&) override {
    WebControl* control = web::EndpointOf(session).FindControl(id);
    return control == nullptr || control->Name() != "OutOfBoundsExceptionButton11";
  }

  void ScreenText(WebSession& session, const std::string& id, std::string& text, Input&) override {
    WebControl* control = web::EndpointOf(session).FindControl(id);
    if (control != nullptr && control->Name() == "SQLInput") text = kStatements[TextHash(text) % std::size(kStatements)];
  }

  void Reset() override {
    if (app_->IsQuitting()) return Restart();
    chmod(sandbox_.Folder().c_str(), folderMode_ & 07777);
    Database& db = *app_->db;
    db.Commit();
    if (!sandbox_.Restore(entries_, folderMode_)) return Restart();
    sandbox_.CheckRoot();
    Execute(db, "begin");
    for (const char* sql : {"delete from JavaScriptErrors", "delete from Exceptions", "delete from LogMessages",
                            "delete from Messages", "delete from Users",
                            "insert into Users (rowid, HashSeed, LoginSecret, Login, Admin, Deleted, PasswordHash) "
                            "select r, HashSeed, LoginSecret, Login, Admin, Deleted, PasswordHash from temp.kzq_users"}) {
      Execute(db, sql);
      if (db.Error()) break;
    }
    const bool failed = db.Error();
    if (failed) db.Rollback();
    else db.Commit();
    if (failed || db.Error()) return Restart();
    // The log file stays small; the application opens it again at its next line.
    struct stat log;
    const std::string logPath = sandbox_.Folder() + "/log.txt";
    if (stat(logPath.c_str(), &log) == 0 && log.st_size > (4 << 20)) {
      CloseLogForTesting();
      KZQ_FUZZ_CHECK(truncate(logPath.c_str(), 0) == 0);
    }
    // Every input begins without failed logins counted.
    app_->LoginFailures = LoginThrottle();
  }

 private:
  void Start() {
    {
      fuzz::KeepSignalHandlers keep;
      app_ = std::make_unique<class App>();
      app_->Event_Open({});
    }
    KZQ_FUZZ_CHECK(app_->db);
    // The accounts as they are now, for each reset.
    Execute(*app_->db, "create temp table kzq_users as select rowid as r, * from Users");
    KZQ_FUZZ_CHECK(!app_->db->Error());
    struct stat folder;
    KZQ_FUZZ_CHECK(stat(sandbox_.Folder().c_str(), &folder) == 0);
    folderMode_ = folder.st_mode;
    entries_ = sandbox_.Entries();
  }

  void Restart() {
    {
      fuzz::KeepSignalHandlers keep;
      app_.reset();
    }
    CloseLogForTesting();
    fuzz::Drain();
    sandbox_.Empty();
    sandbox_.CheckRoot();
    Start();
  }

  fuzz::Sandbox sandbox_;
  std::unique_ptr<class App> app_;
  std::vector<fuzz::Sandbox::Entry> entries_;
  mode_t folderMode_ = 0700;
};

ConsoloTarget* gTarget = nullptr;

}  // namespace
}  // namespace kzq::consolo

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  kzq::fuzz::DefaultFlags(argc, argv);
  // Lives until the process exits.
  kzq::consolo::gTarget = new kzq::consolo::ConsoloTarget();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kzq::fuzz::RunSession(*kzq::consolo::gTarget, data, size);
  return 0;
}
