// The bounds on stored script error reports: what a session may store (ten
// before a login, thirty a minute), the cut of long texts, the count of
// dropped reports in the log, and a visitor's flood of large reports over a
// real connection, which leaves the database small.
#include "ConsoloTestSupport.h"

#include <atomic>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "Library/EventLoop.h"
#include "Library/RuntimeObjects.h"
#include "Web/Protocol.h"

namespace kzq::consolo::test {
namespace {

using namespace std::chrono_literals;

class ScriptErrorLimitsTest : public ConsoloTest {
 protected:
  int64_t Rows() { return Count("JavaScriptErrors"); }
  // Lines of log.txt equal to the text.
  int64_t LogCount(const std::string& text) {
    std::vector<std::string> log = LogLines();
    return std::count(log.begin(), log.end(), text);
  }
  // Whether the page is the framework's thank-you page.
  static bool Thanks(const std::string& page) {
    return page.find("Thank You") != std::string::npos &&
           page.find("Your feedback helps us make improvements.") != std::string::npos;
  }
  // database.rsd with its journals, in bytes.
  int64_t DatabaseBytes() {
    int64_t total = 0;
    for (const char* name : {"database.rsd", "database.rsd-wal", "database.rsd-journal"}) {
      std::error_code error;
      const auto size = std::filesystem::file_size(folder / name, error);
      if (!error) total += static_cast<int64_t>(size);
    }
    return total;
  }
};

TEST_F(ScriptErrorLimitsTest, ASessionStoresTenReportsBeforeALoginAndThirtyAMinute) {
  const ReportClock::time_point t0 = ReportClock::time_point{} + 1000h;
  ScriptErrorQuota quota;
  auto taken = [&](bool loggedIn, ReportClock::duration at, int reports) {
    int n = 0;
    for (int i = 0; i < reports; ++i) n += quota.Take(loggedIn, t0 + at) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(taken(false, 0s, 12), 10);
  // Logged in, the rate holds; the ten before the login count in it.
  EXPECT_EQ(taken(true, 30s, 25), 20);
  EXPECT_EQ(taken(true, 59s, 1), 0);
  EXPECT_EQ(taken(true, 60s, 15), 10) << "the first ten are a minute old";
  EXPECT_EQ(taken(true, 89s, 1), 0);
  EXPECT_EQ(taken(true, 90s, 40), 20);
  EXPECT_EQ(taken(false, 10min, 1), 0) << "logged out again: ten in the session's life, not ten a minute";
}

TEST_F(ScriptErrorLimitsTest, DroppedReportsAreLoggedOnceAMinuteAtMost) {
  Start();
  const ReportClock::time_point t0 = ReportClock::now();
  DroppedScriptErrors dropped;
  dropped.Drop(t0);
  EXPECT_EQ(LogLines().back(), "JavaScriptError: 1 report dropped") << "the first at once";
  for (int i = 0; i < 4; ++i) dropped.Drop(t0 + 1s);
  dropped.Flush(t0 + 59s);
  EXPECT_EQ(LogCount("JavaScriptError: 4 reports dropped"), 0);
  EXPECT_EQ(dropped.Pending(), 4);
  dropped.Flush(t0 + 60s);
  EXPECT_EQ(LogLines().back(), "JavaScriptError: 4 reports dropped");
  EXPECT_EQ(dropped.Pending(), 0);
  dropped.Flush(t0 + 200s);
  dropped.Drop(t0 + 200s);
  dropped.Drop(t0 + 201s);
  std::vector<std::string> log = LogLines();
  EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
            (std::vector<std::string>{"JavaScriptError: 1 report dropped", "JavaScriptError: 4 reports dropped",
                                      "JavaScriptError: 1 report dropped"}));
  EXPECT_EQ(Column("SELECT Message FROM LogMessages WHERE Message LIKE 'JavaScriptError: %' ORDER BY rowid", "Message"),
            std::vector<std::string>(log.end() - 3, log.end()))
      << "in the database as well";
  // When the application closes, the ones not yet told are told at once.
  EXPECT_EQ(dropped.Pending(), 1);
  dropped.FlushAll(t0 + 202s);
  EXPECT_EQ(LogLines().size(), log.size() + 1);
  EXPECT_EQ(LogLines().back(), "JavaScriptError: 1 report dropped");
  EXPECT_EQ(dropped.Pending(), 0);
}

TEST_F(ScriptErrorLimitsTest, ALongTextIsCutOnACharacterBoundaryAndMarked) {
  const std::string mark = "\xE2\x80\xA6";  // …
  const size_t limit = kScriptErrorTextBytes;
  struct Case {
    const char* name;
    std::string text;
    std::string stored;
  };
  const std::string euro = "\xE2\x82\xAC", smile = "\xF0\x9F\x98\x80";
  const Case cases[] = {
      {"empty", "", ""},
      {"at the limit", std::string(limit - 3, 'a') + euro, std::string(limit - 3, 'a') + euro},
      {"one byte over", std::string(limit + 1, 'a'), std::string(limit - 3, 'a') + mark},
      {"a character begins at the cut", std::string(limit - 3, 'a') + euro + "b",
       std::string(limit - 3, 'a') + mark},
      {"the cut inside a character", std::string(limit - 4, 'a') + euro + "bb", std::string(limit - 4, 'a') + mark},
      {"the cut inside a four-byte character", std::string(limit - 5, 'a') + smile + "bb",
       std::string(limit - 5, 'a') + mark},
      {"60 KB", std::string(60000, 'x'), std::string(limit - 3, 'x') + mark},
  };
  for (const Case& c : cases) {
    const String stored = CutScriptErrorText(String(c.text));
    EXPECT_EQ(stored.ToUTF8(), c.stored) << c.name;
    EXPECT_LE(stored.ByteLength(), limit) << c.name;
    EXPECT_TRUE(IsValidUTF8(stored)) << c.name;
  }
}

TEST_F(ScriptErrorLimitsTest, ALoggedInUsersReportsAreStoredWithinTheRate) {
  Start();
  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  const int64_t logged = LogCount("JavaScriptError");
  EXPECT_TRUE(Thanks(joe.ReportScriptError("ReferenceError: hello is not defined", "I pressed it")));
  EXPECT_EQ(Column("SELECT ErrorMessage || '|' || UserDetails || '|' || Login AS v FROM JavaScriptErrors", "v"),
            std::vector<std::string>{"ReferenceError: hello is not defined|I pressed it|Joe"});
  EXPECT_EQ(LogLines().back(), "JavaScriptError");

  // A long text is stored cut and marked.
  EXPECT_TRUE(Thanks(joe.ReportScriptError(std::string(20000, 'm'), std::string(30000, 'd'))));
  EXPECT_EQ(Column("SELECT length(CAST(ErrorMessage AS BLOB)) || ',' || length(CAST(UserDetails AS BLOB)) || ',' || "
                   "substr(ErrorMessage, -1) AS v FROM JavaScriptErrors ORDER BY rowid DESC LIMIT 1",
                   "v"),
            std::vector<std::string>{"16384,16384,\xE2\x80\xA6"});

  for (int i = 0; i < 33; ++i) EXPECT_TRUE(Thanks(joe.ReportScriptError("again", ""))) << i;
  EXPECT_EQ(Rows(), 30);
  EXPECT_EQ(LogCount("JavaScriptError") - logged, 30);
  EXPECT_EQ(LogCount("JavaScriptError: 1 report dropped"), 1);
  EXPECT_EQ(app->ScriptErrorsDropped.Pending(), 4) << "told when the minute is over";
}

// Posts the reports to the session's error address over one connection to
// the application's port; the statuses and pages of the answers.
std::vector<std::pair<unsigned, std::string>> PostReports(uint16_t port, const std::string& session,
                                                          const std::string& token, const std::string& body,
                                                          int count) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  std::vector<std::pair<unsigned, std::string>> answers;
  for (int i = 0; i < count; ++i) {
    http::request<http::string_body> request{http::verb::post, "/_kzq/s/" + session + "/error", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = body + "&token=" + token;
    request.prepare_payload();
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    answers.emplace_back(response.result_int(), response.body());
  }
  return answers;
}

TEST_F(ScriptErrorLimitsTest, AVisitorsFloodOfLargeReportsLeavesTheDatabaseSmall) {
  app->BindAddress = "127.0.0.1";
  ASSERT_TRUE(app->Start({"--port=0"}));
  TestBrowser& visitor = Browse();
  ASSERT_TRUE(SessionOf(visitor)->Login.IsEmpty());
  const int64_t before = DatabaseBytes();

  // 200 reports of 60 KB: 45,000 bytes of error text, 15,000 of details.
  const std::string body = "message=" + std::string(45000, 'e') + "&userdetails=" + std::string(15000, 'd');
  std::vector<std::pair<unsigned, std::string>> answers;
  std::atomic<bool> done{false};
  std::thread client([&] {
    try {
      const auto port = static_cast<uint16_t>(app->Port());
      answers = PostReports(port, visitor.SessionIdentifier(), visitor.Token(), body, 200);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    done = true;
    EventLoop::Main().Post([] {});
  });
  EventLoop::Main().RunUntil([&] { return done.load(); }, 120s);
  client.join();
  EXPECT_EQ(app->ScriptErrorsDropped.Pending(), 189);
  app->Stop();

  ASSERT_EQ(answers.size(), 200u);
  for (const auto& [status, page] : answers) {
    EXPECT_EQ(status, 200u);
    EXPECT_TRUE(Thanks(page)) << "every report is thanked for, stored or not";
  }
  EXPECT_EQ(Rows(), ScriptErrorQuota::kWithoutLogin);
  EXPECT_EQ(Column("SELECT DISTINCT length(CAST(ErrorMessage AS BLOB)) || ',' || length(CAST(UserDetails AS BLOB)) "
                   "AS v FROM JavaScriptErrors",
                   "v"),
            std::vector<std::string>{"16384,15000"});
  EXPECT_LT(DatabaseBytes() - before, 1 << 20) << "bytes";
  EXPECT_EQ(LogCount("JavaScriptError"), 10);
  EXPECT_EQ(LogCount("JavaScriptError: 1 report dropped"), 1);
  // The rest are told as the application closes.
  EXPECT_EQ(LogCount("JavaScriptError: 189 reports dropped"), 1);
  EXPECT_EQ(app->ScriptErrorsDropped.Pending(), 0);
}

// The application page as a browser loads it first, over a connection to
// the application's port: the session and token it carries, before any
// channel or hello. Then a script error report of that page, posted with
// its origin as the error dialog posts it; the answer's status.
struct PageSession {
  std::string session, token;
};
PageSession LoadPage(uint16_t port) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  const std::string start = "<script type=\"application/json\" id=\"kzq-boot\">";
  const std::string& page = response.body();
  const size_t at = page.find(start);
  if (at == std::string::npos) return {};
  const size_t end = page.find("</script>", at);
  std::optional<web::Json> boot = web::ParseJson(page.substr(at + start.size(), end - at - start.size()));
  if (!boot) return {};
  return {(*boot)["session"].get<std::string>(), (*boot)["token"].get<std::string>()};
}
unsigned PostReportWithOrigin(uint16_t port, const PageSession& page, const std::string& message) {
  namespace http = boost::beast::http;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> request{http::verb::post, "/_kzq/s/" + page.session + "/error", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
  request.set(http::field::content_type, "application/x-www-form-urlencoded");
  request.body() = "token=" + page.token + "&message=" + message;
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response.result_int();
}

// A script that fails before its page's channel opens reports it as any
// other: the session has not opened yet, and the report is stored all the
// same, with no exception in its place.
TEST_F(ScriptErrorLimitsTest, AReportBeforeTheChannelsHelloIsStored) {
  app->BindAddress = "127.0.0.1";
  ASSERT_TRUE(app->Start({"--port=0"}));
  const int64_t logged = LogCount("JavaScriptError");
  unsigned status = 0;
  std::atomic<bool> done{false};
  std::thread client([&] {
    try {
      const auto port = static_cast<uint16_t>(app->Port());
      const PageSession page = LoadPage(port);
      EXPECT_FALSE(page.session.empty());
      status = PostReportWithOrigin(port, page, "x");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    done = true;
    EventLoop::Main().Post([] {});
  });
  EventLoop::Main().RunUntil([&] { return done.load(); }, 60s);
  client.join();
  app->Stop();

  EXPECT_EQ(status, 200u);
  EXPECT_EQ(Column("SELECT ErrorMessage || '|' || Login || '|' || IP || '|' || (CurrentPage IS NULL) AS v "
                   "FROM JavaScriptErrors",
                   "v"),
            std::vector<std::string>{"x||127.0.0.1|1"});
  EXPECT_EQ(LogCount("JavaScriptError") - logged, 1);
  EXPECT_EQ(Count("Exceptions"), 0);
  for (const std::string& line : LogLines()) EXPECT_EQ(line.rfind("UnhandledException", 0), std::string::npos) << line;
}

// Exceptions that a visitor's requests raise are recorded within the bounds
// of the reports, and all sessions together within their own: the first
// ones exactly as ever, the rest only counted, in the log once a minute and
// nowhere else.
TEST_F(ScriptErrorLimitsTest, ExceptionsAreRecordedWithinBoundsPerSessionAndOverall) {
  Start();
  auto raise = [&](TestBrowser& browser, int times) {
    for (int i = 0; i < times; ++i) InSession(browser, [] { RaiseNilObjectException(); });
  };
  auto count = [](const std::string& text, const std::string& part) {
    int64_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  TestBrowser& visitor = Browse();
  ::testing::internal::CaptureStderr();
  raise(visitor, 12);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count("Exceptions"), ScriptErrorQuota::kWithoutLogin) << "ten in a session's life before a login";
  EXPECT_EQ(count(output, "Unhandled NilObjectException"), ScriptErrorQuota::kWithoutLogin)
      << "the framework writes no more than are recorded";
  EXPECT_EQ(LogCount("UnhandledException: 1 exception dropped"), 1) << "the first drop at once";
  EXPECT_EQ(app->ExceptionsDropped.Pending(), 1);

  TestBrowser& joe = LoggedIn("Joe", "joe secret");
  ::testing::internal::CaptureStderr();
  raise(joe, ScriptErrorQuota::kPerMinute + 2);
  // Three more sessions: together with the first two past the overall rate.
  for (int i = 0; i < 3; ++i) raise(Browse(), 10);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count("Exceptions"), ExceptionRate::kPerMinute);
  EXPECT_EQ(Column("SELECT count(*) AS n FROM Exceptions WHERE Login = 'Joe'", "n"),
            std::vector<std::string>{std::to_string(ScriptErrorQuota::kPerMinute)});
  EXPECT_EQ(LogCount("UnhandledException: NilObjectException"), ExceptionRate::kPerMinute);
  EXPECT_EQ(app->ExceptionsDropped.Pending(), 1 + 2 + 10);
  app->ExceptionsDropped.Flush(ReportClock::now() + 60s);
  EXPECT_EQ(LogLines().back(), "UnhandledException: 13 exceptions dropped");
}

}  // namespace
}  // namespace kzq::consolo::test
