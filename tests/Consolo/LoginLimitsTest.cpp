// The bounds on failed logins: the waits that an account's, an address
// group's and a known browser's failures bring (on a clock of the test's
// own), a guesser with a new address for every guess, the known browsers'
// cookie and its key in the database, the failures in the log and their
// sum when the application ends, and through the login page attempts that
// wait on timers of their own while a known browser logs in at once.
#include "ConsoloTestSupport.h"

#include <queue>

#include "Consolo/Core/LoginLimits.h"
#include "Library/EventLoop.h"

namespace kzq::consolo::test {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;
using Attempt = LoginThrottle::Attempt;

// A time well after the clock's start, so that nothing counts as forgotten by its age.
const Clock::time_point kStart = Clock::time_point{} + 24h;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An attempt of a browser without a cookie for the login.
Attempt Unknown(const std::string& login, const std::string& group) { return {String(login), String(group), {}}; }
// An attempt of a browser whose cookie for the login has that nonce.
Attempt Known(const std::string& login, const std::string& group, const std::string& nonce) {
  return {String(login), String(group), nonce};
}

// Attempts made each when the one before is answered, each answered at
// once with a failure when its wait is over; the times of the answers.
std::vector<Clock::time_point> Guesses(LoginThrottle& throttle, const Attempt& attempt, int attempts,
                                       Clock::time_point& now) {
  std::vector<Clock::time_point> answers;
  for (int i = 0; i < attempts; ++i) {
    now += throttle.Wait(attempt, now);
    throttle.Failed(attempt, now);
    answers.push_back(now);
    now += 10ms;  // the next try, once the answer is there
  }
  return answers;
}

std::string Address(int n) { return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." + std::to_string(n % 256); }

TEST(LoginThrottleTest, AfterFiveFailuresOfAnAccountEachAttemptWaitsTwiceAsLongUpToThirtySeconds) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  const double expected[] = {0, 0, 0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
  int n = 0;
  for (double wait : expected) {
    // Every guess from another address: the account's count holds them all.
    Guesses(throttle, Unknown("Admin", Address(++n)), 1, now);
    now -= 10ms;
    const Attempt next = Unknown("Admin", Address(1000 + n));
    EXPECT_DOUBLE_EQ(Seconds(throttle.Wait(next, now)), wait);
    // The wait runs from the failure: half of it later, half is left.
    EXPECT_DOUBLE_EQ(Seconds(throttle.Wait(next, now + std::chrono::duration_cast<Clock::duration>(
                                                            std::chrono::duration<double>(wait / 2)))),
                     wait / 2);
  }
}

// Attempts answered at the end of the wait each had when it was made, by
// `lanes` guessers at a time, every attempt from an address of its own, for
// `length`; the times of the answers. At every attempt `check` runs.
std::vector<Clock::time_point> Lanes(LoginThrottle& throttle, int lanes, Clock::duration length,
                                     const std::function<void(Clock::time_point)>& check) {
  struct Event {
    Clock::time_point at;
    int lane;
    bool answer;
    bool operator>(const Event& other) const { return at > other.at; }
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> events;
  std::vector<Attempt> waiting(static_cast<size_t>(lanes));
  for (int lane = 0; lane < lanes; ++lane) events.push({kStart, lane, false});
  std::vector<Clock::time_point> answers;
  int addresses = 0;
  while (!events.empty() && events.top().at < kStart + length) {
    const Event event = events.top();
    events.pop();
    Attempt& attempt = waiting[static_cast<size_t>(event.lane)];
    if (event.answer) {
      throttle.Failed(attempt, event.at);
      answers.push_back(event.at);
      events.push({event.at + 10ms, event.lane, false});
    } else {
      attempt = Unknown("Admin", Address(++addresses));
      check(event.at);
      events.push({event.at + throttle.Wait(attempt, event.at), event.lane, true});
    }
  }
  return answers;
}

TEST(LoginThrottleTest, AGuesserWithANewAddressForEveryGuessGetsFewAnswersAndHoldsNoKnownBrowser) {
  LoginThrottle throttle;
  const std::string owner = "owner's nonce";
  Clock::duration longestForAFirstTimeBrowser{};
  const auto answers = Lanes(throttle, 4, 3min, [&](Clock::time_point now) {
    // The owner's browser that logged in before, from its own address and
    // from a guesser's; a first-time browser of the owner.
    EXPECT_EQ(throttle.Wait(Known("Admin", "10.9.9.9", owner), now), Clock::duration::zero());
    EXPECT_EQ(throttle.Wait(Known("Admin", Address(1), owner), now), Clock::duration::zero());
    longestForAFirstTimeBrowser = std::max(longestForAFirstTimeBrowser, throttle.Wait(Unknown("Admin", "10.9.9.9"), now));
  });
  ASSERT_GE(answers.size(), 10u);
  const Clock::time_point tenth = answers[9];
  const auto inTheMinute =
      std::count_if(answers.begin() + 10, answers.end(), [&](Clock::time_point t) { return t <= tenth + 60s; });
  EXPECT_LE(inTheMinute, 30);
  EXPECT_LE(inTheMinute, 12) << "four each 30 s";
  EXPECT_LE(answers.size(), 40u) << "in three minutes";
  EXPECT_LE(longestForAFirstTimeBrowser, 30s);
  EXPECT_GE(longestForAFirstTimeBrowser, 29s) << "the account's count holds every address";
}

// K guessers at once, every attempt from an address of its own, each made
// when the one before it is answered, for three minutes, then none: every
// attempt takes its turn (Take) and is answered when the turn comes, checked
// or not, as the login page does.
struct InFlight {
  std::vector<Clock::time_point> checks;  // when a password was checked
  long unchecked = 0;
  Clock::duration longestAnswer{};  // from an attempt to its answer
  Clock::time_point stopped{};
};
InFlight AttemptsInFlight(LoginThrottle& throttle, int lanes, const std::function<void(Clock::time_point)>& check) {
  struct Event {
    Clock::time_point at;
    int lane;
    bool operator>(const Event& other) const { return at > other.at; }
  };
  struct Waiting {
    Attempt attempt;
    LoginThrottle::Turn turn;
    Clock::time_point made;
  };
  std::priority_queue<Event, std::vector<Event>, std::greater<Event>> answers;
  std::vector<Waiting> waiting(static_cast<size_t>(lanes));
  InFlight seen;
  seen.stopped = kStart + 3min;
  int addresses = 0;
  auto answer = [&](Waiting& w, Clock::time_point now) {
    if (w.turn.checked) {
      throttle.Failed(w.attempt, now, w.turn.taken);
      seen.checks.push_back(now);
    } else {
      ++seen.unchecked;
    }
    seen.longestAnswer = std::max(seen.longestAnswer, now - w.made);
  };
  // An attempt made at `now`: answered at once, or when its turn comes.
  auto attempt = [&](int lane, Clock::time_point now) {
    for (;;) {
      if (now >= seen.stopped) return;
      check(now);
      Waiting& w = waiting[static_cast<size_t>(lane)];
      w = {Unknown("Admin", Address(++addresses)), {}, now};
      w.turn = throttle.Take(w.attempt, now);
      if (w.turn.wait > Clock::duration::zero()) {
        answers.push({now + w.turn.wait, lane});
        return;
      }
      answer(w, now);
      now += 10ms;  // the next try, once the answer is there
    }
  };
  for (int lane = 0; lane < lanes; ++lane) attempt(lane, kStart);
  while (!answers.empty()) {
    const Event event = answers.top();
    answers.pop();
    answer(waiting[static_cast<size_t>(event.lane)], event.at);
    attempt(event.lane, event.at + 10ms);
  }
  return seen;
}

TEST(LoginThrottleTest, AttemptsInFlightAreCheckedOnceAWaitOfTheAccountHoweverManyWait) {
  for (int lanes : {4, 50, 1000}) {
    LoginThrottle throttle;
    const InFlight seen = AttemptsInFlight(throttle, lanes, [&](Clock::time_point now) {
      ASSERT_EQ(throttle.Take(Known("Admin", Address(1), "owner's nonce"), now).wait, Clock::duration::zero());
    });
    ASSERT_GE(seen.checks.size(), 10u) << lanes;
    const Clock::time_point tenth = seen.checks[9];
    const auto inTheMinute =
        std::count_if(seen.checks.begin() + 10, seen.checks.end(), [&](Clock::time_point t) { return t <= tenth + 60s; });
    // Two turns of 30 s (three at its ends), where every attempt waiting checked gives `lanes` each.
    EXPECT_LE(inTheMinute, 3) << lanes;
    EXPECT_LE(seen.checks.size(), 16u) << lanes << " in three minutes";
    if (lanes > 4) {
      EXPECT_GT(seen.unchecked, lanes) << lanes;
    }
    // Nobody waits past the longest wait; so once the guessing stops, what
    // waited is answered within it, and a first-time browser of the owner
    // is then checked within its wait.
    EXPECT_LE(seen.longestAnswer, 30s) << lanes;
    const LoginThrottle::Turn owner = throttle.Take(Unknown("Admin", "10.9.9.9"), seen.stopped + 35s);
    EXPECT_TRUE(owner.checked) << lanes;
    EXPECT_LE(owner.wait, 30s) << lanes;
  }
}

TEST(LoginThrottleTest, AnAddressGroupWaitsAfterTwentyFailuresWhateverTheNames) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  for (int i = 0; i < 19; ++i) Guesses(throttle, Unknown("user" + std::to_string(i), "10.0.0.1"), 1, now);
  EXPECT_EQ(throttle.Wait(Unknown("someone", "10.0.0.1"), now), Clock::duration::zero());
  Guesses(throttle, Unknown("user19", "10.0.0.1"), 1, now);
  EXPECT_GT(throttle.Wait(Unknown("someone", "10.0.0.1"), now), 900ms);
  EXPECT_EQ(throttle.Wait(Unknown("someone", "10.0.0.2"), now), Clock::duration::zero());
  EXPECT_EQ(throttle.Wait(Known("someone", "10.0.0.1", "nonce"), now), Clock::duration::zero()) << "a known browser";
}

TEST(LoginThrottleTest, AKnownBrowserIsHeldByItsOwnFailuresAlone) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  // Guessers hold the account and the browser's address group.
  Guesses(throttle, Unknown("Admin", "10.0.0.1"), 12, now);
  for (int i = 0; i < 20; ++i) Guesses(throttle, Unknown("user" + std::to_string(i), "10.0.0.7"), 1, now);
  ASSERT_GT(throttle.Wait(Unknown("Admin", "10.0.0.7"), now), 29s);
  EXPECT_EQ(throttle.Wait(Known("Admin", "10.0.0.7", "a"), now), Clock::duration::zero());
  // Its own failures hold it as an account's do; another known browser of
  // the account stays free.
  Guesses(throttle, Known("Admin", "10.0.0.7", "a"), 5, now);
  EXPECT_DOUBLE_EQ(Seconds(throttle.Wait(Known("Admin", "10.0.0.7", "a"), now - 10ms)), 1);
  EXPECT_EQ(throttle.Wait(Known("Admin", "10.0.0.7", "b"), now), Clock::duration::zero());
  // Its success forgets them; the account's failures stay counted.
  throttle.Succeeded(Known("Admin", "10.0.0.7", "a"));
  EXPECT_EQ(throttle.Wait(Known("Admin", "10.0.0.7", "a"), now), Clock::duration::zero());
  throttle.Succeeded(Unknown("Admin", "10.0.0.8"));
  EXPECT_GT(throttle.Wait(Unknown("Admin", "10.0.0.8"), now), 29s);
}

TEST(LoginThrottleTest, FailuresAreForgottenAQuarterOfAnHourAfterTheLast) {
  struct Case {
    const char* what;
    std::function<Attempt(int)> attempt;  // the nth attempt
    int free;
  };
  const Case cases[] = {
      {"an account", [](int n) { return Unknown("Admin", Address(n)); }, 5},
      {"a known browser", [](int) { return Known("Joe", "10.0.0.1", "j"); }, 5},
      {"an address group", [](int n) { return Unknown("user" + std::to_string(n), "10.0.0.3"); }, 20},
  };
  for (const Case& c : cases) {
    LoginThrottle throttle;
    Clock::time_point now = kStart;
    for (int n = 0; n < c.free; ++n) Guesses(throttle, c.attempt(n), 1, now);
    // A second before the quarter of an hour, a failure is the sixth (or the twenty-first).
    now += 15min - 1s;
    throttle.Failed(c.attempt(100), now);
    EXPECT_DOUBLE_EQ(Seconds(throttle.Wait(c.attempt(101), now)), 2) << c.what;
    // A quarter of an hour after the last, they are forgotten: counted from one again.
    now += 15min;
    EXPECT_EQ(throttle.Wait(c.attempt(102), now), Clock::duration::zero()) << c.what;
    throttle.Failed(c.attempt(103), now);
    EXPECT_EQ(throttle.Wait(c.attempt(104), now), Clock::duration::zero()) << c.what;
  }
}

// The tables have a fixed size: a flood of new names and addresses shares
// their counts, and can neither grow them nor make an account's failures
// forgotten (only first-time browsers may then wait longer).
TEST(LoginThrottleTest, AFloodOfNewNamesAndAddressesLeavesAnAccountsCountAsItWas) {
  LoginThrottle throttle;
  LoginThrottle::Limits limits;
  limits.buckets = 1024;
  limits.entries = 100;
  throttle.SetLimits(limits);
  Clock::time_point now = kStart;
  Guesses(throttle, Unknown("Admin", "10.0.0.1"), 7, now);
  const Clock::duration before = throttle.Wait(Unknown("Admin", "10.0.0.2"), now);
  ASSERT_GT(before, 3s);
  for (int i = 0; i < 20000; ++i) {
    throttle.Failed(Unknown("junk" + std::to_string(i), Address(i)), now);
    throttle.Failed(Known("Guest", Address(i), "junk" + std::to_string(i)), now);
  }
  EXPECT_GE(throttle.Wait(Unknown("Admin", "10.0.0.2"), now), before);
  EXPECT_EQ(throttle.Wait(Known("Admin", "10.0.0.2", "owner"), now), Clock::duration::zero());
  EXPECT_LE(throttle.Wait(Unknown("someone", "10.0.0.2"), now), limits.longestWait);
}

TEST(KnownBrowsersTest, ACookieHoldsForItsLoginAloneUnderItsKey) {
  KnownBrowsers browsers, other;
  EXPECT_EQ(browsers.Issue("Admin"), "") << "no key, no cookie";
  browsers.SetKey(KnownBrowsers::NewKey());
  other.SetKey(KnownBrowsers::NewKey());
  const std::string cookie = browsers.Issue("Admin");
  ASSERT_TRUE(std::regex_match(cookie, std::regex("[0-9a-f]{96}Admin"))) << cookie;
  EXPECT_EQ(browsers.Check(cookie, "Admin"), cookie.substr(0, 32));
  EXPECT_NE(browsers.Issue("Admin").substr(0, 32), cookie.substr(0, 32)) << "a new nonce each time";
  const std::string umlaut = browsers.Issue(String("J\xC3\xB6rg"));
  EXPECT_FALSE(browsers.Check(umlaut, String("J\xC3\xB6rg")).empty());

  auto flipped = [&](size_t at) {
    std::string value = cookie;
    value[at] = value[at] == '0' ? '1' : '0';
    return value;
  };
  struct Case {
    const char* what;
    std::string value, login;
  };
  const Case refused[] = {
      {"another login", cookie, "Joe"},
      {"the login in another case", cookie, "admin"},
      {"the name changed in the cookie", cookie.substr(0, 96) + "Joe", "Joe"},
      {"the nonce changed", flipped(3), "Admin"},
      {"the digest changed", flipped(40), "Admin"},
      {"cut", cookie.substr(0, 95), ""},
      {"empty", "", ""},
      {"of another key", other.Issue("Admin"), "Admin"},
  };
  for (const Case& c : refused) EXPECT_EQ(browsers.Check(c.value, String(c.login)), "") << c.what;
}

class FailedLoginsTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
  }
  std::vector<std::string> LogSince(size_t from) {
    std::vector<std::string> log = LogLines();
    return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(std::min(from, log.size())), log.end());
  }
};

