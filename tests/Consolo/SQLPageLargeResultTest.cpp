// The SQL console with large results: the rows are read in slices across
// turns of the event loop, so that another session, clicking over a real
// socket on loopback, is answered within a second throughout a result of a
// million rows; the list and result.txt hold every row; resident memory grows
// by at most 300 MiB while the page holds the result and comes back to within
// 64 MiB when the next statement runs, when the page is left and when the
// session ends; "Execute"
// while rows are read starts afresh, and result.txt asked for meanwhile
// comes once the last row is read. Each row reaches the browser as one item.
#include "AdministrationTestSupport.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "Library/EventLoop.h"
#include "LoopbackClients.h"

namespace kzq::consolo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The sanitizers' build is unoptimized and keeps freed memory in quarantine:
// there the result is smaller, the click bound wider, and resident memory
// is not checked.
using kzq::test::kSanitized;
using kzq::test::kWorstClickMs;
using kzq::test::ResidentKiB;

const int kMillion = kSanitized ? 100000 : 1000000;
constexpr long kHeldBoundKiB = 300 * 1024;
constexpr long kReturnedBoundKiB = 64 * 1024;
// Memory comes back in turns shared with the other users' clicks; it is back
// within a second on an idle machine. The fault is memory that stays.
constexpr auto kGivenBackWithin = std::chrono::seconds(10);

std::string Counting(int rows) {
  return "with recursive c(x) as (select 1 union all select x+1 from c where x < " + std::to_string(rows) +
         ") select x, x*2 from c";
}

