// Sessions through the in-process test browser: creation and Open, lookups,
// implicit pages, the time-out, cookies, exception routing and quitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "Library/Clocks.h"
#include "Library/RuntimeExceptions.h"
#include "Web/ApplicationBridge.h"
#include "Web/ExceptionLimit.h"
#include "Web/PageSlices.h"
#include "HeapInUse.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

class SessionTest : public ::testing::Test {
 protected:
  // Another application in place of the fixture's (one exists at a time).
  template <class A, class... Args>
  A& Replace(Args&&... args) {
    owned_.reset();
    auto* a = new A(std::forward<Args>(args)...);
    owned_.reset(a);
    return *a;
  }
  std::unique_ptr<TestApp> owned_ = std::make_unique<TestApp>();
  TestApp& app = *owned_;
};

TEST_F(SessionTest, ABrowserGetsASessionWithTheDefaultPage) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  EXPECT_EQ(app.SessionCount(), 1);
  auto session = SessionOf(browser);
  ASSERT_TRUE(session);
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
  EXPECT_EQ(browser.Title(), "Main");
  EXPECT_EQ(browser.Text("Label"), "start");
  EXPECT_EQ(session->CurrentPage()->Name(), "MainPage");
  EXPECT_EQ(session->Platform(), static_cast<int32_t>(WebPlatform::Linux));
  EXPECT_EQ(session->Browser(), static_cast<int32_t>(WebBrowser::Chrome));
  EXPECT_EQ(session->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session->Header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(session->LanguageCode(), "en-US");
  ASSERT_TRUE(session->ClientTime());
  EXPECT_NEAR(session->ClientTime()->UnixTime(), Date().UnixTime(), 5);
  // Open, controls' Open before the page's, Shown of containers and page,
  // then Resized: the browser's 1200x800 is not the 800x600 the page was made for.
  std::vector<std::string> expected = {"session open", "open MainPage", "box shown", "shown MainPage",
                                       "resized 1200x800"};
  EXPECT_EQ(Events(), expected);
}

// The browser's clock is carried forward by the monotonic clock from its
// hello: a correction of the server's wall clock moves it not.
TEST_F(SessionTest, TheClientTimeFollowsTheBrowsersClockWhateverTheServersClockDoes) {
  using namespace std::chrono_literals;
  struct Shifted {
    ~Shifted() { clocks::ShiftForTests({}, {}); }
  } shifted;
  TestBrowser::Options options;
  // A browser two hours behind the server.
  const double hello = Date().UnixTime() - 7200;
  options.helloTime = hello * 1000;
  TestBrowser browser(app, options);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  ASSERT_TRUE(session->ClientTime());
  EXPECT_NEAR(session->ClientTime()->UnixTime(), hello, 5);
  struct Case {
    clocks::Wall::duration wall;
    clocks::Steady::duration steady;
    double ahead;  // of the hello, seconds
  };
  const Case cases[] = {{1h, {}, 0}, {-1h, {}, 0}, {24h * 365, 90s, 90}, {-24h, 600s, 600}};
  for (const Case& c : cases) {
    clocks::ShiftForTests(c.wall, c.steady);
    EXPECT_NEAR(Date().UnixTime() - hello,
                std::chrono::duration<double>(c.wall).count() + 7200, 5) << "the server's clock moved";
    EXPECT_NEAR(session->ClientTime()->UnixTime(), hello + c.ahead, 5) << c.ahead;
  }
}

TEST_F(SessionTest, SessionIdentifiersAndTokensAreUnguessable) {
  TestBrowser a(app), b(app);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  EXPECT_EQ(a.SessionIdentifier().size(), 32u);
  EXPECT_NE(a.SessionIdentifier(), b.SessionIdentifier());
  EXPECT_GE(a.Token().size(), 40u);
  EXPECT_NE(a.Token(), b.Token());
}

TEST_F(SessionTest, Lookups) {
  TestBrowser a(app), b(app);
  ASSERT_TRUE(a.Open());
  ASSERT_TRUE(b.Open());
  auto sa = SessionOf(a), sb = SessionOf(b);
  EXPECT_EQ(app.SessionCount(), 2);
  EXPECT_EQ(app.SessionAtIndex(0).get(), sa.get());
  EXPECT_EQ(app.SessionAtIndex(1).get(), sb.get());
  EXPECT_THROW(app.SessionAtIndex(2), OutOfBoundsException);
  EXPECT_THROW(app.SessionAtIndex(-1), OutOfBoundsException);
  EXPECT_EQ(app.SessionWithIdentifier(sb->Identifier()).get(), sb.get());
  EXPECT_FALSE(app.SessionWithIdentifier("nope"));
  EXPECT_FALSE(app.SessionWithIdentifier(""));

  auto label = sb->Main()->Label;
  EXPECT_EQ(app.SessionForControl(label).get(), sb.get());
  EXPECT_EQ(app.SessionForControlID(label->ControlID()).get(), sb.get());
  EXPECT_EQ(app.SessionForControlID(sa->Main()->Button->ControlID()).get(), sa.get());
  EXPECT_FALSE(app.SessionForControlID("c0"));
  EXPECT_FALSE(app.SessionForControl(nullptr));
  EXPECT_NE(label->ControlID(), sa->Main()->Label->ControlID());
}