TEST_F(FailedLoginsTest, TenLinesAMinuteAndThenOneLineSummingTheRest) {
  FailedLoginLog log;
  Clock::time_point now = kStart;
  const size_t from = LogLines().size();
  for (int i = 0; i < 12; ++i) log.Failed("Admin", "10.0.0.5", now += 1s);
  for (int i = 0; i < 3; ++i) log.Failed("Joe", "10.0.0.6", now += 1s);
  log.Failed("new\nline", "10.0.0.7", now += 1s);
  std::vector<std::string> lines = LogSince(from);
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Failed login of \"Admin\" from 10.0.0.5");
  EXPECT_EQ(log.Pending(), 6);
  log.Flush(kStart + 60s);
  EXPECT_EQ(LogSince(from).size(), 10u) << "the minute since the first line is not over";
  log.Flush(kStart + 61s);
  lines = LogSince(from);
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[10], "Failed logins: 6 more in the last minute (\"Joe\": 3 from 1 address, \"Admin\": 2 from 1 "
                       "address, \"new?line\": 1 from 1 address; \"Joe\" from 10.0.0.6: 3, \"Admin\" from 10.0.0.5: "
                       "2, \"new?line\" from 10.0.0.7: 1)");
  EXPECT_EQ(log.Pending(), 0);
  // A new minute begins with lines of their own again; also in LogMessages.
  log.Failed("Admin", "10.0.0.5", kStart + 70s);
  EXPECT_EQ(LogSince(from).back(), "Failed login of \"Admin\" from 10.0.0.5");
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid DESC LIMIT 1", "Message").front(),
            "Failed login of \"Admin\" from 10.0.0.5");
}

