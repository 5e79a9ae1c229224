// The administrator's hub and the test page: the hub's rows, version line
// and status line (over the cases of running times), the pages of
// administrators refused to everyone else, and the failures the test page
// provokes, each recorded once, memory exhaustion included.
#include "ConsoloTestSupport.h"

#include <sys/resource.h>

#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/TestPage.h"
#include "Consolo/Hub/UserPage.h"
#include "HeapInUse.h"
#include "Library/Clocks.h"

namespace kzq::consolo::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class HubTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  std::vector<std::string> ExceptionRows() {
    return Column("SELECT ExceptionType || ':' || Login || ':' || CurrentPage AS v FROM Exceptions ORDER BY rowid", "v");
  }
  // Whether the browser was ever sent a control of that name.
  static bool BrowserHasPage(const TestBrowser& browser, const std::string& name) {
    for (const nlohmann::json& op : browser.Operations()) {
      if (op.dump().find("\"name\":\"" + name + "\"") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(HubTest, TheStatusLineOverTheRunningTimes) {
  struct Case {
    int32_t sessions;
    Ref<Date> start, now;
    const char* line;
  };
  const Case cases[] = {
      {3, New<Date>(2024, 1, 10, 8, 0, 0), New<Date>(2024, 1, 10, 13, 7, 9), "3 sessions, running for 05:07:09"},
      {1, New<Date>(2024, 1, 10, 8, 0, 0), New<Date>(2024, 1, 22, 8, 0, 5), "1 sessions, running for 12 days, 00:00:05"},
      {1, New<Date>(2024, 1, 10, 8, 0, 0), New<Date>(2024, 1, 11, 8, 0, 0), "1 sessions, running for 1 days, 00:00:00"},
      {2, New<Date>(2024, 1, 10, 8, 0, 0), New<Date>(2024, 1, 10, 8, 0, 0), "2 sessions, running for 00:00:00"},
      {1, New<Date>(2024, 1, 31, 23, 59, 50), New<Date>(2024, 2, 1, 0, 0, 10), "1 sessions, running for 00:00:20"},
      {1, New<Date>(2023, 11, 1, 0, 0, 0), New<Date>(2024, 2, 9, 23, 59, 59),
       "1 sessions, running for 100 days, 23:59:59"},
      {12, nullptr, New<Date>(), "12 sessions, running for 00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(AdminPage::StatusLine(c.sessions, c.now, c.start), c.line);
}

TEST_F(HubTest, TheHubShowsItsRowsTheVersionAndTheStatus) {
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  ASSERT_EQ(admin.CurrentPageName(), "AdminPage");
  EXPECT_EQ(admin.Title(), "Admin");
  Ref<class AdminPage> hub = SessionOf(admin)->AdminPage();
  EXPECT_EQ(hub->DesignWidth(), 601);
  EXPECT_EQ(hub->DesignHeight(), 534);
  EXPECT_EQ(hub->MinWidth(), 600);
  EXPECT_EQ(hub->MinHeight(), 500);
  struct Row {
    const char* name;
    int left, top, width;
    const char* text;
  };
  for (const Row& row : {Row{"LogoutButton", 20, 14, 187, "Logout"}, Row{"Info", 219, 43, 361, nullptr},
                         Row{"InfoLabel", 219, 14, 361, nullptr}, Row{"TestsButton", 20, 384, 187, "Tests"},
                         Row{"Label10", 219, 384, 362, "Test page to create Exceptions and Javascript errors."}}) {
    const TestBrowser::Element* e = admin.Find(row.name);
    ASSERT_TRUE(e) << row.name;
    EXPECT_EQ(e->props["left"], row.left) << row.name;
    EXPECT_EQ(e->props["top"], row.top) << row.name;
    EXPECT_EQ(e->props["width"], row.width) << row.name;
    EXPECT_EQ(e->props["height"], 22) << row.name;
    if (row.text != nullptr) {
      EXPECT_EQ(admin.Text(row.name), row.text);
    }
  }
  EXPECT_EQ(admin.Text("Info"), "ConsoloCoreTest 1.1 (Build 25)");
  EXPECT_TRUE(std::regex_match(admin.Text("InfoLabel"), std::regex("1 sessions, running for \\d\\d:\\d\\d:\\d\\d")))
      << admin.Text("InfoLabel");
  const TestBrowser::Element* timer = admin.Find("UpdateTimer");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->props["period"], 2000);
  EXPECT_EQ(timer->props["mode"], WebTimer::ModeMultiple);
  // A new hub's status line is empty until it is first shown.
  Ref<class AdminPage> fresh = New<class AdminPage>();
  EXPECT_TRUE(fresh->InfoLabel->Text().IsEmpty());
  EXPECT_EQ(fresh->Info->Text(), "Info");

  // Each tick of the timer counts the sessions again.
  Browse();
  ASSERT_TRUE(admin.FireTimer("UpdateTimer"));
  EXPECT_EQ(admin.Text("InfoLabel").rfind("2 sessions, running for ", 0), 0u) << admin.Text("InfoLabel");

  // Tests and Back.
  ASSERT_TRUE(admin.Click("TestsButton"));
  EXPECT_EQ(admin.CurrentPageName(), "TestPage");
  ASSERT_TRUE(admin.Click("Button2"));
  EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  ASSERT_TRUE(admin.Click("LogoutButton"));
  EXPECT_EQ(admin.CurrentPageName(), "LoginPage");
  EXPECT_EQ(admin.Cookie("AutoLogin"), "");
}

// The running time is counted by the monotonic clock: the wall clock
// moved a year forward, then a day back, moves it not.
TEST_F(HubTest, TheRunningTimeHoldsWhenTheWallClockMoves) {
  using namespace std::chrono_literals;
  struct Shifted {
    ~Shifted() { clocks::ShiftForTests({}, {}); }
  } shifted;
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  ASSERT_EQ(admin.CurrentPageName(), "AdminPage");
  struct Case {
    clocks::Wall::duration wall;
    clocks::Steady::duration steady;
    int running;  // seconds, at least
  };
  for (const Case& c : {Case{24h * 365, 87s, 87}, Case{-24h, 167s, 167}}) {
    clocks::ShiftForTests(c.wall, c.steady);
    ASSERT_TRUE(admin.FireTimer("UpdateTimer"));
    std::smatch time;
    const std::string line = admin.Text("InfoLabel");
    ASSERT_TRUE(std::regex_match(line, time, std::regex("1 sessions, running for 00:(\\d\\d):(\\d\\d)"))) << line;
    const int seconds = std::stoi(time[1]) * 60 + std::stoi(time[2]);
    // The test's own time beside it: seconds, where the wall clock's gives a year or a day.
    EXPECT_GE(seconds, c.running) << line;
    EXPECT_LE(seconds, c.running + 60) << line;
  }
}

TEST_F(HubTest, PagesOfAdministratorsRefuseEveryoneElse) {
  // An ordinary user is shown the home page instead, and the browser never
  // gets the hub.
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  InSession(joe, [] { AdminPage()->Show(); });
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
  EXPECT_FALSE(BrowserHasPage(joe, "AdminPage"));

  // Nobody logged in: the login page.
  TestBrowser& anonymous = Browse();
  InSession(anonymous, [] { AdminPage()->Show(); });
  EXPECT_EQ(anonymous.CurrentPageName(), "LoginPage");
  EXPECT_FALSE(BrowserHasPage(anonymous, "AdminPage"));

  // A hub whose session is no longer an administrator's: its guarded
  // buttons do nothing, Logout still acts, and the old hub is refused.
  TestBrowser& admin = LoggedIn("Admin", "admin secret");
  Ref<class Session> session = SessionOf(admin);
  Ref<WebPage> hub = session->CurrentPage();
  session->Admin = false;
  ASSERT_TRUE(admin.Click("TestsButton"));
  EXPECT_EQ(admin.CurrentPageName(), "AdminPage");
  EXPECT_FALSE(session->HasPageNamed("TestPage")) << "the test page was not even made";
  EXPECT_TRUE(admin.MessageBoxes().empty());
  ASSERT_TRUE(admin.Click("LogoutButton"));
  EXPECT_EQ(admin.CurrentPageName(), "LoginPage");
  EXPECT_EQ(session->mainpage.get(), hub.get()) << "kept by the logout";
  InSession(admin, [&] { hub->Show(); });
  EXPECT_EQ(admin.CurrentPageName(), "LoginPage");
  EXPECT_EQ(session->PageCount(), 1);
}

TEST_F(HubTest, TheTestPagesFailuresAreRecordedOnceEach) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("TestsButton"));
  ASSERT_EQ(joe.CurrentPageName(), "TestPage");
  EXPECT_EQ(joe.Title(), "Tests");
  EXPECT_EQ(joe.Text("Button2"), "Back");
  EXPECT_EQ(joe.Text("JavaScriptErrorButton"), "Cause Javascript Error");
  EXPECT_EQ(joe.Text("NilObjectExceptionButton"), "Raise NilObjectException");
  EXPECT_EQ(joe.Text("OutOfBoundsExceptionButton1"), "Raise OutOfBoundsException");
  EXPECT_EQ(joe.Text("OutOfBoundsExceptionButton11"), "Raise OutOfMemoryException");
  EXPECT_EQ(joe.Text("Label1"), "You can create problems here to be logged.");
  EXPECT_EQ(joe.Find("Label1")->props["top"], 358);
  EXPECT_EQ(joe.Find("Label1")->props["lock"], "lb");
  EXPECT_EQ(joe.Find("OutOfBoundsExceptionButton11")->props["top"], 163);

  CaptureStderr();
  ASSERT_TRUE(joe.Click("NilObjectExceptionButton"));
  ASSERT_TRUE(joe.Click("NilObjectExceptionButton"));
  ASSERT_TRUE(joe.Click("OutOfBoundsExceptionButton1"));
  GetCapturedStderr();
  EXPECT_EQ(ExceptionRows(), (std::vector<std::string>{"NilObjectException:Joe:TestPage", "NilObjectException:Joe:TestPage",
                                                       "OutOfBoundsException:Joe:TestPage"}));
  EXPECT_TRUE(joe.MessageBoxes().empty()) << "no message box for the nil object";

  ASSERT_TRUE(joe.Click("JavaScriptErrorButton"));
  EXPECT_EQ(joe.Scripts(), std::vector<std::string>{"hello();"});
  EXPECT_EQ(Count("JavaScriptErrors"), 0) << "until the browser reports it";
  joe.ReportScriptError("ReferenceError: hello is not defined", "");
  EXPECT_EQ(Column("SELECT ErrorMessage || ':' || Login || ':' || CurrentPage AS v FROM JavaScriptErrors", "v"),
            std::vector<std::string>{"ReferenceError: hello is not defined:Joe:TestPage"});

  ASSERT_TRUE(joe.Click("Button2"));
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
}

using kzq::test::StatusKiB;

TEST_F(HubTest, TheMemoryButtonNeverTakesTheServerDown) {
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ASSERT_TRUE(joe.Click("TestsButton"));
  CaptureStderr();

  // Blocks the system gives are never written to: the peak resident size
  // does not grow by them.
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const int64_t peakBefore = StatusKiB("VmHWM");
  ASSERT_TRUE(joe.Click("OutOfBoundsExceptionButton11"));
  EXPECT_LT(StatusKiB("VmHWM") - peakBefore, 256 * 1024) << "kB";
  const size_t rowsBefore = ExceptionRows().size();
  EXPECT_LE(rowsBefore, 1u) << "at most one record, when this machine cannot give the blocks";

  // (Not under AddressSanitizer, whose allocator reserves address space of its own.)
  if (!kzq::test::kAddressSanitized) {
    // Where the system cannot give them, OutOfMemoryException is recorded and
    // the session goes on. The address space is limited to what the process
    // uses now and one and a half blocks.
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    struct rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(static_cast<int64_t>(StatusKiB("VmSize")) * 1024 + 1500000000LL);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
    const bool pressed = joe.Click("OutOfBoundsExceptionButton11");
    setrlimit(RLIMIT_AS, &saved);
    ASSERT_TRUE(pressed);
    std::vector<std::string> rows = ExceptionRows();
    ASSERT_EQ(rows.size(), rowsBefore + 1);
    EXPECT_EQ(rows.back(), "OutOfMemoryException:Joe:TestPage");
    EXPECT_EQ(Column("SELECT ErrorMessage FROM Exceptions ORDER BY rowid DESC LIMIT 1", "ErrorMessage"),
              std::vector<std::string>{"Failed to allocate a memoryblock with 1000000000 bytes in size."});
  }
  GetCapturedStderr();
  ASSERT_TRUE(joe.Click("Button2"));
  EXPECT_EQ(joe.CurrentPageName(), "UserPage");
}

}  // namespace
}  // namespace kzq::consolo::test