TEST_F(SessionTest, CurrentSessionIsNilOutsideASessionsWork) {
  EXPECT_FALSE(WebSession::Current());
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  EXPECT_FALSE(WebSession::Current());
  WebSession* seen = nullptr;
  auto session = SessionOf(browser);
  session->Main()->Button->SetActionHandler([&](WebButton&) { seen = WebSession::Current().get(); });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(seen, session.get());
  EXPECT_FALSE(app.DefaultPage());
}

// A listing a slice at a time, as a page writes one: each slice adds a row
// of its run to the label and posts the next. Restarted while it lists, the
// page shows the later run's rows alone: the slice the earlier run had
// posted never runs. A session that ends leaves the slices it had.
class SlicedListing {
 public:
  explicit SlicedListing(MainPage& page) : page_(page) {}
  void Start(const std::string& name, int slices) {
    slices_.Stop();
    rows_.clear();
    Slice(name, 1, slices);
  }
  const std::vector<std::string>& Rows() const { return rows_; }

 private:
  void Slice(const std::string& name, int slice, int slices) {
    rows_.push_back(name + " " + std::to_string(slice));
    page_.Label->SetText(rows_.back());
    if (slice < slices) slices_.Post(page_, [this, name, slice, slices] { Slice(name, slice + 1, slices); });
  }
  MainPage& page_;
  PageSlices slices_;
  std::vector<std::string> rows_;
};

TEST_F(SessionTest, ASliceOfAStoppedRunNeverRuns) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  Ref<MainPage> page = SessionOf(browser)->Main();
  SlicedListing listing(*page);
  listing.Start("first", 5);
  EventLoop::Main().RunUntil([&] { return listing.Rows().size() == 3; }, std::chrono::seconds(10));
  ASSERT_EQ(listing.Rows().size(), 3u);
  listing.Start("second", 3);
  EventLoop::Main().RunUntil([&] { return listing.Rows().size() >= 3; }, std::chrono::seconds(10));
  // Its turns, and those the first run would have had.
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(listing.Rows(), (std::vector<std::string>{"second 1", "second 2", "second 3"}));
  browser.Pump();
  EXPECT_EQ(browser.Text("Label"), "second 3");

  // The session ends with a slice posted: it does not run.
  listing.Start("third", 3);
  SessionOf(browser)->Quit();
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(listing.Rows(), std::vector<std::string>{"third 1"});
}

TEST_F(SessionTest, ImplicitPages) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  auto main = session->Main();
  EXPECT_EQ(session->Main().get(), main.get());
  EXPECT_EQ(session->PageCount(), 1);
  EXPECT_TRUE(session->HasPageNamed("mainpage", true));
  EXPECT_FALSE(session->HasPageNamed("OtherPage"));

  // A page of that name that is not an implicit instance is not found by the implicit lookup.
  auto plain = New<OtherPage>();
  session->AddControl(plain);
  EXPECT_TRUE(session->HasPageNamed("OtherPage"));
  EXPECT_FALSE(session->HasPageNamed("OtherPage", true));
  auto other = session->Other();
  EXPECT_NE(other.get(), plain.get());
  EXPECT_EQ(session->PageCount(), 3);
  EXPECT_EQ(session->PageWithName("OtherPage").get(), plain.get());
  EXPECT_EQ(session->PageWithName("OtherPage", true).get(), other.get());
  EXPECT_EQ(session->PageAtIndex(0).get(), main.get());
  EXPECT_THROW(session->PageAtIndex(3), OutOfBoundsException);

  // An implicit page of the name but another class is replaced.
  session->RemoveControl(other);
  auto impostor = New<MainPage>();
  impostor->SetName("OtherPage");
  impostor->_ImplicitInstance = true;
  session->AddControl(impostor);
  auto fresh = session->Other();
  EXPECT_NE(static_cast<WebPage*>(fresh.get()), static_cast<WebPage*>(impostor.get()));
  EXPECT_FALSE(session->PageWithName("OtherPage", true).get() == static_cast<WebPage*>(impostor.get()));
}