TEST_F(FailedLoginsTest, AttemptsAnsweredUncheckedAreCountedApartInTheMinutesLine) {
  struct Case {
    int failures, uncheckedAdmin, uncheckedJoe;
    const char* line;
  };
  const Case cases[] = {
      {12, 950, 0,
       "Failed logins: 2 more in the last minute (\"Admin\": 2 from 1 address; \"Admin\" from 10.0.0.5: 2); 950 "
       "attempts answered unchecked while others waited (\"Admin\": 950)"},
      {3, 2, 1,
       "Failed logins: 0 more in the last minute; 3 attempts answered unchecked while others waited (\"Admin\": 2, "
       "\"Joe\": 1)"},
      {0, 0, 1, "Failed logins: 0 more in the last minute; 1 attempt answered unchecked while others waited (\"Joe\": 1)"},
  };
  for (const Case& c : cases) {
    FailedLoginLog log;
    const size_t from = LogLines().size();
    for (int i = 0; i < c.failures; ++i) log.Failed("Admin", "10.0.0.5", kStart);
    for (int i = 0; i < c.uncheckedAdmin; ++i) log.Unchecked("Admin", kStart + 1s);
    for (int i = 0; i < c.uncheckedJoe; ++i) log.Unchecked("Joe", kStart + 2s);
    log.Flush(kStart + 59s);
    EXPECT_EQ(LogSince(from).size(), size_t(std::min(c.failures, 10))) << "the minute is not over";
    log.Flush(kStart + 62s);
    EXPECT_EQ(LogSince(from).back(), c.line);
    EXPECT_EQ(log.PendingUnchecked(), 0);
  }
}

