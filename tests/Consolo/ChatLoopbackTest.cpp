// The chat under load, over real sockets on loopback: forty browsers of
// ordinary users on the chat page, one of them sending lines of a mebibyte.
// Every browser gets every line, every session's list shows it, and the
// server's memory grows by what the lines are, not by what they are times
// the sessions that show them.
#include <malloc.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "Consolo/Messaging/ChatPage.h"
#include "ConsoloTestSupport.h"
#include "HeapInUse.h"
#include "LoopbackClients.h"
#include "Web/Protocol.h"

namespace kzq::consolo::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::tcp_stream>;
using Clock = std::chrono::steady_clock;

// The bound on what the server may add to its memory for the lines.
constexpr long kGrowthBoundKiB = 64 * 1024;

using kzq::test::ResidentKiB;

// The process's memory in KiB as the bound counts it: resident memory; in
// the sanitizers' build, where freed memory waits in quarantine and resident
// memory says little about what the server keeps, the heap bytes it holds.
long MemoryKiB() {
  if (kzq::test::kSanitized) return static_cast<long>(kzq::test::HeapBytesInUse() / 1024);
  return ResidentKiB();
}

// A browser as the runtime speaks to the server: the application page, the
// channel, and the ids of the controls it was told to create, by name.
class Client {
 public:
  Client(uint16_t port) {
    kzq::test::clicking::Browser page;
    kzq::test::clicking::LoadPage(page, io_, port, "127.0.0.1");
    session = page.session;
    token_ = page.token;
    ws_ = kzq::test::clicking::Channel(io_, port, "127.0.0.1");
    Write({{"type", "hello"}, {"session", session}, {"token", token_}, {"width", 1200}, {"height", 800}});
    Note(ReadMessage());
  }

  // Sends an event of a control, with the values that changed before it.
  void Event(const std::string& control, const char* name, web::Json changes = web::Json::array()) {
    Write({{"type", "event"},
           {"token", token_},
           {"changes", std::move(changes)},
           {"event", {{"id", Id(control)}, {"name", name}, {"args", web::Json::array()}}}});
  }
  static web::Json Change(const std::string& id, const std::string& text) {
    return {{"id", id}, {"values", {{"text", text}}}};
  }
  // Reads until the control named has been created.
  void WaitFor(const std::string& name) {
    while (ids_.find(name) == ids_.end()) Note(ReadMessage());
  }
  const std::string& Id(const std::string& name) const {
    auto it = ids_.find(name);
    if (it == ids_.end()) throw std::runtime_error("no control " + name);
    return it->second;
  }

  // Reads the channel as it comes, a few KiB at a time, until every text
  // in `marks` has come, in this order; false when the channel ends first.
  bool ReadUntilAll(const std::vector<std::string>& marks) {
    size_t next = 0;
    std::string window;
    char chunk[64 * 1024];
    while (next < marks.size()) {
      beast::error_code ec;
      size_t n = ws_->read_some(asio::buffer(chunk), ec);
      if (ec) return false;
      window.append(chunk, n);
      size_t found;
      while (next < marks.size() && (found = window.find(marks[next])) != std::string::npos) {
        window.erase(0, found + marks[next].size());
        ++next;
      }
      // What could still be the start of the next mark.
      if (next < marks.size() && window.size() > marks[next].size()) window.erase(0, window.size() - marks[next].size());
    }
    return true;
  }

  std::string session;

 private:
  void Write(const web::Json& message) { ws_->write(asio::buffer(web::DumpJson(message))); }
  std::string ReadMessage() {
    beast::flat_buffer buffer;
    ws_->read(buffer);
    return beast::buffers_to_string(buffer.data());
  }
  void Note(const std::string& batch) {
    auto parsed = web::ParseJson(batch);
    if (!parsed) return;
    for (const auto& op : (*parsed)["ops"]) {
      if (op.value("op", "") != "create") continue;
      const auto& props = op["props"];
      if (props.contains("name") && props["name"].is_string()) ids_[props["name"].get<std::string>()] = op["id"];
    }
  }

  asio::io_context io_;
  std::unique_ptr<Ws> ws_;
  std::string token_;
  std::map<std::string, std::string> ids_;
};