TEST_F(SessionTest, TimeOutAfterTimeoutSecondsWithoutContact) {
  app.Timeout = 60;
  TestBrowser idle(app), busy(app);
  ASSERT_TRUE(idle.Open());
  ASSERT_TRUE(busy.Open());
  auto now = std::chrono::steady_clock::now();
  app.ExpireSessions(now + std::chrono::seconds(59));
  EXPECT_EQ(app.SessionCount(), 2);
  app.ExpireSessions(now + std::chrono::seconds(61));
  EXPECT_EQ(app.SessionCount(), 0);
  idle.Pump();
  EXPECT_TRUE(idle.QuitReceived());
  EXPECT_EQ(idle.QuitText(), app._DisconnectString.ToUTF8());

  // Contact resets the count; Timeout 0 never ends a session.
  TestBrowser again(app);
  ASSERT_TRUE(again.Open());
  app.Timeout = 0;
  app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::hours(24));
  EXPECT_EQ(app.SessionCount(), 1);
  app.Timeout = 60;
  again.SendRaw({{"type", "ping"}, {"token", again.Token()}});
  app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  EXPECT_EQ(app.SessionCount(), 1);
}

// Sessions whose browser left (its connection dropped) wait for it to come
// back until their time-out; of them, one address group (here an IPv6 /64
// of many addresses) keeps 256, and the one that left first gives way. A
// browser that comes back in time keeps its session, and counts no more
// among those that left; sessions whose browser is there are never given up.
TEST_F(SessionTest, SessionsLeftByTheirBrowsersAreBoundedPerAddressGroup) {
  app.Timeout = 60;
  constexpr int kPerGroup = 256;
  std::vector<std::unique_ptr<TestBrowser>> gone;
  for (int i = 0; i < kPerGroup + 2; ++i) {
    TestBrowser::Options options;
    options.remoteAddress = "2001:db8:1:2::" + std::to_string(i + 1);
    gone.push_back(std::make_unique<TestBrowser>(app, options));
    ASSERT_TRUE(gone.back()->Open());
  }
  TestBrowser::Options beside;
  beside.remoteAddress = "2001:db8:1:2::ffff";
  TestBrowser staying(app, beside);
  ASSERT_TRUE(staying.Open());
  gone[1]->Disconnect();
  gone[0]->Disconnect();
  for (int i = 2; i < kPerGroup; ++i) gone[static_cast<size_t>(i)]->Disconnect();
  EXPECT_EQ(app.SessionCount(), kPerGroup + 3);
  EXPECT_EQ(app.LeftSessionCount(), kPerGroup);
  // One more than the group keeps: the first to leave gives way.
  gone[kPerGroup]->Disconnect();
  EXPECT_EQ(app.SessionCount(), kPerGroup + 2);
  EXPECT_FALSE(gone[1]->Reconnect()) << "it left first";
  // Coming back within the time-out keeps the session; it then counts no more.
  ASSERT_TRUE(gone[0]->Reconnect());
  EXPECT_EQ(app.LeftSessionCount(), kPerGroup - 1);
  EXPECT_TRUE(staying.Connected());
  EXPECT_TRUE(gone[kPerGroup + 1]->Connected());
  TestBrowser::Options other;
  other.remoteAddress = "2001:db8:1:3::1";
  TestBrowser elsewhere(app, other);
  ASSERT_TRUE(elsewhere.Open());
  elsewhere.Disconnect();
  EXPECT_EQ(app.LeftSessionCount(), kPerGroup);
  EXPECT_EQ(app.SessionCount(), kPerGroup + 3);
  ASSERT_TRUE(elsewhere.Reconnect()) << "another group's";
}

// In all, over every address, the sessions kept for their browsers are
// bounded too (a small bound here), the one that left first giving way.
TEST_F(SessionTest, SessionsLeftByTheirBrowsersAreBoundedInAll) {
  app.Timeout = 60;
  app.SetLeftSessionLimits(256, 4);
  std::vector<std::unique_ptr<TestBrowser>> gone;
  for (int i = 0; i < 6; ++i) {
    TestBrowser::Options options;
    options.remoteAddress = "127.0.0." + std::to_string(i + 2);
    gone.push_back(std::make_unique<TestBrowser>(app, options));
    ASSERT_TRUE(gone.back()->Open());
  }
  for (auto& browser : gone) browser->Disconnect();
  EXPECT_EQ(app.LeftSessionCount(), 4);
  EXPECT_EQ(app.SessionCount(), 4);
  EXPECT_FALSE(gone[0]->Reconnect());
  EXPECT_FALSE(gone[1]->Reconnect());
  for (size_t i = 2; i < gone.size(); ++i) EXPECT_TRUE(gone[i]->Reconnect()) << i;
  EXPECT_EQ(app.LeftSessionCount(), 0);
  // They time out as before.
  app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  EXPECT_EQ(app.SessionCount(), 0);
}