TEST_F(FailedLoginsTest, ASummingLineListsTheFiveMostFrequentAndCountsTheOthers) {
  FailedLoginLog log;
  Clock::time_point now = kStart;
  const size_t from = LogLines().size();
  for (int i = 0; i < FailedLoginLog::kLinesPerMinute; ++i) log.Failed("first", "10.0.0.1", now);
  for (int n = 1; n <= 8; ++n) {
    for (int i = 0; i < n; ++i) log.Failed("u" + std::to_string(n), "10.0.1." + std::to_string(n), now);
  }
  log.Flush(kStart + 60s);
  EXPECT_EQ(LogSince(from).back(),
            "Failed logins: 36 more in the last minute (\"u8\": 8 from 1 address, \"u7\": 7 from 1 address, \"u6\": 6 "
            "from 1 address, \"u5\": 5 from 1 address, \"u4\": 4 from 1 address, 6 of other names; \"u8\" from "
            "10.0.1.8: 8, \"u7\" from 10.0.1.7: 7, \"u6\" from 10.0.1.6: 6, \"u5\" from 10.0.1.5: 5, \"u4\" from "
            "10.0.1.4: 4, 6 of other names or addresses)");
}

TEST_F(FailedLoginsTest, AnAccountGuessedFromManyAddressesIsSummedAsOne) {
  FailedLoginLog log;
  const size_t from = LogLines().size();
  for (int i = 1; i <= 61; ++i) log.Failed("Admin", String("10.0.2." + std::to_string(i)), kStart);
  log.Failed("Admin", "10.0.2.61", kStart);
  log.Failed("Joe", "10.0.2.61", kStart);
  log.Flush(kStart + 60s);
  EXPECT_EQ(LogSince(from).back(),
            "Failed logins: 53 more in the last minute (\"Admin\": 52 from 51 addresses, \"Joe\": 1 from 1 address; "
            "\"Admin\" from 10.0.2.61: 2, \"Admin\" from 10.0.2.11: 1, \"Admin\" from 10.0.2.12: 1, \"Admin\" from "
            "10.0.2.13: 1, \"Admin\" from 10.0.2.14: 1, 47 of other names or addresses)");
}

