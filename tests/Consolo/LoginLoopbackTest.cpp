// Guessing an account's password over real sockets on loopback, a new
// source address of 127.0.0.0/8 for every guess, four at a time, against
// Consolo in the test's process with its waits made shorter (40 ms doubling
// to 5 s): the guesser gets few answers, and its passwords are checked once
// a wait however many guesses wait; the owner's browser that logged in
// before logs in at once from its own address and from a guesser's, and
// once the guessing stops a first-time browser of the owner logs in within
// the longest wait.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "ConsoloTestSupport.h"
#include "LoginClient.h"
#include "LoopbackClients.h"

namespace kzq::consolo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that a known browser held by the guessers' wait (it would
// begin right after a guess's answer, when the wait is longest) stands far
// apart from a login's own time on a loaded machine.
constexpr auto kLongestWait = 5000ms;
constexpr double kKnownBrowserBoundMs = std::chrono::duration<double, std::milli>(kLongestWait).count() / 2;
// What a guess may wait for its answer: the longest wait, and room beside it.
constexpr auto kGuessLimit = kLongestWait + 10s;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The nth guesser's address, in 127.1.0.0/16.
std::string GuesserAddress(int n) { return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1); }

class LoginLoopbackTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    app->BindAddress = "127.0.0.1";
    ASSERT_TRUE(app->Start({"--port=0"}));
    port = static_cast<uint16_t>(app->Port());
    LoginThrottle::Limits limits;
    limits.firstWait = 40ms;
    limits.longestWait = kLongestWait;
    app->LoginFailures.SetLimits(limits);
  }
  void TearDown() override {
    app->Quit();
    ConsoloTest::TearDown();
  }

  // Guessers for Admin's password, `lanes` at a time, each guess from a new
  // address (addresses counts them) until stop; `answered` is told the
  // address of each guess answered as a failure.
  std::vector<std::thread> Guessers(int lanes, const std::atomic<bool>& stop, std::atomic<int>& addresses,
                                    const std::function<void(const std::string&)>& answered) {
    std::vector<std::thread> guessers;
    for (int lane = 0; lane < lanes; ++lane) {
      guessers.emplace_back([&, answered] {
        while (!stop) {
          const std::string address = GuesserAddress(addresses++);
          LoginClient guess(port, address);
          if (guess.LogIn("Admin", "guess", kGuessLimit) != "Invalid login or password!") {
            ADD_FAILURE() << "a guess from " << address << " was not answered";
            return;
          }
          answered(address);
        }
      });
    }
    return guessers;
  }

  // The owner's login from the address with the jar's cookies: the
  // milliseconds from the click to the home page, or -1.
  double TimedLogIn(const std::string& address, const LoginClient::Jar& jar) {
    LoginClient owner(port, address, jar);
    const auto start = Clock::now();
    const std::string answer = owner.LogIn("Admin", "admin secret", kGuessLimit);
    EXPECT_EQ(answer, "page AdminPage") << address;
    return answer == "page AdminPage" ? Ms(Clock::now() - start) : -1;
  }

  uint16_t port = 0;
};