// The memory of sessions that ended goes back to the system once the loop
// is at rest: a burst of sessions, each holding some 200 KB of pages, comes
// and goes; a second after the last has expired, the program's anonymous
// resident memory is back to within a quarter of what the burst took. (Not
// under a sanitizer, whose heap is its own.)
TEST_F(SessionTest, TheMemoryOfSessionsThatEndedGoesBackToTheSystem) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's heap";
  app.Timeout = 60;
  malloc_trim(0);
  const long before = StatusKiB("RssAnon");
  constexpr int kSessions = 120;
  std::vector<std::unique_ptr<TestBrowser>> browsers;
  std::vector<std::unique_ptr<char[]>> between;  // what outlives them, between their blocks
  for (int i = 0; i < kSessions; ++i) {
    browsers.push_back(std::make_unique<TestBrowser>(app));
    ASSERT_TRUE(browsers.back()->Open());
    Ref<MainPage> main = SessionOf(*browsers.back())->Main();
    for (int k = 0; k < 20; ++k) {
      main->AddControl(New<WebLabel>())->SetText(String(std::string(4000, static_cast<char>('a' + k % 26))));
    }
    between.push_back(std::make_unique<char[]>(64));
  }
  browsers.clear();
  const long held = StatusKiB("RssAnon") - before;
  app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  ASSERT_EQ(app.SessionCount(), 0);
  EventLoop::Main().RunFor(EventLoop::kTrimRest + std::chrono::milliseconds(500));
  const long after = StatusKiB("RssAnon") - before;
  std::printf("%d sessions: anonymous resident memory +%ld KiB held, %+ld KiB a moment after they expired\n", kSessions,
              held, after);
  EXPECT_GT(held, 16 * 1024);
  EXPECT_LT(after, held / 4);
}

// The browser pings at the period the server sets and takes the channel as
// lost when nothing answers; what the user did goes again, with its number,
// on the next channel, and is taken once.
TEST_F(SessionTest, PingsAreAnsweredAndWhatTheBrowserSendsAgainIsTakenOnce) {
  using Json = nlohmann::json;
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  int presses = 0;
  session->Main()->Button->SetActionHandler([&](WebButton&) { ++presses; });
  const std::string id = browser.Find("Button")->id;
  auto press = [&](int64_t seq) {
    browser.SendRaw({{"type", "event"}, {"token", browser.Token()}, {"seq", seq}, {"changes", Json::array()},
                     {"event", {{"id", id}, {"name", "Action"}, {"args", Json::array()}}}});
  };
  auto last = [&](const char* op) {
    const auto& ops = browser.Operations();
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      if ((*it)["op"] == op) return *it;
    }
    return Json();
  };
  EXPECT_EQ(last("config"), (Json{{"op", "config"}, {"ping", 5000}, {"lost", 10000}}));

  press(1);
  press(2);
  EXPECT_EQ(presses, 2);
  browser.SendRaw({{"type", "ping"}, {"token", browser.Token()}});
  browser.Pump();
  EXPECT_EQ(last("pong"), (Json{{"op", "pong"}, {"seen", 2}}));

  // The channel was lost before the browser heard the pong: 2 comes again, then 3.
  browser.Disconnect();
  browser.SetHelloFields({{"resume", true}});
  ASSERT_TRUE(browser.Reconnect());
  press(2);
  press(3);
  EXPECT_EQ(presses, 3);
  // Messages without a number are taken as they come; a malformed number counts as none.
  ASSERT_TRUE(browser.Click("Button"));
  browser.SendRaw({{"type", "event"}, {"token", browser.Token()}, {"seq", -1}, {"changes", Json::array()},
                   {"event", {{"id", id}, {"name", "Action"}, {"args", Json::array()}}}});
  EXPECT_EQ(presses, 5);

  // A new page load counts from 1 again.
  browser.Disconnect();
  browser.SetHelloFields({{"resume", false}});
  ASSERT_TRUE(browser.Reconnect());
  press(1);
  EXPECT_EQ(presses, 6);

  // Shorter time-outs ping more often, never more than once a second.
  for (const auto& [timeout, ping] : std::vector<std::pair<int, int>>{{24, 2000}, {6, 1000}, {0, 5000}, {600, 5000}}) {
    app.Timeout = timeout;
    browser.Disconnect();
    ASSERT_TRUE(browser.Reconnect());
    EXPECT_EQ(last("config"), (Json{{"op", "config"}, {"ping", ping}, {"lost", 2 * ping}})) << timeout;
  }
}

TEST_F(SessionTest, SessionQuitTellsTheBrowserAndDropsTheSession) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  session->Main()->Button->SetActionHandler([&](WebButton&) { WebSession::Current()->Quit(); });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_TRUE(browser.QuitReceived());
  EXPECT_EQ(app.SessionCount(), 0);
  EXPECT_TRUE(session->HasQuit());
  session->Quit();  // a second time does nothing
  // A new connection for the ended session is refused.
  EXPECT_FALSE(browser.Reconnect());
}

