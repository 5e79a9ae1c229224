// Guessing an account's password over real sockets on loopback, a new
// source address of 127.0.0.0/8 for every guess, four at a time, against
// Consolo in the test's process with its waits made shorter (40 ms doubling
// to 2.5 s): the guesser gets few answers, the owner's browser that logged
// in before logs in at once from its own address and from a guesser's, and
// a first-time browser of the owner is answered within the longest wait.
#include <atomic>
#include <condition_variable>
#include <cstdio>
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

        std::vector<std::thread> guessers;
        for (int lane = 0; lane < 4; ++lane) {
          guessers.emplace_back([&] {
            while (!stop) {
              const std::string address = GuesserAddress(addresses++);
              LoginClient guess(port, address);
              if (guess.LogIn("Admin", "guess", kGuessLimit) != "Invalid login or password!") {
                ADD_FAILURE() << "a guess from " << address << " was not answered";
                return;
              }
              std::lock_guard<std::mutex> lock(mutex);
              answers.push_back(Clock::now());
              guesserAddress = address;
              answered.notify_all();
            }
          });
        }
        // Once the first ten are answered, each owner's login begins right
        // after a guess's answer, when the account's wait is longest.
        auto afterAnAnswer = [&] {
          std::unique_lock<std::mutex> lock(mutex);
          const size_t seen = answers.size();
          answered.wait_for(lock, kGuessLimit, [&] { return answers.size() > seen; });
          return guesserAddress;
        };
        auto timedLogIn = [&](const std::string& address, const LoginClient::Jar& jar) {
          LoginClient owner(port, address, jar);
          const auto start = Clock::now();
          const std::string answer = owner.LogIn("Admin", "admin secret", kGuessLimit);
          EXPECT_EQ(answer, "page AdminPage") << address;
          return answer == "page AdminPage" ? Ms(Clock::now() - start) : -1;
        };
        {
          std::unique_lock<std::mutex> lock(mutex);
          answered.wait_for(lock, 60s, [&] { return answers.size() >= 10; });
          if (answers.size() >= 10) tenth = answers[9];
        }
        afterAnAnswer();
        knownFromOwn = timedLogIn("127.0.0.2", known);
        knownFromGuessers = timedLogIn(afterAnAnswer(), known);
        afterAnAnswer();
        firstTime = timedLogIn("127.0.0.3", {});
        // The guessing goes on for two of the longest waits after the tenth answer.
        std::this_thread::sleep_until(tenth + 2 * kLongestWait);
        stop = true;
        for (auto& t : guessers) t.join();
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

}  // namespace
}  // namespace kzq::consolo::test
