// The bounds on failed logins: the waits an account's and an address's
// failures bring (on a clock of the test's own), three hundred guesses from
// one address against another address's login, the failures in the log, and
// through the login page a waiting attempt answered on a timer while another
// address logs in at once.
#include "ConsoloTestSupport.h"

#include "Consolo/Core/LoginLimits.h"
#include "Library/EventLoop.h"

namespace kzq::consolo::test {
namespace {

using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// A time well after the clock's start, so that nothing counts as forgotten by its age.
const Clock::time_point kStart = Clock::time_point{} + 24h;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Attempts by one guesser, each made when its wait is over and answered at
// once with a failure; the times of the answers.
std::vector<Clock::time_point> Guesses(LoginThrottle& throttle, const std::string& login, const std::string& address,
                                       int attempts, Clock::time_point& now) {
  std::vector<Clock::time_point> answers;
  for (int i = 0; i < attempts; ++i) {
    now += throttle.Wait(String(login), String(address), now);
    throttle.Failed(String(login), String(address), now);
    answers.push_back(now);
    now += 10ms;  // the next try, once the answer is there
  }
  return answers;
}

TEST(LoginThrottleTest, AfterFiveFailuresOfAnAccountEachAttemptWaitsTwiceAsLongUpToThirtySeconds) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  const double expected[] = {0, 0, 0, 0, 1, 2, 4, 8, 16, 30, 30, 30};
  for (double wait : expected) {
    Guesses(throttle, "Admin", "10.0.0.1", 1, now);
    now -= 10ms;
    EXPECT_DOUBLE_EQ(Seconds(throttle.Wait("Admin", "10.0.0.1", now)), wait);
    // The wait runs from the failure: half of it later, half is left.
    EXPECT_DOUBLE_EQ(Seconds(throttle.Wait("Admin", "10.0.0.1", now + std::chrono::duration_cast<Clock::duration>(
                                                                            std::chrono::duration<double>(wait / 2)))),
                     wait / 2);
  }
}

TEST(LoginThrottleTest, ThreeHundredGuessesFromOneAddressGetFewAnswersAndNeverHoldAnotherAddress) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  std::vector<Clock::time_point> answers;
  for (int i = 0; i < 300 && now < kStart + 10min; ++i) {
    EXPECT_EQ(throttle.Wait("Admin", "10.0.0.2", now), Clock::duration::zero()) << "another address, guess " << i;
    auto one = Guesses(throttle, "Admin", "10.0.0.1", 1, now);
    answers.push_back(one.front());
  }
  ASSERT_GE(answers.size(), 10u);
  const Clock::time_point tenth = answers[9];
  const auto inTheMinute =
      std::count_if(answers.begin() + 10, answers.end(), [&](Clock::time_point t) { return t <= tenth + 60s; });
  EXPECT_LE(inTheMinute, 30);
  EXPECT_EQ(inTheMinute, 2) << "30 s apart";
  EXPECT_NEAR(Seconds(tenth - kStart), 31, 0.5) << "1 + 2 + 4 + 8 + 16 s after the first five";
}

TEST(LoginThrottleTest, AnAddressWaitsAfterTwentyFailuresWhateverTheNames) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  for (int i = 0; i < 19; ++i) Guesses(throttle, "user" + std::to_string(i), "10.0.0.1", 1, now);
  EXPECT_EQ(throttle.Wait("someone", "10.0.0.1", now), Clock::duration::zero());
  Guesses(throttle, "user19", "10.0.0.1", 1, now);
  EXPECT_GT(throttle.Wait("someone", "10.0.0.1", now), 900ms);
  EXPECT_EQ(throttle.Wait("someone", "10.0.0.2", now), Clock::duration::zero());
}

TEST(LoginThrottleTest, AnAccountsWaitHoldsOnlyTheAddressesThatFailedForIt) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  // Five guessers, once each: the account's fifth failure brings its wait.
  for (int i = 1; i <= 5; ++i) Guesses(throttle, "Admin", "10.0.0." + std::to_string(i), 1, now);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_GT(throttle.Wait("Admin", "10.0.0." + std::to_string(i), now), 900ms) << i;
  }
  EXPECT_EQ(throttle.Wait("Admin", "10.0.0.9", now), Clock::duration::zero()) << "the owner, elsewhere";
  EXPECT_EQ(throttle.Wait("Joe", "10.0.0.1", now), Clock::duration::zero()) << "another account from a guesser";
}

TEST(LoginThrottleTest, ASuccessFreesItsAddressAndFailuresAreForgottenAfterAQuarterOfAnHour) {
  LoginThrottle throttle;
  Clock::time_point now = kStart;
  Guesses(throttle, "Admin", "10.0.0.1", 5, now);
  ASSERT_GT(throttle.Wait("Admin", "10.0.0.1", now), Clock::duration::zero());
  throttle.Succeeded("Admin", "10.0.0.1");
  EXPECT_EQ(throttle.Wait("Admin", "10.0.0.1", now), Clock::duration::zero());
  // The account's failures stay counted: the next from there brings the next wait.
  Guesses(throttle, "Admin", "10.0.0.1", 1, now);
  EXPECT_GT(throttle.Wait("Admin", "10.0.0.1", now), 1900ms);

  // An address's failures stay after a success of one of its accounts.
  for (int i = 0; i < 20; ++i) Guesses(throttle, "user" + std::to_string(i), "10.0.0.3", 1, now);
  throttle.Succeeded("user0", "10.0.0.3");
  EXPECT_GT(throttle.Wait("user0", "10.0.0.3", now), Clock::duration::zero());
  // A quarter of an hour after its last failure, an address is forgotten.
  now += 15min;
  EXPECT_EQ(throttle.Wait("user0", "10.0.0.3", now), Clock::duration::zero());
  Guesses(throttle, "user0", "10.0.0.3", 1, now);
  EXPECT_EQ(throttle.Wait("user0", "10.0.0.3", now), Clock::duration::zero()) << "counted from one again";
}