TEST_F(FailedLoginsTest, TheApplicationsEndWritesWhatIsCountedBeforeAppClose) {
  for (int i = 0; i < 14; ++i) {
    app->FailedLogins.Failed("Admin", String("10.0.3." + std::to_string(i)), Clock::now());
  }
  ASSERT_EQ(app->FailedLogins.Pending(), 4);
  // As the framework ends the application (a signal, "Quit all Sessions and Quit Web App").
  app->Event_Close();
  std::vector<std::string> log = LogLines();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "Failed logins: 4 more in the last minute (\"Admin\": 4 from 4 addresses; \"Admin\" "
                                 "from 10.0.3.10: 1, \"Admin\" from 10.0.3.11: 1, \"Admin\" from 10.0.3.12: 1, "
                                 "\"Admin\" from 10.0.3.13: 1)");
  EXPECT_EQ(log.back(), "App close");
}

TEST(FailedLoginLogTest, ANameIsShownQuotedWithoutControlCharactersAndCut) {
  struct Case {
    std::string login, shown;
  };
  const Case cases[] = {
      {"Admin", "\"Admin\""},
      {"Admin ", "\"Admin \""},
      {"", "\"\""},
      {"a\r\nb\tc", "\"a??b?c\""},
      {std::string(64, 'x'), "\"" + std::string(64, 'x') + "\""},
      {std::string(65, 'x'), "\"" + std::string(61, 'x') + "\xE2\x80\xA6\""},
  };
  for (const Case& c : cases) EXPECT_EQ(FailedLoginLog::Shown(String(c.login)).ToUTF8(), c.shown) << c.login;
}