TEST_F(LoginLoopbackTest, AGuesserFromEveryAddressGetsFewAnswersAndHoldsNoOwner) {
  std::mutex mutex;
  std::condition_variable answered;
  std::vector<Clock::time_point> answers;  // of the guesses, in order
  std::atomic<int> addresses{0};
  std::atomic<bool> stop{false};
  std::string guesserAddress;  // one that failed
  double knownFromOwn = -1, knownFromGuessers = -1, firstTime = -1;
  Clock::time_point tenth{};

  kzq::test::WithClient(
      [&] {
        // The owner's browser logs in once, before the guessing.
        LoginClient before(port, "127.0.0.2");
        ASSERT_EQ(before.LogIn("Admin", "admin secret", 10s), "page AdminPage");
        const LoginClient::Jar known = before.jar;
        ASSERT_EQ(known.count(KnownBrowsers::kCookie), 1u);

        std::vector<std::thread> guessers = Guessers(4, stop, addresses, [&](const std::string& address) {
          std::lock_guard<std::mutex> lock(mutex);
          answers.push_back(Clock::now());
          guesserAddress = address;
          answered.notify_all();
        });
        // Once the first ten are answered, each owner's login begins right
        // after a guess's answer, when the account's wait is longest.
        auto afterAnAnswer = [&] {
          std::unique_lock<std::mutex> lock(mutex);
          const size_t seen = answers.size();
          answered.wait_for(lock, kGuessLimit, [&] { return answers.size() > seen; });
          return guesserAddress;
        };
        {
          std::unique_lock<std::mutex> lock(mutex);
          answered.wait_for(lock, 60s, [&] { return answers.size() >= 10; });
          if (answers.size() >= 10) tenth = answers[9];
        }
        afterAnAnswer();
        knownFromOwn = TimedLogIn("127.0.0.2", known);
        knownFromGuessers = TimedLogIn(afterAnAnswer(), known);
        // The guessing goes on for two of the longest waits after the tenth answer.
        std::this_thread::sleep_until(tenth + 2 * kLongestWait);
        stop = true;
        for (auto& t : guessers) t.join();
        // Once it has stopped, a first-time browser of the owner.
        firstTime = TimedLogIn("127.0.0.3", {});
      },
      120s);

  ASSERT_GE(answers.size(), 10u);
  const auto inTheWindow = std::count_if(answers.begin() + 10, answers.end(),
                                         [&](Clock::time_point t) { return t <= tenth + 2 * kLongestWait; });
  std::printf("%zu guesses from %d addresses answered, the first ten in %.0f ms, %td in the %.0f ms after them; the "
              "owner's known browser logged in in %.0f ms from its address and %.0f ms from a guesser's, a first-time "
              "browser in %.0f ms\n",
              answers.size(), addresses.load(), Ms(tenth - answers.front()), inTheWindow, Ms(2 * kLongestWait),
              knownFromOwn, knownFromGuessers, firstTime);
  // Four at a time each wait at most: about eight, where every guess
  // answered at once gives hundreds.
  EXPECT_LE(inTheWindow, 30);
  EXPECT_GE(knownFromOwn, 0);
  EXPECT_LE(knownFromOwn, kKnownBrowserBoundMs);
  EXPECT_GE(knownFromGuessers, 0);
  EXPECT_LE(knownFromGuessers, kKnownBrowserBoundMs);
  EXPECT_GE(firstTime, 0);
  EXPECT_LE(firstTime, Ms(kLongestWait) + kzq::test::kWorstClickMs);
}

// Fifty guesses in flight at once, each from an address of its own: the
// account's passwords are checked once a wait, counted by the failures
// logged, where every guess waiting checked gives fifty a wait; the rest
// are answered without a check. The owner's browser that logged in before
// is not held, and once the guessing stops what waited is answered and a
// first-time browser of the owner logs in within the longest wait.
TEST_F(LoginLoopbackTest, GuessesInFlightAreCheckedOnceAWaitHoweverManyWait) {
  constexpr int kInFlight = 50;
  std::atomic<int> addresses{0}, answered{0};
  std::atomic<bool> stop{false};
  double knownFromGuessers = -1, firstTime = -1;
  kzq::test::WithClient(
      [&] {
        LoginClient before(port, "127.0.0.2");
        ASSERT_EQ(before.LogIn("Admin", "admin secret", 10s), "page AdminPage");
        const LoginClient::Jar known = before.jar;
        std::vector<std::thread> guessers =
            Guessers(kInFlight, stop, addresses, [&](const std::string&) { ++answered; });
        // Two of the longest waits of guessing, the owner's known browser
        // from a guesser's address between them.
        std::this_thread::sleep_for(kLongestWait);
        knownFromGuessers = TimedLogIn(GuesserAddress(0), known);
        std::this_thread::sleep_for(kLongestWait);
        stop = true;
        for (auto& t : guessers) t.join();
        firstTime = TimedLogIn("127.0.0.3", {});
      },
      120s);

  // The checks that failed: logged one by one, summed, or counted still.
  int64_t failed = app->FailedLogins.Pending();
  for (const std::string& line : LogLines()) {
    if (line.rfind("Failed login of ", 0) == 0) ++failed;
    if (line.rfind("Failed logins: ", 0) == 0) failed += std::atol(line.c_str() + 15);
  }
  std::printf("%d guesses in flight: %d answered, %lld of them checked, %lld answered without a check; the owner's "
              "known browser logged in in %.0f ms from a guesser's address, a first-time browser after the guessing "
              "in %.0f ms\n",
              kInFlight, answered.load(), static_cast<long long>(failed),
              static_cast<long long>(app->FailedLogins.PendingUnchecked()), knownFromGuessers, firstTime);
  // About fifteen: five free, six while the wait doubles to its longest,
  // then one a wait.
  EXPECT_LE(failed, 30);
  EXPECT_GT(app->FailedLogins.PendingUnchecked(), 0);
  EXPECT_GE(knownFromGuessers, 0);
  EXPECT_LE(knownFromGuessers, kKnownBrowserBoundMs);
  // The one wait it may have after the last turn given, where one held
  // behind the turns of the guesses that waited waits several.
  EXPECT_GE(firstTime, 0);
  EXPECT_LE(firstTime, Ms(2 * kLongestWait));
}

}  // namespace
}  // namespace kzq::consolo::test