TEST_F(SessionTest, ApplicationQuitMayBeCalledTwice) {
  int closes = 0;
  struct ClosingApp : TestApp {
    int* closes;
    explicit ClosingApp(int* c) : closes(c) {}
    void Event_Close() override { ++*closes; }
  };
  auto& closing = Replace<ClosingApp>(&closes);
  ASSERT_TRUE(closing.Start({"--port=0"}));
  TestBrowser browser(closing);
  ASSERT_TRUE(browser.Open());
  closing.Quit();
  closing.Quit();
  browser.Pump();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(closing.SessionCount(), 0);
  EXPECT_TRUE(browser.QuitReceived());
  EXPECT_EQ(closing.Port(), 0);
  unsigned status = 0;
  browser.Request("GET", "/", "", &status);
  EXPECT_EQ(status, 503u);
}

// What a session leaves for later goes with it when it ends, before the loop
// runs again (after the application's quit, it may never run again): it never
// runs, and what it holds (a download's file, say) is released at once.
TEST_F(SessionTest, WorkLeftForLaterGoesWithTheSession) {
  const struct {
    const char* name;
    std::function<void(TestApp&, TestSession&)> end;
  } cases[] = {
      {"by its own Quit", [](TestApp&, TestSession& session) { session.Quit(); }},
      {"with the application", [](TestApp& application, TestSession&) { application.Quit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp& application = Replace<TestApp>();
    ASSERT_TRUE(application.Start({"--port=0"}));
    TestBrowser browser(application);
    ASSERT_TRUE(browser.Open());
    Ref<TestSession> session = SessionOf(browser);
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    session->RunLater([held, &ran] { ran = true; });
    held.reset();
    c.end(application, *session);
    EXPECT_TRUE(watch.expired()) << "released as the session ended";
    browser.Pump();
    EXPECT_FALSE(ran);
  }
}

TEST_F(SessionTest, OpenGetsTheArgumentsBeforeListening) {
  struct ArgsApp : TestApp {
    std::vector<std::string> seen;
    int portDuringOpen = -1;
    void Event_Open(const std::vector<String>& args) override {
      for (const auto& a : args) seen.push_back(a.ToUTF8());
      portDuringOpen = Port();
    }
  };
  auto& args = Replace<ArgsApp>();
  ASSERT_TRUE(args.Start({"--port=0", "--maxsockets=100", "extra"}));
  EXPECT_EQ(args.seen, (std::vector<std::string>{"--port=0", "--maxsockets=100", "extra"}));
  EXPECT_EQ(args.portDuringOpen, 0);
  EXPECT_GT(args.Port(), 0);
  EXPECT_EQ(args.SSLPort(), 0);  // no certificate
  args.Quit();
}

TEST_F(SessionTest, ExceptionsGoToTheSessionThenTheApplication) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  session->Main()->Button->SetActionHandler([](WebButton&) { throw NilObjectException("nothing there"); });

  Events().clear();
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"session exception NilObjectException nothing there",
                                                "app exception NilObjectException"}));
  // Neither handled it: the framework writes it to the browser's console.
  ASSERT_EQ(browser.ConsoleLines().size(), 1u);
  EXPECT_NE(browser.ConsoleLines()[0].find("NilObjectException: nothing there"), std::string::npos);

  // Handled by the session: the application hears nothing.
  Events().clear();
  session->handleExceptions = true;
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"session exception NilObjectException nothing there"}));

  // C++ exceptions arrive as the library's exceptions; the session keeps working.
  session->handleExceptions = false;
  session->Main()->Button->SetActionHandler([](WebButton&) { throw std::out_of_range("index"); });
  Events().clear();
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(Events().size(), 2u);
  EXPECT_EQ(Events()[1], "app exception OutOfBoundsException");
  session->Main()->Button->SetActionHandler([](WebButton& b) { b.SetCaption("fine"); });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.Text("Button"), "fine");
}

TEST_F(SessionTest, ExceptionOutsideAnySessionGoesToTheApplication) {
  Events().clear();
  app.RunHandler([] { throw IOException("disk"); }, "test");
  EXPECT_EQ(Events(), (std::vector<std::string>{"app exception IOException"}));
}

// The count in a line that tells dropped exceptions; -1 for any other line.
int64_t DroppedIn(const std::string& line) {
  static const std::regex form("UnhandledException: ([0-9]+) exceptions dropped");
  std::smatch m;
  return std::regex_match(line, m, form) ? std::stoll(m[1].str()) : -1;
}