using KnownBrowserKeyTest = FailedLoginsTest;

// The key of the known browsers' cookies: made at the first start, kept in
// the database, read again at the next.
TEST_F(KnownBrowserKeyTest, TheCookiesKeyIsMadeOnceAndKeptInTheDatabase) {
  const std::vector<std::string> stored = Column("SELECT Value FROM Secrets WHERE Name = 'KnownBrowserKey'", "Value");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(std::regex_match(stored[0], std::regex("[0-9a-f]{64}"))) << stored[0];
  const std::string cookie = app->Browsers.Issue("Admin");
  // The next start of the application on the same file.
  app.reset();
  app = std::make_unique<AppClass>();
  Start();
  EXPECT_FALSE(app->Browsers.Check(cookie, "Admin").empty());
  EXPECT_EQ(Column("SELECT Value FROM Secrets", "Value"), stored);
  // A value that is not a key is replaced by a new one.
  app->db->SQLExecute("UPDATE Secrets SET Value = 'short'");
  app->db->Commit();
  const std::string made = StoredSecret(*app->db, "KnownBrowserKey", KnownBrowsers::kKeyBytes);
  EXPECT_EQ(made.size(), KnownBrowsers::kKeyBytes);
  EXPECT_NE(Column("SELECT Value FROM Secrets", "Value"), stored);
}

class LoginWaitTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    Start();
    LoginThrottle::Limits limits;
    limits.firstWait = 300ms;
    limits.longestWait = 1200ms;
    app->LoginFailures.SetLimits(limits);
  }
  TestBrowser& From(const std::string& address, const std::string& knownBrowser = {}) {
    TestBrowser::Options options;
    options.remoteAddress = address;
    browsers.push_back(std::make_unique<TestBrowser>(*app, options));
    if (!knownBrowser.empty()) browsers.back()->SetCookie(KnownBrowsers::kCookie, knownBrowser);
    EXPECT_TRUE(browsers.back()->Open());
    return *browsers.back();
  }
  // Runs the loop until the condition holds; false when it did not within
  // the bound (an answer that never comes).
  bool OnTheLoop(TestBrowser& browser, const std::function<bool()>& done) {
    EventLoop::Main().RunUntil(
        [&] {
          browser.Pump();
          return done();
        },
        std::chrono::seconds(10));
    return done();
  }
  static double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
};