// Another user on the login page, over a real socket: every 20 ms it types
// a name into the login field or clears it, and waits for the server to
// enable or disable the Login button in answer.
class LoginClicker {
 public:
  explicit LoginClicker(uint16_t port) : port_(port) {
    thread_ = std::thread([this] {
      try {
        Connect();
        ready_ = true;
        while (!stop_) {
          double trip = Click();
          if (trip < 0) ++failures_;
          else ++answered_;
          worst_ = std::max(worst_.load(), trip);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } catch (const std::exception&) {
        ++failures_;
        ready_ = true;
      }
    });
  }
  ~LoginClicker() { Stop(); }
  bool Ready() const { return ready_; }
  // A read waiting for an answer the loop, no longer run, never sends ends
  // with the socket shut down.
  void Stop() {
    stop_ = true;
    if (const int fd = socket_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  double Worst() const { return worst_; }
  int Failures() const { return failures_; }
  int Answered() const { return answered_; }

 private:
  void Connect() {
    kzq::test::clicking::Browser page;
    kzq::test::clicking::LoadPage(page, io_, port_, "127.0.0.1");
    token_ = page.token;
    ws_ = kzq::test::clicking::Channel(io_, port_, "127.0.0.1");
    socket_ = beast::get_lowest_layer(*ws_).socket().native_handle();
    if (stop_) ::shutdown(socket_, SHUT_RDWR);
    ws_->write(asio::buffer(Json{{"type", "hello"}, {"session", page.session}, {"token", token_}}.dump()));
    // The login page comes in the first batches.
    for (int i = 0; i < 20 && (field_.empty() || button_.empty()); ++i) {
      Json batch = Read();
      for (const Json& op : batch["ops"]) {
        if (op.value("op", "") != "create") continue;
        std::string name = op["props"].value("name", "");
        if (name == "Login") field_ = op["id"];
        if (name == "LoginButton") button_ = op["id"];
      }
    }
    if (field_.empty() || button_.empty()) throw std::runtime_error("no login page");
  }
  Json Read() {
    beast::flat_buffer buffer;
    ws_->read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  // The round trip in ms; -1 when no answer came.
  double Click() {
    auto start = Clock::now();
    typed_ = !typed_;
    ws_->write(asio::buffer(Json{{"type", "event"},
                                 {"token", token_},
                                 {"changes", Json::array({Json{{"id", field_}, {"values", {{"text", typed_ ? "someone" : ""}}}}})},
                                 {"event", nullptr}}
                                .dump()));
    for (int i = 0; i < 100; ++i) {
      Json batch = Read();
      for (const Json& op : batch["ops"]) {
        if (op.value("op", "") == "set" && op.value("id", "") == button_) {
          return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
      }
    }
    return -1;
  }

  uint16_t port_;
  asio::io_context io_;
  std::unique_ptr<websocket::stream<beast::tcp_stream>> ws_;
  std::string token_, field_, button_;
  bool typed_ = false;
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
  std::atomic<int> socket_{-1};
  std::atomic<double> worst_{0};
  std::atomic<int> failures_{0}, answered_{0};
};

class SQLPageLargeResultTest : public AdministrationTest {
 protected:
  void Run(TestBrowser& browser, const std::string& sql) {
    ASSERT_TRUE(browser.Type("SQLInput", sql));
    ASSERT_TRUE(browser.Click("RunButton"));
  }
  // Serves the loop until the page has read its rows, delivering to the
  // browser as it goes; `sample` is called every 50 ms meanwhile.
  void ReadToTheEnd(TestBrowser& browser, const Ref<class SQLPage>& page, const std::function<void()>& sample = {}) {
    auto next = Clock::now();
    EventLoop::Main().RunUntil(
        [&] {
          if (Clock::now() >= next) {
            browser.Pump();
            if (sample) sample();
            next = Clock::now() + std::chrono::milliseconds(50);
          }
          return !page->ReadingRows();
        },
        std::chrono::seconds(kSanitized ? 600 : 120));
    EXPECT_FALSE(page->ReadingRows());
    browser.Pump();
  }
  // The rows items the browser got for the list since mark.
  std::vector<Json> RowItems(const TestBrowser& browser, const Ref<WebListBox>& list, size_t mark) {
    std::vector<Json> items;
    const auto& ops = browser.ControlOperations();
    for (size_t i = mark; i < ops.size(); ++i) {
      if (ops[i]["id"] != list->ID() || ops[i]["name"] != "rows") continue;
      for (const Json& item : ops[i]["data"]) items.push_back(item);
    }
    return items;
  }
};

TEST_F(SQLPageLargeResultTest, EachRowTravelsAsOneItemWithAllItsCells) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  const size_t mark = browser.ControlOperations().size();
  Run(browser, "select 1 as a, 'x' as b union all select 2, 'y'");
  ReadToTheEnd(browser, page);
  EXPECT_EQ(RowItems(browser, page->List, mark),
            (std::vector<Json>{Json::array({"a", Json::array({"1", "x"})}), Json::array({"a", Json::array({"2", "y"})})}));
}

TEST_F(SQLPageLargeResultTest, ASecondRunStopsTheFirstAndADownloadWaitsForTheLastRow) {
  const int rows = kSanitized ? 30000 : 200000;
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);

  // The handler returns with the first slice read; the rest follows.
  Run(browser, Counting(rows));
  ASSERT_TRUE(page->ReadingRows());
  EXPECT_LT(page->List->RowCount(), rows);
  EXPECT_EQ(static_cast<int32_t>(page->lines.size()), page->List->RowCount() + 1);
  // result.txt asked for now comes when the last row is read, whole.
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  EXPECT_TRUE(browser.NavigatedTo().empty());
  ReadToTheEnd(browser, page);
  ASSERT_FALSE(browser.NavigatedTo().empty());
  std::vector<std::string> file = Lines(Fetched(browser));
  ASSERT_EQ(file.size(), static_cast<size_t>(rows) + 1);
  EXPECT_EQ(file.front(), "x\tx*2");
  EXPECT_EQ(file[1], "1\t2");
  EXPECT_EQ(file.back(), std::to_string(rows) + "\t" + std::to_string(2 * rows));
  EXPECT_EQ(page->List->RowCount(), rows);
  EXPECT_EQ(page->List->Cell(rows - 1, 1).ToUTF8(), std::to_string(2 * rows));

  // Executed again while reading: the first reading stops, its statement
  // goes (what is written meanwhile is committed at once), a download asked
  // for before is not offered for the new result.
  Run(browser, Counting(rows));
  ASSERT_TRUE(page->ReadingRows());
  const std::string offered = browser.NavigatedTo();
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  Run(browser, "select 7 as seven");
  EXPECT_FALSE(page->ReadingRows());
  EventLoop::Main().RunFor(std::chrono::milliseconds(200));
  browser.Pump();
  EXPECT_EQ(page->lines.Texts(), (std::vector<String>{"seven", "7"}));
  EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{{"7"}}));
  EXPECT_EQ(browser.NavigatedTo(), offered);
  app->db->SQLExecute("INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead) VALUES ('seen', 'a', 'b', 0)");
  auto other = New<SQLiteDatabase>();
  other->SetDatabaseFile(New<FolderItem>(folder / "database.rsd"));
  ASSERT_TRUE(other->Connect());
  Ref<RecordSet> seen = other->SQLSelect("SELECT count(*) FROM Messages WHERE Message = 'seen'");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->IdxField(1)->IntegerValue(), 1) << "committed for other connections";
}