// The bound over time: exceptions at a steady rate for ten minutes, and
// bursts, as the application meets them: a line when one is due at a drop,
// or when the minute is over (its timer), the rest when it stops.
TEST(ExceptionLimitTest, AtMostSixtyAMinuteAndEveryDropCounted) {
  using Clock = web::ExceptionLimit::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point t0 = Clock::now();
  const struct {
    const char* name;
    milliseconds gap;  // between exceptions
    int burst;         // exceptions at once
    size_t written;    // in full over the ten minutes
  } cases[] = {{"ten a second", milliseconds(100), 1, 600},
               // 60 of the bursts at 0, 75, 150, ... 525 s: each a minute after the last written
               {"a hundred every 25 s", milliseconds(25000), 100, 480},
               {"one a second, within the bound", milliseconds(1000), 1, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::ExceptionLimit limit;
    std::vector<Clock::time_point> written, lines;
    int64_t raised = 0, told = 0;
    auto tell = [&](const std::string& line, Clock::time_point now) {
      if (line.empty()) return;
      ASSERT_GT(DroppedIn(line), 0) << line;
      told += DroppedIn(line);
      lines.push_back(now);
    };
    for (Clock::time_point now = t0; now < t0 + std::chrono::minutes(10); now += c.gap) {
      if (auto due = limit.LineDue(); due && *due <= now) tell(limit.DueLine(now), now);  // the timer
      for (int i = 0; i < c.burst; ++i, ++raised) {
        if (limit.Take(now)) {
          written.push_back(now);
        } else {
          tell(limit.DueLine(now), now);
        }
      }
    }
    tell(limit.LastLine(), t0 + std::chrono::minutes(10));
    EXPECT_EQ(limit.LastLine(), "");
    EXPECT_EQ(static_cast<int64_t>(written.size()) + told, raised);
    for (size_t i = 0; i + web::ExceptionLimit::kPerMinute < written.size(); ++i) {
      ASSERT_GE(written[i + web::ExceptionLimit::kPerMinute] - written[i], web::ExceptionLimit::kMinute) << i;
    }
    // The line of the last drops, at the stop, may follow the one before at once.
    for (size_t i = 1; i + 1 < lines.size(); ++i) ASSERT_GE(lines[i] - lines[i - 1], web::ExceptionLimit::kMinute) << i;
    EXPECT_EQ(written.size(), c.written);
    // Each minute with drops has its line.
    EXPECT_EQ(lines.empty(), written.size() == static_cast<size_t>(raised));
    if (!lines.empty()) {
      EXPECT_GE(lines.size(), 8u);
    }
  }
}

// Many exceptions that nothing handles, in a session and outside any: the
// handlers hear each, the output holds the bound of them in full, and the
// lines that tell the others count the rest.
TEST_F(SessionTest, UnhandledExceptionsAreWrittenInFullWithinABound) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  SessionOf(browser)->Main()->Button->SetActionHandler([](WebButton&) { throw NilObjectException("again"); });
  const int clicks = 100, outside = 10;
  Events().clear();
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < clicks; ++i) ASSERT_TRUE(browser.Click("Button"));
  for (int i = 0; i < outside; ++i) app.RunHandler([] { throw IOException("disk"); }, "test");
  const size_t consoleBeforeStop = browser.ConsoleLines().size();
  app.Stop();
  std::istringstream out(::testing::internal::GetCapturedStderr());

  EXPECT_EQ(std::count(Events().begin(), Events().end(), "app exception NilObjectException"), clicks);
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "app exception IOException"), outside);
  int64_t full = 0, dropped = 0;
  std::vector<int64_t> told;
  for (std::string line; std::getline(out, line);) {
    if (line == "Unhandled NilObjectException: again" || line == "Unhandled IOException: disk") ++full;
    if (DroppedIn(line) >= 0) told.push_back(DroppedIn(line));
  }
  for (int64_t n : told) dropped += n;
  EXPECT_EQ(full, web::ExceptionLimit::kPerMinute);
  // The first drop is told at once, the others as the application stops.
  EXPECT_EQ(told, (std::vector<int64_t>{1, clicks + outside - web::ExceptionLimit::kPerMinute - 1}));
  EXPECT_EQ(full + dropped, clicks + outside);
  // The browser's console has the ones written in full.
  EXPECT_EQ(consoleBeforeStop, static_cast<size_t>(web::ExceptionLimit::kPerMinute));
}