class ChatLoopbackTest : public ConsoloTest {
 protected:
  void SetUp() override {
    ConsoloTest::SetUp();
    app->BindAddress = "127.0.0.1";
    ASSERT_TRUE(app->Start({"--port=0"}));
    port = static_cast<uint16_t>(app->Port());
  }
  void TearDown() override {
    app->Quit();
    ConsoloTest::TearDown();
  }

  uint16_t port = 0;
};

TEST_F(ChatLoopbackTest, TenLinesOfAMebibyteToFortyBrowsersCostTheirTextOnce) {
  constexpr int kSessions = 40;
  constexpr int kLines = 10;
  constexpr size_t kText = 1024 * 1024;  // the longest text a browser may send
  const char* const logins[][2] = {{"Joe", "joe secret"}, {"Peter", "peter secret"}, {"Bob", "bob secret"},
                                   {"Guest", "guest secret"}};
  std::vector<std::unique_ptr<Client>> clients;
  std::vector<std::string> marks;
  for (int k = 0; k < kLines; ++k) marks.push_back("Joe: line " + std::to_string(k) + " ");
  long before = 0, after = 0, peak = 0;
  double sendSeconds = 0;
  std::atomic<int> complete{0};

  kzq::test::WithClient([&] {
    for (int i = 0; i < kSessions; ++i) {
      clients.push_back(std::make_unique<Client>(port));
      Client& c = *clients.back();
      const auto& [login, password] = logins[i % 4];
      c.WaitFor("LoginButton");
      c.Event("LoginButton", "Action",
              {Client::Change(c.Id("Login"), login), Client::Change(c.Id("Passwort"), password)});
      c.WaitFor("ChatButton");
      c.Event("ChatButton", "Action");
      c.WaitFor("Button2");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    malloc_trim(0);
    before = MemoryKiB();

    // Every browser reads what comes as it comes; the first one sends.
    std::atomic<bool> sampling{true};
    std::atomic<long> highest{before};
    std::thread sampler([&] {
      while (sampling) {
        highest = std::max(highest.load(), MemoryKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::vector<std::thread> readers;
    for (int i = 1; i < kSessions; ++i) {
      readers.emplace_back([&, i] {
        if (clients[static_cast<size_t>(i)]->ReadUntilAll(marks)) ++complete;
      });
    }
    Client& sender = *clients.front();
    const auto start = Clock::now();
    bool echoed = true;
    for (int k = 0; k < kLines; ++k) {
      std::string text = "line " + std::to_string(k) + " ";
      text.resize(kText, static_cast<char>('a' + k));
      sender.Event("Button2", "Action", {Client::Change(sender.Id("TextField1"), text)});
      // The sender's own list shows the line too, before the next is typed.
      echoed = echoed && sender.ReadUntilAll({marks[static_cast<size_t>(k)]});
    }
    if (echoed) ++complete;
    for (auto& t : readers) t.join();
    sendSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sampling = false;
    sampler.join();
    after = MemoryKiB();
    peak = highest;
  }, std::chrono::seconds(180));

  std::printf("chat: %d lines of %zu bytes to %d sessions: memory %+.1f MiB (peak %+.1f MiB), %.2f s\n", kLines,
              kText, kSessions, static_cast<double>(after - before) / 1024.0,
              static_cast<double>(peak - before) / 1024.0, sendSeconds);
  EXPECT_EQ(complete.load(), kSessions) << "every browser got every line";
  EXPECT_LT(after - before, kGrowthBoundKiB) << "the lines cost their text once";

  // Every session's list, newest first; the sessions are ordinary users'.
  for (const auto& c : clients) {
    Ref<SessionClass> session = Cast<SessionClass>(app->SessionWithIdentifier(String(c->session)));
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->Admin);
    const Ref<WebListBox>& list = session->ChatPage()->List;
    ASSERT_EQ(list->RowCount(), kLines);
    for (int32_t r = 0; r < kLines; ++r) {
      EXPECT_EQ(list->Cell(r, 0).ToUTF8().substr(0, marks[static_cast<size_t>(kLines - 1 - r)].size()),
                marks[static_cast<size_t>(kLines - 1 - r)]);
    }
  }
}

}  // namespace
}  // namespace kzq::consolo::test