TEST_F(LoginWaitTest, AWaitingAttemptIsAnsweredOnItsOwnTimerWhileAKnownBrowserLogsInAtOnce) {
  // The owner's browser has logged in before.
  TestBrowser& before = From("127.0.0.6");
  LogIn(before, "Admin", "admin secret");
  const std::string known = before.Cookie(KnownBrowsers::kCookie);
  ASSERT_FALSE(known.empty());
  const std::string line = before.CookieLine(KnownBrowsers::kCookie);
  EXPECT_NE(line.find("; HttpOnly; SameSite=Strict"), std::string::npos) << line;
  EXPECT_EQ(line.find("Secure"), std::string::npos) << "not over TLS";

  TestBrowser& guesser = From("127.0.0.5");
  for (int i = 0; i < 5; ++i) LogIn(guesser, "Admin", "guess " + std::to_string(i));
  EXPECT_EQ(guesser.MessageBoxes().size(), 5u) << "the first five are answered at once";

  // The sixth waits its turn: the press returns, nothing is answered yet,
  // the button stays disabled whatever is typed, and pressing again adds
  // no attempt.
  auto pressed = std::chrono::steady_clock::now();
  LogIn(guesser, "Admin", "guess 5");
  EXPECT_FALSE(guesser.IsEnabled("LoginContainer1.LoginButton"));
  ASSERT_TRUE(guesser.Type("LoginContainer1.Login", "Admin"));
  EXPECT_FALSE(guesser.IsEnabled("LoginContainer1.LoginButton"));
  ASSERT_TRUE(guesser.PressKey("LoginContainer1.Passwort", 13));
  EXPECT_EQ(guesser.MessageBoxes().size(), 5u);

  // A first-time browser of the owner waits as well, from anywhere; the
  // owner's browser that logged in before logs in at once, from its own
  // address and from the guesser's.
  TestBrowser& firstTime = From("127.0.0.7");
  LogIn(firstTime, "Admin", "admin secret");
  EXPECT_EQ(firstTime.CurrentPageName(), "LoginPage");
  for (const char* address : {"127.0.0.6", "127.0.0.5"}) {
    TestBrowser& owner = From(address, known);
    LogIn(owner, "Admin", "admin secret");
    EXPECT_EQ(owner.CurrentPageName(), "AdminPage") << address;
    EXPECT_TRUE(owner.MessageBoxes().empty());
  }

  // The answer comes on the loop's timer, the same as any failure's; the
  // button follows the login's text again.
  ASSERT_TRUE(OnTheLoop(guesser, [&] { return guesser.MessageBoxes().size() == 6; }));
  const double answered = MsSince(pressed);
  EXPECT_EQ(guesser.MessageBoxes().back(), "Invalid login or password!");
  EXPECT_EQ(guesser.CurrentPageName(), "LoginPage");
  EXPECT_TRUE(guesser.IsEnabled("LoginContainer1.LoginButton"));
  ASSERT_TRUE(OnTheLoop(firstTime, [&] { return firstTime.CurrentPageName() == "AdminPage"; }));
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Failed login of \"Admin\" from 127.0.0.5"), 6);
  EXPECT_EQ(ReadFile(folder / "log.txt").find("guess"), std::string::npos) << "no password is written";

  // A waiting attempt is checked with the password the form holds when its turn comes.
  pressed = std::chrono::steady_clock::now();
  LogIn(guesser, "Admin", "guess 6");
  ASSERT_TRUE(guesser.Type("LoginContainer1.Passwort", "admin secret"));
  ASSERT_TRUE(OnTheLoop(guesser, [&] { return guesser.CurrentPageName() == "AdminPage"; }));
  EXPECT_EQ(guesser.MessageBoxes().size(), 6u);
  std::printf("waiting attempts answered after %.0f ms (a wait of 300 ms) and %.0f ms (1200 ms)\n", answered,
              MsSince(pressed));
}