// A result that outgrows the memory the process may have (its address space
// limited to what it maps now and 160 MB more, as under a container's
// limit): the page gives back what it read and says after which row; the
// download, asked for while the rows were read and again after, says the
// same at once; the next statement runs. (Not under a sanitizer, whose
// allocator maps memory of its own.)
TEST_F(SQLPageLargeResultTest, AResultThatRunsOutOfMemoryIsGivenBackAndSaysSo) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator";
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  page->SetResultLimits(10000000, int64_t{1} << 40);
  const size_t mark = browser.MessageBoxes().size();
  struct rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  struct rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(kzq::test::StatusKiB("VmSize")) * 1024 + (rlim_t{160} << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  ASSERT_TRUE(browser.Type("SQLInput", "with recursive c(x) as (select 1 union all select x+1 from c where x < 5000000) "
                                       "select x, printf('%0100d', x) from c"));
  ASSERT_TRUE(browser.Click("RunButton"));
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  EventLoop::Main().RunUntil([&] { return !page->ReadingRows(); }, std::chrono::seconds(120));
  const bool read = !page->ReadingRows();
  setrlimit(RLIMIT_AS, &saved);
  ASSERT_TRUE(read);
  browser.Pump();
  EXPECT_EQ(page->List->RowCount(), 0);
  EXPECT_TRUE(page->lines.empty());
  EXPECT_TRUE(browser.NavigatedTo().empty()) << "nothing is offered";
  ASSERT_EQ(browser.MessageBoxes().size(), mark + 1);
  const std::string said = browser.MessageBoxes().back();
  EXPECT_EQ(said.rfind("The result ran out of memory after row ", 0), 0u) << said;
  EXPECT_NE(said.find("there is nothing to download"), std::string::npos) << said;
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  ASSERT_EQ(browser.MessageBoxes().size(), mark + 2);
  EXPECT_EQ(browser.MessageBoxes().back(), said);
  EXPECT_TRUE(browser.NavigatedTo().empty());

  Run(browser, "select 7 as seven");
  ReadToTheEnd(browser, page);
  EXPECT_EQ(page->lines.Texts(), (std::vector<String>{"seven", "7"}));
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  EXPECT_EQ(Fetched(browser), "seven\n7");
  std::printf("%s\n", said.c_str());
}