TEST_F(SessionTest, ASessionThatOutlivesItsApplicationReachesItNoMore) {
  // The session ends as its application goes, or before it.
  const struct {
    const char* name;
    std::function<void(TestApp&, TestSession&)> end;
  } cases[] = {
      {"with the application", [](TestApp&, TestSession&) {}},
      {"by its own Quit", [](TestApp&, TestSession& session) { session.Quit(); }},
      {"by the time-out",
       [](TestApp& app, TestSession&) {
         app.Timeout = 60;
         app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::seconds(61));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp& application = Replace<TestApp>();
    Ref<TestSession> session;
    {
      TestBrowser browser(application);
      ASSERT_TRUE(browser.Open());
      session = SessionOf(browser);
      c.end(application, *session);
    }
    owned_.reset();
    EXPECT_TRUE(session->HasEnded());
    // Its exception stops at the session's own handler; nothing is queued, and
    // Quit has no application to tell.
    Events().clear();
    web::ControlsOf(*session).Run([] { throw NilObjectException("late"); });
    web::ControlsOf(*session).Enqueue(web::op::MsgBox("late"));
    session->Quit();
    EXPECT_EQ(Events(), (std::vector<std::string>{"session exception NilObjectException late"}));
    EXPECT_FALSE(web::EndpointOf(*session).HasPending());
  }
}

TEST_F(SessionTest, CookiesReachTheBrowserWithTheFrameworksFlags) {
  TestBrowser browser(app);
  browser.SetCookie("Login", "anna");
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  EXPECT_EQ(session->Cookies().Value("Login"), "anna");
  session->Main()->Button->SetActionHandler([](WebButton&) {
    auto s = WebSession::Current();
    s->Cookies().Set("Login", "bob b", std::chrono::system_clock::now() + std::chrono::hours(24 * 365));
    s->Cookies().Remove("AutoLogin");
  });
  browser.SetCookie("AutoLogin", "secret");
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.Cookie("Login"), "bob b");
  EXPECT_EQ(browser.Cookie("AutoLogin"), "");
  EXPECT_NE(browser.CookieLine("Login").find("; HttpOnly; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(browser.CookieLine("Login").find("Secure"), std::string::npos);
  EXPECT_NE(browser.CookieLine("AutoLogin").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(session->Cookies().Value("Login"), "bob b");

  // A cookie drop is used once, and only with the session's token.
  unsigned status = 0;
  browser.Request("POST", "/_kzq/s/" + browser.SessionIdentifier() + "/cookies/guess", "", &status);
  EXPECT_EQ(status, 204u);
}

// What a handler does after setting a cookie (another page after a login)
// reaches the browser after the cookies' operation, which it waits for.
TEST_F(SessionTest, TheCookiesGoBeforeWhatFollowsThem) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  auto session = SessionOf(browser);
  session->Main()->Button->SetActionHandler([](WebButton& button) {
    button.Page()->MsgBox("before");
    WebSession::Current()->Cookies().Set("K", "v");
    button.Page()->MsgBox("after");
  });
  const size_t before = browser.Operations().size();
  ASSERT_TRUE(browser.Click("Button"));
  std::vector<std::string> names;
  for (size_t i = before; i < browser.Operations().size(); ++i) {
    const auto& op = browser.Operations()[i];
    std::string name = op.value("op", "");
    if (name == "msgbox") name += " " + op.value("text", "");
    if (name == "cookies" || name.rfind("msgbox", 0) == 0) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"cookies", "msgbox before", "msgbox after"}));
  EXPECT_EQ(browser.Cookie("K"), "v");
}

TEST_F(SessionTest, CookiesOverTlsAreSecure) {
  TestBrowser::Options options;
  options.secure = true;
  TestBrowser browser(app, options);
  ASSERT_TRUE(browser.Open());
  SessionOf(browser)->Main()->Button->SetActionHandler(
      [](WebButton&) { WebSession::Current()->Cookies().Set("K", "v"); });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.CookieLine("K"), "K=v; Path=/; HttpOnly; SameSite=Lax; Secure");
}

TEST_F(SessionTest, ScriptErrorReportsReachJavaScriptError) {
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  std::string page = browser.ReportScriptError("ReferenceError: hello is not defined", "I pressed <b>");
  auto session = SessionOf(browser);
  EXPECT_EQ(session->lastError, "ReferenceError: hello is not defined");
  EXPECT_EQ(session->lastDetails, "I pressed <b>");
  EXPECT_NE(page.find("<h1>Thank You</h1>"), std::string::npos);
  EXPECT_NE(page.find("Your feedback helps us make improvements."), std::string::npos);

  // Without the session's token, nothing is reported.
  Events().clear();
  unsigned status = 0;
  browser.Request("POST", "/_kzq/s/" + browser.SessionIdentifier() + "/error", "message=x&token=wrong", &status);
  EXPECT_EQ(status, 403u);
  EXPECT_TRUE(Events().empty());
}