TEST(LoginThrottleTest, PastItsEntriesTheOldestAreForgotten) {
  LoginThrottle throttle;
  LoginThrottle::Limits limits;
  limits.addressFailures = 1;  // every failure brings a wait
  limits.entries = 3;
  throttle.SetLimits(limits);
  Clock::time_point now = kStart;
  for (int i = 1; i <= 5; ++i) Guesses(throttle, "n" + std::to_string(i), "10.0.0." + std::to_string(i), 1, now);
  EXPECT_EQ(throttle.Wait("x", "10.0.0.1", now), Clock::duration::zero());
  EXPECT_EQ(throttle.Wait("x", "10.0.0.2", now), Clock::duration::zero());
  EXPECT_GT(throttle.Wait("x", "10.0.0.5", now), Clock::duration::zero());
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
  EXPECT_EQ(lines[10], "Failed logins: 6 more in the last minute (\"Joe\" from 10.0.0.6: 3, \"Admin\" from 10.0.0.5: "
                       "2, \"new?line\" from 10.0.0.7: 1)");
  EXPECT_EQ(log.Pending(), 0);
  // A new minute begins with lines of their own again; also in LogMessages.
  log.Failed("Admin", "10.0.0.5", kStart + 70s);
  EXPECT_EQ(LogSince(from).back(), "Failed login of \"Admin\" from 10.0.0.5");
  EXPECT_EQ(Column("SELECT Message FROM LogMessages ORDER BY rowid DESC LIMIT 1", "Message").front(),
            "Failed login of \"Admin\" from 10.0.0.5");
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
  EXPECT_EQ(LogSince(from).back(), "Failed logins: 36 more in the last minute (\"u8\" from 10.0.1.8: 8, \"u7\" from "
                                   "10.0.1.7: 7, \"u6\" from 10.0.1.6: 6, \"u5\" from 10.0.1.5: 5, \"u4\" from "
                                   "10.0.1.4: 4, 6 of other names or addresses)");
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
  TestBrowser& From(const std::string& address) {
    TestBrowser::Options options;
    options.remoteAddress = address;
    browsers.push_back(std::make_unique<TestBrowser>(*app, options));
    EXPECT_TRUE(browsers.back()->Open());
    return *browsers.back();
  }
  // Runs the loop until the browser has `boxes` message boxes; false when
  // they did not come within the bound (an answer that never comes).
  bool AnsweredOnTheLoop(TestBrowser& browser, size_t boxes) {
    EventLoop::Main().RunUntil(
        [&] {
          browser.Pump();
          return browser.MessageBoxes().size() >= boxes;
        },
        std::chrono::seconds(10));
    return browser.MessageBoxes().size() == boxes;
  }
};

TEST_F(LoginWaitTest, APressPastTheFailuresIsAnsweredOnATimerWhileAnotherAddressLogsInAtOnce) {
  TestBrowser& guesser = From("127.0.0.5");
  for (int i = 0; i < 5; ++i) LogIn(guesser, "Admin", "guess " + std::to_string(i));
  EXPECT_EQ(guesser.MessageBoxes().size(), 5u) << "the first five are answered at once";

  // The sixth waits its turn: the press returns, nothing is answered yet,
  // and pressing again adds no attempt.
  auto pressed = std::chrono::steady_clock::now();
  LogIn(guesser, "Admin", "guess 5");
  ASSERT_TRUE(guesser.Click("LoginContainer1.LoginButton"));
  ASSERT_TRUE(guesser.PressKey("LoginContainer1.Passwort", 13));
  EXPECT_EQ(guesser.MessageBoxes().size(), 5u);

  // Meanwhile the administrator logs in from another address at once.
  TestBrowser& owner = From("127.0.0.6");
  LogIn(owner, "Admin", "admin secret");
  EXPECT_EQ(owner.CurrentPageName(), "AdminPage");
  EXPECT_TRUE(owner.MessageBoxes().empty());

  // The answer comes on the loop's timer, the same as any failure's.
  ASSERT_TRUE(AnsweredOnTheLoop(guesser, 6));
  const double answered = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count();
  EXPECT_EQ(guesser.MessageBoxes().back(), "Invalid login or password!");
  EXPECT_EQ(guesser.CurrentPageName(), "LoginPage");
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Failed login of \"Admin\" from 127.0.0.5"), 6);
  EXPECT_EQ(ReadFile(folder / "log.txt").find("guess"), std::string::npos) << "no password is written";

  // A waiting attempt is checked with the form as it is when its turn comes.
  pressed = std::chrono::steady_clock::now();
  LogIn(guesser, "Admin", "guess 6");
  ASSERT_TRUE(guesser.Type("LoginContainer1.Passwort", "admin secret"));
  EventLoop::Main().RunUntil(
      [&] {
        guesser.Pump();
        return guesser.CurrentPageName() == "AdminPage";
      },
      std::chrono::seconds(10));
  EXPECT_EQ(guesser.CurrentPageName(), "AdminPage");
  EXPECT_EQ(guesser.MessageBoxes().size(), 6u);
  std::printf("waiting attempts answered after %.0f ms (a wait of 300 ms) and %.0f ms (600 ms)\n", answered,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pressed).count());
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

}  // namespace
}  // namespace kzq::consolo::test