// Past the free failures an account gives its turns one a wait apart: two
// attempts take them (300 ms and 900 ms on), the next would wait longer
// than the longest wait and is answered without a check, the right password
// with it, after half the longest wait at least.
TEST_F(LoginWaitTest, AnAttemptPastTheAccountsTurnsIsAnsweredWithoutACheck) {
  for (int i = 0; i < 5; ++i) {
    TestBrowser& guesser = From("127.0.1." + std::to_string(i + 1));
    LogIn(guesser, "Admin", "guess");
    ASSERT_EQ(guesser.MessageBoxes().size(), 1u) << i;
  }
  std::vector<TestBrowser*> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(&From("127.0.2." + std::to_string(i + 1)));
    LogIn(*waiting.back(), "Admin", "guess");
  }
  TestBrowser& owner = From("127.0.3.1");
  LogIn(owner, "Admin", "admin secret");
  const auto pressed = std::chrono::steady_clock::now();
  for (TestBrowser* browser : waiting) EXPECT_TRUE(browser->MessageBoxes().empty());
  EXPECT_TRUE(owner.MessageBoxes().empty());
  ASSERT_TRUE(OnTheLoop(owner, [&] { return owner.MessageBoxes().size() == 1; }));
  EXPECT_EQ(owner.MessageBoxes().back(), "Invalid login or password!");
  EXPECT_EQ(owner.CurrentPageName(), "LoginPage");
  EXPECT_GE(MsSince(pressed), 550) << "half the longest wait at least";
  for (TestBrowser* browser : waiting) {
    ASSERT_TRUE(OnTheLoop(*browser, [&] { return browser->MessageBoxes().size() == 1; }));
    EXPECT_EQ(browser->MessageBoxes().back(), "Invalid login or password!");
  }
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.rfind("Failed login of \"Admin\"", 0) == 0; }),
            7);
  EXPECT_EQ(app->FailedLogins.PendingUnchecked(), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Login of Admin from 127.0.3.1"), 0);
}

// A name typed while an attempt waits is an attempt of its own: it waits for
// its own turn, so that a short wait of one name cannot open a guess at another.
TEST_F(LoginWaitTest, ANameChangedWhileAnAttemptWaitsWaitsItsOwnTurn) {
  TestBrowser& guesser = From("127.0.0.5");
  for (size_t i = 0; i < 7; ++i) {
    LogIn(guesser, "Admin", "guess");
    ASSERT_TRUE(OnTheLoop(guesser, [&] { return guesser.MessageBoxes().size() == i + 1; }));
  }
  const auto adminFailed = std::chrono::steady_clock::now();  // Admin now waits 1200 ms
  TestBrowser& other = From("127.0.0.8");
  for (int i = 0; i < 6; ++i) LogIn(other, "Nobody", "guess");  // the sixth waits 300 ms
  ASSERT_EQ(other.MessageBoxes().size(), 5u);
  ASSERT_TRUE(other.Type("LoginContainer1.Login", "Admin"));
  ASSERT_TRUE(other.Type("LoginContainer1.Passwort", "admin secret"));
  ASSERT_TRUE(OnTheLoop(other, [&] { return other.CurrentPageName() == "AdminPage"; }));
  EXPECT_GE(MsSince(adminFailed), 1100) << "Admin's own wait, not the other name's";
  EXPECT_EQ(other.MessageBoxes().size(), 5u);
}

TEST_F(LoginWaitTest, ASessionThatEndsWhileItsAttemptWaitsIsAnsweredNever) {
  TestBrowser& guesser = From("127.0.0.5");
  for (int i = 0; i < 6; ++i) LogIn(guesser, "Admin", "guess");
  EXPECT_EQ(guesser.MessageBoxes().size(), 5u);
  InSession(guesser, [&] { SessionOf(guesser)->Quit(); });
  EventLoop::Main().RunFor(std::chrono::milliseconds(1000));
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Failed login of \"Admin\" from 127.0.0.5"), 5);
}

// Addresses of an IPv6 /64 count as one group: twenty failures from its
// addresses hold a first-time browser from another address of it.
TEST_F(LoginWaitTest, TheAddressesOfAnIPv6HostCountAsOne) {
  for (int i = 0; i < 20; ++i) {
    TestBrowser& browser = From("2001:db8:0:1::" + std::to_string(i + 1));
    LogIn(browser, "user" + std::to_string(i), "guess");
    ASSERT_EQ(browser.MessageBoxes().size(), 1u) << i;
  }
  TestBrowser& sameHost = From("2001:db8:0:1:ffff::9");
  LogIn(sameHost, "Joe", "joe secret");
  EXPECT_EQ(sameHost.CurrentPageName(), "LoginPage") << "it waits";
  TestBrowser& otherHost = From("2001:db8:0:2::1");
  LogIn(otherHost, "Joe", "joe secret");
  EXPECT_EQ(otherHost.CurrentPageName(), "UserPage");
  ASSERT_TRUE(OnTheLoop(sameHost, [&] { return sameHost.CurrentPageName() == "UserPage"; }));
}

}  // namespace
}  // namespace kzq::consolo::test