// A page the session shows while no browser is connected reaches the next
// one: before the first hello (a script error's report may come first) the
// page stays current when Open shows none, and the default page is not made.
TEST_F(SessionTest, APageShownWithoutABrowserReachesTheNextHello) {
  struct Case {
    const char* name;
    bool beforeFirstHello;
    bool openShowsMain;
    const char* page;  // what the browser shows after the hello
  };
  const Case cases[] = {
      {"before the first hello, Open shows none", true, false, "OtherPage"},
      {"before the first hello, Open shows another", true, true, "MainPage"},
      {"while the browser was away", false, false, "OtherPage"},
  };
  struct ShowsOnError : TestSession {
    using TestSession::TestSession;
    bool openShowsMain = false;
    void Event_Open() override {
      TestSession::Event_Open();
      if (openShowsMain) Main()->Show();
    }
    bool Event_JavaScriptError(const String& error, const String& details) override {
      TestSession::Event_JavaScriptError(error, details);
      Other()->Show();
      return false;
    }
  };
  struct ShowsOnErrorApp : TestApp {
    bool openShowsMain = false;
    Ref<WebSession> _CreateNewSession(const WebRequestContext& r, const String& id) override {
      Ref<ShowsOnError> session = New<ShowsOnError>(r, id);
      session->openShowsMain = openShowsMain;
      return session;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& shows = Replace<ShowsOnErrorApp>();
    shows.openShowsMain = c.openShowsMain;
    TestBrowser browser(shows);
    if (c.beforeFirstHello) {
      ASSERT_TRUE(browser.Load());
    } else {
      ASSERT_TRUE(browser.Open());
      ASSERT_EQ(browser.CurrentPageName(), "MainPage");
      browser.Disconnect();
    }
    Events().clear();
    browser.ReportScriptError("TypeError: x is undefined", "");
    auto session = SessionOf(browser);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->CurrentPage()->Name(), "OtherPage");
    ASSERT_TRUE(browser.Reconnect());
    EXPECT_EQ(browser.CurrentPageName(), c.page);
    EXPECT_EQ(session->CurrentPage()->Name(), c.page);
    // The page is the browser's to use: its button takes a click.
    if (std::string(c.page) == "OtherPage") {
      EXPECT_TRUE(browser.Click("Back"));
    }
    // The default page was not made for a session that had a page.
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "open MainPage"), c.openShowsMain ? 1 : 0);
  }
}

TEST_F(SessionTest, TheApplicationPageCarriesTheSessionsTexts) {
  TestBrowser browser(app);
  unsigned status = 0;
  std::string page = browser.Request("GET", "/", "", &status);
  ASSERT_EQ(status, 200u);
  EXPECT_NE(page.find("Something went wrong &lt;here&gt;"), std::string::npos);
  // Texts the session class does not have are their names.
  EXPECT_NE(page.find(">ErrorDialogQuestion<"), std::string::npos);
  EXPECT_NE(page.find("<noscript><div class=\"kzq-noscript\"><b>NoJavascriptMessage</b><br>NoJavascriptInstructions"),
            std::string::npos);
  EXPECT_NE(page.find(">Launching...<"), std::string::npos);
  EXPECT_NE(page.find("The application has gone off-line. Please try again later."), std::string::npos);
  EXPECT_NE(page.find("/_kzq/runtime.js?v="), std::string::npos);
}

TEST_F(SessionTest, UnsupportedBrowsersNeedTheSessionsConsent) {
  TestBrowser::Options options;
  options.userAgent = "Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko";
  {
    TestBrowser refused(app, options);
    EXPECT_FALSE(refused.Open());
    EXPECT_EQ(app.SessionCount(), 0);
  }

  struct Lenient : TestSession {
    using TestSession::TestSession;
    bool Event_AllowUnsupportedBrowser(String&, bool&) override { return true; }
  };
  struct LenientApp : TestApp {
    Ref<WebSession> _CreateNewSession(const WebRequestContext& r, const String& id) override {
      return New<Lenient>(r, id);
    }
  };
  auto& lenient = Replace<LenientApp>();
  TestBrowser served(lenient, options);
  EXPECT_TRUE(served.Open());
  EXPECT_EQ(served.CurrentPageName(), "MainPage");
}

}  // namespace
}  // namespace kzq::test

namespace kzq::test {
namespace {

TEST(SessionRoutesTest, RoutesUnderASessionsAddress) {
  TestApp app;
  app.HttpEntry().AddSessionRoute("echo/", [](WebSession& session, const std::string& rest, const web::RequestContext& r) {
    // The route runs in the session's work.
    EXPECT_EQ(WebSession::Current().get(), &session);
    return web::MakeResponse(200, "text/plain", rest, r.request);
  });
  TestBrowser browser(app);
  ASSERT_TRUE(browser.Open());
  unsigned status = 0;
  EXPECT_EQ(browser.Request("GET", "/_kzq/s/" + browser.SessionIdentifier() + "/echo/abc", "", &status), "abc");
  EXPECT_EQ(status, 200u);
  browser.Request("GET", "/_kzq/s/unknown/echo/abc", "", &status);
  EXPECT_EQ(status, 404u);
  browser.Request("GET", "/_kzq/s/" + browser.SessionIdentifier() + "/other", "", &status);
  EXPECT_EQ(status, 404u);
}

}  // namespace
}  // namespace kzq::test