TEST_F(SQLPageLargeResultTest, AMillionRowsHoldUpNoOneAndTheirMemoryIsBoundedAndGivenBack) {
  ASSERT_TRUE(app->Start({"--port=0"}));
  LoginClicker clicker(static_cast<uint16_t>(app->Port()));
  EventLoop::Main().RunUntil([&] { return clicker.Ready(); }, std::chrono::seconds(30));
  ASSERT_TRUE(clicker.Ready());

  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &SQLPage);
  Run(browser, Counting(1000));
  ReadToTheEnd(browser, page);
  EventLoop::Main().RunFor(std::chrono::milliseconds(200));
  const long before = ResidentKiB();

  long peak = before;
  auto sample = [&] { peak = std::max(peak, ResidentKiB()); };
  Run(browser, Counting(kMillion));
  ReadToTheEnd(browser, page, sample);
  sample();
  ASSERT_EQ(page->lines.size(), static_cast<size_t>(kMillion) + 1);
  EXPECT_EQ(page->List->RowCount(), kMillion);
  EXPECT_TRUE(page->List->Windowed());
  ASSERT_TRUE(browser.Click("DownloadListButton"));
  std::string text = Fetched(browser);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), std::to_string(kMillion) + "\t" + std::to_string(2 * kMillion));
  // Counted beside the loop, which goes on answering the clicks meanwhile,
  // as a browser reads its download elsewhere: this test's own code is
  // built unoptimized, and 20 MB read here would hold the loop that the
  // clicks measure.
  std::future<std::ptrdiff_t> lines =
      std::async(std::launch::async, [&text] { return std::count(text.begin(), text.end(), '\n'); });
  while (lines.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    EventLoop::Main().RunFor(std::chrono::milliseconds(5));
  EXPECT_EQ(lines.get(), kMillion) << "1,000,001 lines, no line end after the last";
  text = std::string();
  const long held = peak - before;

  // The next statement gives the memory back, in turns of the loop that
  // the clicks share: on a loaded machine that takes a few seconds.
  auto givenBack = [&] {
    EventLoop::Main().RunFor(std::chrono::milliseconds(400));
    long now = ResidentKiB() - before;
    for (auto end = std::chrono::steady_clock::now() + kGivenBackWithin;
         !kSanitized && now >= kReturnedBoundKiB && std::chrono::steady_clock::now() < end;
         now = ResidentKiB() - before)
      EventLoop::Main().RunFor(std::chrono::milliseconds(50));
    return now;
  };
  Run(browser, "select 1");
  const long afterNext = givenBack();

  // So does leaving the page, here with rows of 100 characters, whose list
  // holds far more than the bound on what may stay.
  Run(browser, "with recursive c(x) as (select 1 union all select x+1 from c where x < " + std::to_string(kMillion) +
                   ") select x, hex(zeroblob(50)) from c");
  ReadToTheEnd(browser, page, sample);
  EXPECT_EQ(page->List->RowCount(), kMillion);
  const long heldLong = ResidentKiB() - before;
  ASSERT_TRUE(browser.Click("BackButton"));
  const long afterLeaving = givenBack();
  page = Show(browser, &SQLPage);

  // So does the end of a session that holds a million rows.
  Run(browser, Counting(kMillion));
  ReadToTheEnd(browser, page);
  InSession(browser, [&] { Session()->Quit(); });
  page = nullptr;
  browsers.clear();
  const long afterEnd = givenBack();

  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  clicker.Stop();
  app->Stop();
  std::printf("a million rows: clicks answered %d, worst %.1f ms; resident memory +%ld MiB held, %+ld MiB after the "
              "next statement, +%ld MiB held of 100-character rows and %+ld MiB after the page was left, %+ld MiB after "
              "the session's end\n",
              clicker.Answered(), clicker.Worst(), held / 1024, afterNext / 1024, heldLong / 1024, afterLeaving / 1024,
              afterEnd / 1024);
  EXPECT_EQ(clicker.Failures(), 0);
  EXPECT_GT(clicker.Answered(), 10);
  EXPECT_LT(clicker.Worst(), kWorstClickMs);
  if (!kSanitized) {
    EXPECT_LT(held, kHeldBoundKiB);
    EXPECT_LT(afterNext, kReturnedBoundKiB);
    EXPECT_LT(afterLeaving, kReturnedBoundKiB);
    EXPECT_LT(afterEnd, kReturnedBoundKiB);
  }
}

}  // namespace
}  // namespace kzq::consolo::test
