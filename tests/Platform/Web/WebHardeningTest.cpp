// The framework under hostile and heavy load, over real sockets on loopback:
// each attack beside a well-behaved session that clicks a button every 20 ms
// and must get every answer within a second. Page-load floods, idle channels and
// half-sent requests, a browser that stops reading, huge and deep messages,
// a dozen large uploads at once, descriptors used up; the HTTP framing
// checks, HSTS and the TLS suites.
//
// Attackers come from 127.0.0.2, new users from 127.0.0.3, the well-behaved
// session from 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Library/EventLoop.h"
#include "Library/FreeMemory.h"
#include "Web/HttpServer.h"
#include "Web/Protocol.h"
#include "Web/WebFileUploader.h"
#include "Web/WebListBox.h"
#include "TestCertificate.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;

const char* const kSelf = "127.0.0.1";
const char* const kAttacker = "127.0.0.2";
const char* const kNewUser = "127.0.0.3";

using clicking::Browser;
using clicking::Channel;
using clicking::Click;
using clicking::Connect;
using clicking::Hello;
using clicking::Open;

// The bound on what the server may add to its resident memory during an attack.
constexpr long kResidentBoundKiB = 64 * 1024;

// Resident memory grown by less than the bound (not checked in the sanitizers' build).
::testing::AssertionResult ResidentWithinBound(long before, long after) {
  if (kSanitized || after - before < kResidentBoundKiB) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "resident memory grew by " << (after - before) << " KiB";
}

// Letters, different for each seed, as many as asked for.
std::string Letters(size_t size, unsigned seed) {
  std::string text(size, ' ');
  uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
  for (char& c : text) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>('a' + (state >> 33) % 26);
  }
  return text;
}

// Each client here is served for at most two minutes.
void Serving(const std::function<void()>& client) { WithClient(client, std::chrono::seconds(120)); }

// Whether the server has ended the connection (end of stream, reset, a close
// frame waiting); false while it is open and quiet.
bool ClosedByServer(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  if (n >= 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK;
}

class HardeningTest : public LoopbackAppTest {};

// ---- page loads ------------------------------------------------------------------

TEST_F(HardeningTest, APageLoadFloodCostsBoundedMemoryAndStallsNoOne) {
  Start();
  // 100,000 loads that never open their channel (a quarter of them HEAD),
  // from two connections kept alive, for at most 40 s (15 s in the
  // sanitizers' build, which gets through a fraction of them). The attacking threads
  // run at a lower priority, as if they were on another machine: what is
  // measured is the server's loop, not this process's threads vying for
  // processors.
  constexpr int kLoads = 100000;
  constexpr int kFlooders = 2;
  std::atomic<int> loads{0};
  long before = 0, after = 0;
  Watch::Clicks clicks;
  Serving([&] {
    Watch watch(port);
    before = ResidentKiB();
    auto end = Clock::now() + std::chrono::seconds(kSanitized ? 15 : 40);
    std::vector<std::thread> flooders;
    for (int f = 0; f < kFlooders; ++f) {
      flooders.emplace_back([&] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
        asio::io_context io;
        beast::tcp_stream stream(io);
        Open(stream.socket(), kAttacker, port);
        beast::flat_buffer buffer;
        for (int i = 0; loads < kLoads && Clock::now() < end; ++i) {
          http::request<http::empty_body> request{i % 4 == 3 ? http::verb::head : http::verb::get, "/", 11};
          request.set(http::field::host, "127.0.0.1");
          request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
          http::write(stream, request);
          http::response_parser<http::string_body> parser;
          parser.skip(request.method() == http::verb::head);
          parser.body_limit(16 * 1024 * 1024);
          http::read(stream, buffer, parser);
          ++loads;
        }
      });
    }
    for (auto& t : flooders) t.join();
    after = ResidentKiB();
    clicks = watch.Stop();
  });
  std::printf("%d loads: resident %+.1f MiB, worst click %.1f ms in %d\n", loads.load(),
              static_cast<double>(after - before) / 1024.0, clicks.worst, clicks.answered);
  EXPECT_GT(loads.load(), kSanitized ? 1000 : 10000);
  EXPECT_EQ(clicks.failures, 0);
  EXPECT_LT(clicks.worst, kWorstClickMs);
  // Of the unconnected sessions one address keeps 64; each costs a few KiB.
  EXPECT_LE(app.UnconnectedSessionCount(), 64);
  EXPECT_LE(app.SessionCount(), 65);
  EXPECT_TRUE(ResidentWithinBound(before, after));
  // They end after 10 s; the session whose browser is there stays.
  app.ExpireSessions(Clock::now() + std::chrono::seconds(11));
  EXPECT_EQ(app.UnconnectedSessionCount(), 0);
  EXPECT_EQ(app.SessionCount(), 1);
}

// ---- connections that say nothing --------------------------------------------------

TEST_F(HardeningTest, IdleChannelsAndHalfSentRequestsLeaveRoomForNewUsers) {
  Start();
  Watch::Clicks clicks;
  bool served = false;
  Serving([&] {
    Watch watch(port);
    asio::io_context io;
    // 500 channels that never send their hello, 200 requests whose head never ends.
    std::vector<std::unique_ptr<Ws>> idle;
    for (int i = 0; i < 500; ++i) idle.push_back(Channel(io, port, kAttacker));
    std::vector<std::unique_ptr<tcp::socket>> half;
    for (int i = 0; i < 200; ++i) {
      half.push_back(std::make_unique<tcp::socket>(io));
      Open(*half.back(), kAttacker, port);
      asio::write(*half.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: ")));
    }
    asio::io_context userIo;
    Browser user = Connect(userIo, port, kNewUser);
    served = !user.button.empty() && Click(user) >= 0;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    clicks = watch.Stop();
  });
  EXPECT_TRUE(served);
  EXPECT_EQ(clicks.failures, 0);
  EXPECT_LT(clicks.worst, kWorstClickMs);
}

TEST_F(HardeningTest, OneAddressCannotTakeEveryConnection) {
  Start({"--maxsockets=100", "--maxsocketsperaddress=20"});
  int open = 0;
  bool served = false;
  Serving([&] {
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> taken;
    for (int i = 0; i < 40; ++i) {
      taken.push_back(std::make_unique<tcp::socket>(io));
      Open(*taken.back(), kAttacker, port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& s : taken) open += ClosedByServer(s->native_handle()) ? 0 : 1;
    asio::io_context userIo;
    served = !Connect(userIo, port, kNewUser).button.empty();
  });
  EXPECT_EQ(open, 20);
  EXPECT_TRUE(served);
  ASSERT_NE(app.Server(), nullptr);
  EXPECT_EQ(app.Server()->Counts().refusedConnections, 20u);
}

// An IPv6 host holds a whole /64: its addresses count as one.
TEST(ServerLimitsTest, AddressesAreCountedByTheirHostsGroup) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& [address, group] : cases) EXPECT_EQ(web::AddressGroup(address), group) << address;
}

// Every stage a client can stall at has its time limit.
class QuietHandler : public web::HttpHandler, public web::ChannelListener {
 public:
  web::Response HandleRequest(const web::RequestContext& context) override {
    return web::MakeResponse(200, "text/plain", "ok\n", context.request);
  }
  std::shared_ptr<web::ChannelListener> AcceptChannel(const web::RequestContext&,
                                                      std::shared_ptr<web::Channel> channel) override {
    channels.push_back(channel);
    return std::shared_ptr<web::ChannelListener>(std::shared_ptr<void>(), this);
  }
  void OnMessage(std::string_view) override { ++messages; }
  void OnClosed() override { ++closed; }
  std::vector<std::shared_ptr<web::Channel>> channels;
  int messages = 0, closed = 0;
};

TEST(ServerLimitsTest, StallsAreCutOffAtTheirTimeLimits) {
  QuietHandler handler;
  web::HttpServer server(EventLoop::Main().Context(), handler);
  web::ListenOptions options;
  options.address = "127.0.0.1";
  options.limits.head = std::chrono::milliseconds(300);
  options.limits.firstMessage = std::chrono::milliseconds(300);
  std::string error;
  uint16_t port = server.Listen(options, &error);
  ASSERT_NE(port, 0) << error;
  bool headCut = false, channelCut = false, talkingKept = false, keptCut = false;
  Serving([&] {
    asio::io_context io;
    tcp::socket half(io);
    Open(half, kAttacker, port);
    asio::write(half, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    // A kept connection that sends no next request.
    beast::tcp_stream kept(io);
    Open(kept.socket(), kAttacker, port);
    http::request<http::empty_body> request{http::verb::get, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(kept, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(kept, buffer, response);
    auto silent = Channel(io, port, kAttacker);
    auto talking = Channel(io, port, kAttacker);
    talking->write(asio::buffer(std::string("{}")));
    auto fd = [](auto& ws) { return beast::get_lowest_layer(*ws).socket().native_handle(); };
    headCut = Eventually([&] { return ClosedByServer(half.native_handle()); });
    keptCut = Eventually([&] { return ClosedByServer(kept.socket().native_handle()); });
    channelCut = Eventually([&] { return ClosedByServer(fd(silent)); });
    talkingKept = !ClosedByServer(fd(talking));
  });
  EXPECT_TRUE(headCut);
  EXPECT_TRUE(keptCut);
  EXPECT_TRUE(channelCut);
  EXPECT_TRUE(talkingKept);
  EXPECT_EQ(handler.messages, 1);
  EXPECT_EQ(server.Counts().timedOut, 3u);
  server.Stop();
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
}

// All channels together hold at most the server's limit of output, bytes
// that several messages share counted once. Past it, the channel holding
// the most is let go; the others are written on, shared bytes and all.
TEST(ServerLimitsTest, PastTheLimitOfAllOutputTheChannelHoldingMostIsLetGo) {
  QuietHandler handler;
  web::HttpServer server(EventLoop::Main().Context(), handler);
  constexpr size_t kMiB = 1024 * 1024;
  server.SetQueuedOutputLimit(24 * kMiB);
  web::ListenOptions options;
  options.address = "127.0.0.1";
  std::string error;
  uint16_t port = server.Listen(options, &error);
  ASSERT_NE(port, 0) << error;
  // Four browsers that do not read: each message stays held until the browser takes all of it.
  asio::io_context io;
  std::vector<std::unique_ptr<Ws>> browsers;
  Serving([&] {
    for (int i = 0; i < 4; ++i) {
      browsers.push_back(Channel(io, port, kAttacker, 16 * 1024));
      browsers.back()->write(asio::buffer(std::string("{}")));
    }
  });
  // Each channel taken in and open (its first message read).
  EventLoop::Main().RunUntil(
      [&] {
        return handler.channels.size() == 4 &&
               std::all_of(handler.channels.begin(), handler.channels.end(), [](const auto& c) { return c->IsOpen(); });
      },
      std::chrono::seconds(5));
  ASSERT_EQ(handler.channels.size(), 4u);
  const auto& channels = handler.channels;
  auto shared = std::make_shared<const std::string>(Letters(12 * kMiB, 1));
  const std::string own[] = {Letters(5 * kMiB, 2), Letters(6 * kMiB, 3), Letters(6 * kMiB, 4)};
  auto sharing = [&] {
    web::OutgoingMessage message;
    message.Append(web::SharedBytes(shared));
    return message;
  };
  for (int i = 0; i < 3; ++i) channels[static_cast<size_t>(i)]->Send(sharing());
  EXPECT_EQ(server.Counts().queuedOutput, 12 * kMiB) << "the shared bytes once";
  channels[0]->Send(own[0]);
  channels[1]->Send(own[1]);
  EXPECT_EQ(server.Counts().queuedOutput, 23 * kMiB);
  EXPECT_EQ(server.Counts().overBudgetChannels, 0u);
  // 29 MiB: the second channel, holding 18 MiB, goes; the shared bytes stay for the others.
  channels[3]->Send(own[2]);
  EXPECT_EQ(server.Counts().overBudgetChannels, 1u);
  EXPECT_EQ(server.Counts().overflowedChannels, 0u);
  EXPECT_EQ(server.Counts().queuedOutput, 23 * kMiB);
  EXPECT_FALSE(channels[1]->IsOpen());
  for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(channels[i]->IsOpen()) << i;

  std::vector<std::vector<std::string>> received(4);
  bool secondCut = false;
  Serving([&] {
    const size_t messages[] = {2, 0, 1, 1};
    for (size_t i : {0u, 2u, 3u}) {
      browsers[i]->read_message_max(64 * kMiB);
      for (size_t m = 0; m < messages[i]; ++m) {
        beast::flat_buffer buffer;
        browsers[i]->read(buffer);
        received[i].push_back(beast::buffers_to_string(buffer.data()));
      }
    }
    const int second = beast::get_lowest_layer(*browsers[1]).socket().native_handle();
    secondCut = Eventually([&] { return ClosedByServer(second); });
  });
  EXPECT_TRUE(received[0] == (std::vector<std::string>{*shared, own[0]}));
  EXPECT_TRUE(received[2] == std::vector<std::string>{*shared});
  EXPECT_TRUE(received[3] == std::vector<std::string>{own[2]});
  EXPECT_TRUE(secondCut);
  EventLoop::Main().RunUntil([&] { return server.Counts().queuedOutput == 0 && shared.use_count() == 1; },
                             std::chrono::seconds(5));
  EXPECT_EQ(server.Counts().queuedOutput, 0u);
  EXPECT_EQ(shared.use_count(), 1);
  // The browsers go, and with them every channel, before the handler does.
  browsers.clear();
  EventLoop::Main().RunUntil([&] { return handler.closed == 4; }, std::chrono::seconds(5));
  EXPECT_EQ(handler.closed, 4);
  server.Stop();
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
}

TEST(ServerLimitsTest, AcceptBacksOffWhileDescriptorsAreUsedUp) {
  QuietHandler handler;
  web::HttpServer server(EventLoop::Main().Context(), handler);
  web::ListenOptions options;
  options.address = "127.0.0.1";
  std::string error;
  uint16_t port = server.Listen(options, &error);
  ASSERT_NE(port, 0) << error;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Descriptors for a few connections more than this process has open now.
  int used = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++used;
  }
  rlimit scarce = saved;
  scarce.rlim_cur = static_cast<rlim_t>(used + 20);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
  std::vector<int> clients;
  size_t errorsWhileOut = 0;
  bool servedAfter = false;
  Serving([&] {
    // Connect until no descriptor is left for this end; the server's end
    // then finds none either, with connections waiting.
    for (int i = 0; i < 40; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) break;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        break;
      }
      clients.push_back(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    errorsWhileOut = server.Counts().acceptErrors;
    for (int fd : clients) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    // Once descriptors are free the server accepts again.
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.expires_after(std::chrono::seconds(5));
    Open(stream.socket(), kSelf, port);
    http::request<http::empty_body> request{http::verb::get, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    servedAfter = response.result_int() == 200;
  });
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_GT(clients.size(), 0u);
  // Waits of 20 ms doubling up to 1 s: a handful of failed accepts, not a spin.
  EXPECT_GE(errorsWhileOut, 1u);
  EXPECT_LE(errorsWhileOut, 20u);
  EXPECT_TRUE(servedAfter);
  server.Stop();
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
}

// ---- a browser that stops reading ----------------------------------------------------------

TEST_F(HardeningTest, ABrowserThatStopsReadingIsLetGoAndRebuiltWhenItReturns) {
  Start();
  asio::io_context io;
  Browser reader;
  Serving([&] { reader = Connect(io, port, kAttacker, 16 * 1024); });
  Ref<WebSession> session = app.SessionWithIdentifier(reader.session);
  ASSERT_TRUE(session);
  auto main = Cast<TestSession>(session)->Main();
  long before = ResidentKiB();
  // 256 KiB texts, one after the other, that the browser never reads.
  std::string text(256 * 1024, 'x');
  int sent = 0;
  const web::HttpServer* server = app.Server();
  ASSERT_NE(server, nullptr);
  for (; sent < 2000 && server->Counts().overflowedChannels == 0; ++sent) {
    text[static_cast<size_t>(sent) % text.size()] = static_cast<char>('a' + sent % 26);
    main->Label->SetText(text + std::to_string(sent));
    app.FlushAll();
    EventLoop::Main().RunFor(std::chrono::milliseconds(2));
  }
  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  long peak = ResidentKiB();
  EXPECT_EQ(server->Counts().overflowedChannels, 1u) << sent << " texts";
  EXPECT_EQ(server->Counts().queuedOutput, 0u);
  EXPECT_FALSE(session->IsConnected());
  EXPECT_FALSE(session->HasQuit());
  // What the channel held is the channel's cap and the socket's buffers, not more.
  EXPECT_TRUE(ResidentWithinBound(before, peak));
  // Back again, the browser gets the page as it is now.
  std::string last = "pressed 0";
  main->Label->SetText(last);
  // (The channel stays open until the check below.)
  asio::io_context againIo;
  Browser again;
  again.session = reader.session;
  again.token = reader.token;
  Serving([&] { Hello(again, againIo, port, kAttacker); });
  EXPECT_NE(again.firstBatch.find(last), std::string::npos);
  EXPECT_FALSE(again.button.empty());
  EXPECT_TRUE(session->IsConnected());
}

// ---- output shared by many browsers ----------------------------------------------------

// The text of the nth row the browsers share: 256 KiB with what JSON escapes.
std::string SharedText(int n) {
  std::string text = "row " + std::to_string(n) + ": \"quoted\", \\ back\tslash\x01, <b>&</b>, ";
  text += "\u00fc \u20ac \U0001F600 ";
  return text + Letters(256 * 1024 - text.size(), static_cast<unsigned>(n));
}

// The batch a list's browser gets for the nth shared row, as the session's
// own encoding of it would be: the row on top, the oldest past `kept` gone.
std::string SharedRowBatch(const std::string& list, int n, int kept) {
  web::Json items = web::Json::array({web::Json::array({"i", 0, web::Json::array({SharedText(n)})})});
  if (n >= kept) items.push_back(web::Json::array({"r", kept}));
  return web::OutgoingQueue::Single(web::op::Control(list, "rows", std::move(items)));
}

// A row goes to the lists of several browsers from one encoding of it. Each
// gets its exact bytes, also while a browser that stopped reading is let go
// with the same rows waiting for it, and after that browser came back.
TEST_F(HardeningTest, ASharedRowReachesEveryBrowserExactlyAlsoWhenOneIsLetGoAndReturns) {
  Start();
  constexpr int kReaders = 4;
  constexpr int kKept = 8;  // rows a list keeps, the oldest dropped with each new one past them
  asio::io_context io;
  std::vector<Browser> readers(kReaders);
  Browser stalled;
  Serving([&] {
    for (Browser& r : readers) r = Connect(io, port, kNewUser);
    stalled = Connect(io, port, kAttacker, 16 * 1024);
  });
  std::vector<Ref<WebListBox>> lists;
  auto addList = [&](const Browser& b) {
    lists.push_back(Cast<TestSession>(app.SessionWithIdentifier(b.session))->Main()->AddControl(New<WebListBox>()));
    return lists.back()->ID();
  };
  std::vector<std::string> ids;
  for (const Browser& r : readers) ids.push_back(addList(r));
  const std::string stalledList = addList(stalled);
  app.FlushAll();
  // Each row to every list; the session of a browser let go keeps its rows for its return.
  auto insert = [&](int n) {
    const WebListBox::SharedRow row({String(SharedText(n))});
    for (const Ref<WebListBox>& list : lists) {
      list->InsertRow(0, row);
      if (list->RowCount() > kKept) list->RemoveRow(list->RowCount() - 1);
    }
    app.FlushAll();
  };
  const web::HttpServer* server = app.Server();
  ASSERT_NE(server, nullptr);

  // A row a turn, each once every reader has the one before, until the
  // stalled browser is let go, and three more. A reader waits 5 s at most
  // for a row, the rows 10 s at most for the readers.
  std::atomic<int> sent{0};
  std::atomic<bool> letGo{false}, done{false};
  std::vector<std::atomic<int>> got(kReaders), exact(kReaders);
  double slowest = 0;  // ms
  Serving([&] {
    for (Browser& r : readers) {
      r.buffer.clear();
      r.ws->read(r.buffer);  // the list
      timeval limit{5, 0};
      ::setsockopt(beast::get_lowest_layer(*r.ws).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                   sizeof limit);
    }
    std::vector<std::thread> reading;
    for (int i = 0; i < kReaders; ++i) {
      reading.emplace_back([&, i] {
        try {
          for (int n = 0;; ++n) {
            while (sent <= n && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (sent <= n) return;
            readers[i].buffer.clear();
            readers[i].ws->read(readers[i].buffer);
            if (beast::buffers_to_string(readers[i].buffer.data()) == SharedRowBatch(ids[i], n, kKept)) ++exact[i];
            got[i] = n + 1;
          }
        } catch (const std::exception&) {
          got[i] = 1 << 20;  // no more rows came: the counts fail
        }
      });
    }
    for (int n = 0, after = 0; n < 400 && after < 3; ++n) {
      EventLoop::Main().Post([&, n] {
        insert(n);
        letGo = server->Counts().overflowedChannels > 0;
      });
      ++sent;
      const auto start = Clock::now();
      for (int i = 0; i < kReaders; ++i) {
        while (got[i] <= n && Clock::now() < start + std::chrono::seconds(10)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (letGo) ++after;
    }
    done = true;
    for (auto& t : reading) t.join();
  });
  const int rows = sent;
  std::printf("shared rows: %d of 256 KiB to %d browsers, one let go; the slowest reached every reader in %.1f ms\n",
              rows, kReaders + 1, slowest);
  EXPECT_TRUE(letGo) << rows << " rows";
  EXPECT_EQ(server->Counts().overflowedChannels, 1u);
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(exact[i], rows) << "reader " << i;

  // Back again, the browser gets the rows its list kept, newest first, each
  // as the one encoding of it; and the next row as every other browser does.
  Browser again;
  again.session = stalled.session;
  again.token = stalled.token;
  int exactAfter = 0;
  Serving([&] {
    Hello(again, io, port, kAttacker);
    timeval limit{5, 0};
    ::setsockopt(beast::get_lowest_layer(*again.ws).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit,
                 sizeof limit);
    EventLoop::Main().Post([&] { insert(rows); });
    readers.push_back(std::move(again));
    ids.push_back(stalledList);
    for (size_t i = 0; i < readers.size(); ++i) {
      readers[i].buffer.clear();
      readers[i].ws->read(readers[i].buffer);
      exactAfter += beast::buffers_to_string(readers[i].buffer.data()) == SharedRowBatch(ids[i], rows, kKept) ? 1 : 0;
    }
  });
  const std::string& first = readers.back().firstBatch;
  web::Json kept = web::Json::array();
  for (int n = rows - 1; n >= rows - kKept; --n) {
    kept.push_back(web::Json::array({SharedText(n)}));
    EXPECT_NE(first.find(web::DumpJson(web::Json::array({SharedText(n)}))), std::string::npos) << "row " << n;
  }
  std::optional<web::Json> batch = web::ParseJson(first);
  ASSERT_TRUE(batch);
  web::Json shown;
  for (const web::Json& op : (*batch)["ops"]) {
    if (op.value("op", "") == "create" && op.value("id", "") == stalledList) shown = op["props"]["rows"];
  }
  EXPECT_EQ(shown, kept);
  EXPECT_EQ(exactAfter, kReaders + 1);
  EventLoop::Main().RunUntil([&] { return server->Counts().queuedOutput == 0; }, std::chrono::seconds(5));
  EXPECT_EQ(server->Counts().queuedOutput, 0u);
}

// The limit on all channels' output comes from the command line, in MiB.
TEST_F(HardeningTest, TheLimitOfAllOutputIsSetOnTheCommandLine) {
  Start({"--maxqueuedoutput=4"});
  asio::io_context io;
  Browser stalled;
  Serving([&] { stalled = Connect(io, port, kAttacker, 16 * 1024); });
  Ref<WebSession> session = app.SessionWithIdentifier(stalled.session);
  ASSERT_TRUE(session);
  // One message of 6 MiB: no backlog behind it, but more than all may hold.
  Cast<TestSession>(session)->Main()->Label->SetText(Letters(6 * 1024 * 1024, 5));
  app.FlushAll();
  const web::HttpServer* server = app.Server();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->Counts().overBudgetChannels, 1u);
  EXPECT_EQ(server->Counts().overflowedChannels, 0u);
  EXPECT_EQ(server->Counts().queuedOutput, 0u);
  EXPECT_FALSE(session->IsConnected());
  EXPECT_FALSE(session->HasQuit());
}

// A burst of output for browsers that stop reading: what it held goes back
// to the system once their channels are let go, though what the sessions
// keep (each label's last text) lies among it.
TEST_F(HardeningTest, TheMemoryABurstOfOutputHeldGoesBackToTheSystem) {
  Start();
  constexpr int kBrowsers = 16;
  asio::io_context io;
  std::vector<Browser> stalled(kBrowsers);
  Serving([&] {
    for (Browser& b : stalled) b = Connect(io, port, kAttacker, 16 * 1024);
  });
  std::vector<Ref<MainPage>> pages;
  for (const Browser& b : stalled) pages.push_back(Cast<TestSession>(app.SessionWithIdentifier(b.session))->Main());
  const web::HttpServer* server = app.Server();
  ASSERT_NE(server, nullptr);
  TrimFreeMemory();
  const long before = ResidentKiB();
  long peak = before;
  std::string text = Letters(1024 * 1024, 0);
  for (int n = 0; n < 400 && server->Counts().overflowedChannels < kBrowsers; ++n) {
    for (size_t i = 0; i < pages.size(); ++i) {
      text[static_cast<size_t>(n) * 64 + i] = '*';
      pages[i]->Label->SetText(text);
    }
    app.FlushAll();
    EventLoop::Main().RunFor(std::chrono::milliseconds(2));
    peak = std::max(peak, ResidentKiB());
  }
  EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  EventLoop::Main().RunUntil([&] { return server->Counts().queuedOutput == 0; }, std::chrono::seconds(5));
  const long after = ResidentKiB();
  std::printf("burst: resident %+.1f MiB at the peak, %+.1f MiB once the %d channels were let go\n",
              static_cast<double>(peak - before) / 1024.0, static_cast<double>(after - before) / 1024.0, kBrowsers);
  EXPECT_EQ(server->Counts().overflowedChannels, static_cast<size_t>(kBrowsers));
  EXPECT_EQ(server->Counts().queuedOutput, 0u);
  // (The sanitizers' build holds freed memory in quarantine.)
  if (!kSanitized) {
    EXPECT_GT(peak - before, 96 * 1024) << "KiB: the burst held its output";
    EXPECT_LT(after - before, 48 * 1024) << "KiB: the labels' texts (16 MiB) and little else";
  }
}

// ---- huge and deep messages ---------------------------------------------------------

TEST_F(HardeningTest, HugeAndDeepMessagesAreRefusedWithoutHoldingUpTheLoop) {
  Start();
  Watch::Clicks clicks;
  bool attackerLetGo = false;
  Serving([&] {
    Watch watch(port);
    asio::io_context io;
    Browser attacker = Connect(io, port, kAttacker);
    std::string numbers = "[";
    while (numbers.size() < web::kMaxChannelMessage - 200) numbers += "1,";
    numbers += "1]";
    const std::string huge = R"({"type":"event","token":")" + attacker.token +
                             R"(","event":{"id":"x","name":"Action","args":)" + numbers + "}}";
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    beast::error_code ec;
    const int heavy = kSanitized ? 4 : 20;
    for (int i = 0; i < heavy && !ec; ++i) attacker.ws->write(asio::buffer(i % 2 == 0 ? huge : deep), ec);
    // More bad messages than the channel forgives: it is closed.
    for (int i = 0; i < 25 && !ec; ++i) attacker.ws->write(asio::buffer(std::string("[1,2]")), ec);
    attackerLetGo = Eventually([&] { return ClosedByServer(beast::get_lowest_layer(*attacker.ws).socket().native_handle()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    clicks = watch.Stop();
  });
  EXPECT_TRUE(attackerLetGo);
  EXPECT_EQ(clicks.failures, 0);
  EXPECT_LT(clicks.worst, kWorstClickMs);
}

// ---- uploads -----------------------------------------------------------------------

// Twelve large uploads at once to one upload address: the first is written to
// its file as it arrives and handed over mapped from it, the others are
// refused from their heads; memory the process holds for itself (anonymous
// memory, not the file's pages in the page cache) stays small.
TEST_F(HardeningTest, ADozenUploadsAtOnceTakeOneAndHoldUpNoOne) {
  Start();
  asio::io_context io;
  Browser attacker;
  Serving([&] { attacker = Connect(io, port, kAttacker); });
  auto main = Cast<TestSession>(app.SessionWithIdentifier(attacker.session))->Main();
  ASSERT_TRUE(main);
  auto uploader = main->AddControl(New<WebFileUploader>());
  uploader->SetMaximumUploadSize(int64_t(100) << 20);
  std::vector<std::string> received;
  uploader->SetUploadCompleteHandler([&](WebFileUploader&, const Ref<Array<Ref<WebUploadedFile>>>& files) {
    for (const auto& file : *files) {
      const Ref<MemoryBlock> data = file->Data();
      received.push_back(std::to_string(file->Size()) + " " + char(data->Byte(0)) + char(data->Byte(data->Size() - 1)));
    }
  });
  auto start = main->AddControl(New<WebButton>());
  start->SetActionHandler([&](WebButton&) { uploader->Upload(); });
  app.FlushAll();

  const size_t size = kSanitized ? 16 * 1000 * 1000 : 60 * 1000 * 1000;
  const std::string boundary = "----KzqHardeningBoundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\na";
  body += std::string(size - 2, 'u');
  body += "z\r\n--" + boundary + "--\r\n";
  std::map<unsigned, int> statuses;
  Watch::Clicks clicks;
  long before = 0, peak = 0;
  Serving([&] {
    // The uploader as the attacker's page now has it; a file listed; the upload started.
    std::string uploaderId, startId;
    while (uploaderId.empty() || startId.empty()) {
      attacker.buffer.clear();
      attacker.ws->read(attacker.buffer);
      auto batch = web::ParseJson(beast::buffers_to_string(attacker.buffer.data()));
      for (const auto& op : batch ? (*batch)["ops"] : web::Json::array()) {
        if (op.value("op", "") != "create") continue;
        if (op.value("kind", "") == "fileuploader") uploaderId = op["id"];
        if (op.value("kind", "") == "button") startId = op["id"];
      }
    }
    auto event = [&](const std::string& id, const char* name, web::Json args) {
      attacker.ws->write(asio::buffer(web::DumpJson({{"type", "event"},
                                                     {"token", attacker.token},
                                                     {"changes", web::Json::array()},
                                                     {"event", {{"id", id}, {"name", name}, {"args", std::move(args)}}}})));
    };
    event(uploaderId, "FileAdded", web::Json::array({"f1", "big.bin", size, "application/octet-stream"}));
    event(startId, "Action", web::Json::array());
    std::string url;
    while (url.empty()) {
      attacker.buffer.clear();
      attacker.ws->read(attacker.buffer);
      auto batch = web::ParseJson(beast::buffers_to_string(attacker.buffer.data()));
      for (const auto& op : batch ? (*batch)["ops"] : web::Json::array())
        if (op.value("op", "") == "control" && op.value("name", "") == "upload") url = op["data"]["url"];
    }

    Watch watch(port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string head = "POST " + url + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                             "\r\nX-KZQ-Token: " + attacker.token +
                             "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    before = StatusKiB("RssAnon");
    std::atomic<long> highest{before};
    std::atomic<bool> posted{false};
    std::thread sampler([&] {
      while (!posted) {
        highest = std::max(highest.load(), StatusKiB("RssAnon"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    std::mutex mutex;
    std::vector<std::thread> posts;
    for (int i = 0; i < 12; ++i) {
      posts.emplace_back([&] {
        asio::io_context pio;
        tcp::socket socket(pio);
        Open(socket, kAttacker, port);
        beast::error_code ec;
        asio::write(socket, asio::buffer(head), ec);
        // The body goes out while the answer may already have come (a refusal before the body).
        std::atomic<bool> answered{false};
        std::thread writer([&] {
          beast::error_code wec;
          for (size_t at = 0; !wec && at < body.size() && !answered;)
            at += socket.write_some(asio::buffer(body.data() + at, std::min<size_t>(1 << 20, body.size() - at)), wec);
        });
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(socket, buffer, response, ec);
        const unsigned status = ec ? 0 : response.result_int();
        answered = true;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        writer.join();
        std::lock_guard<std::mutex> lock(mutex);
        ++statuses[status];
      });
    }
    for (auto& t : posts) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    posted = true;
    sampler.join();
    peak = highest;
    clicks = watch.Stop();
  });
  std::printf("uploads: anonymous memory peak %+.1f MiB, worst click %.1f ms\n",
              static_cast<double>(peak - before) / 1024.0, clicks.worst);
  std::string answers;
  for (const auto& [status, count] : statuses) answers += " " + std::to_string(count) + " x " + std::to_string(status);
  EXPECT_EQ(statuses[200], 1) << answers;
  EXPECT_EQ(statuses[409], 11) << answers;
  EXPECT_EQ(received, std::vector<std::string>{std::to_string(size) + " az"});
  EXPECT_EQ(clicks.failures, 0);
  EXPECT_LT(clicks.worst, kWorstClickMs);
  // The file is not copied into memory: far less than its size.
  if (!kSanitized) {
    EXPECT_LT(peak - before, 16 * 1024) << "KiB";
  }
}

// ---- HTTP framing, HSTS, TLS -----------------------------------------------------------

// The status of the answer to a raw request (0 when none came).
unsigned StatusOf(uint16_t port, const std::string& raw, std::string* headers = nullptr) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(5));
  Open(stream.socket(), kSelf, port);
  asio::write(stream.socket(), asio::buffer(raw));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(raw.rfind("HEAD", 0) == 0);
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec) return 0;
  if (headers != nullptr) {
    std::ostringstream out;
    out << parser.get().base();
    *headers = out.str();
  }
  return parser.get().result_int();
}

TEST_F(HardeningTest, RequestsAreFramedAsHttp11Asks) {
  Start();
  const std::string post = "POST /_kzq/s/nosuch/error HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    std::string request;
    unsigned status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\n\r\n", 200},
      {post + "Transfer-Encoding: gzip\r\n\r\n", 400},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n", 400},
      {"POST /_kzq/s/nosuch/error HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {post + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 404},
  };
  std::vector<unsigned> statuses;
  Serving([&] {
    for (const Case& c : cases) statuses.push_back(StatusOf(port, c.request));
  });
  for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], cases[i].status) << cases[i].request;
}

TEST_F(HardeningTest, HttpsAnswersCarryHstsAndTlsOffersOnlyForwardSecrecy) {
  auto dir = std::filesystem::temp_directory_path() / ("kzqweb-hsts-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  Start({"--secureport=0", "--certificate=" + MakeCertificate(dir)});
  uint16_t securePort = static_cast<uint16_t>(app.SSLPort());
  ASSERT_GT(securePort, 0);
  struct Offer {
    int version;          // TLS1_2_VERSION or TLS1_3_VERSION
    const char* suites;   // TLS 1.2 suites offered
    bool accepted;
  };
  const Offer offers[] = {
      {TLS1_2_VERSION, "AES128-SHA", false},
      {TLS1_2_VERSION, "AES256-GCM-SHA384", false},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", true},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", true},
      {TLS1_3_VERSION, "", true},
  };
  std::vector<bool> accepted;
  std::string secureHeaders, plainHeaders;
  Serving([&] {
    for (const Offer& offer : offers) {
      asio::io_context io;
      asio::ssl::context tls(asio::ssl::context::tls_client);
      tls.set_verify_mode(asio::ssl::verify_none);
      SSL_CTX_set_min_proto_version(tls.native_handle(), offer.version);
      SSL_CTX_set_max_proto_version(tls.native_handle(), offer.version);
      if (*offer.suites != '\0') SSL_CTX_set_cipher_list(tls.native_handle(), offer.suites);
      beast::ssl_stream<beast::tcp_stream> stream(io, tls);
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
      Open(beast::get_lowest_layer(stream).socket(), kSelf, securePort);
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::client, ec);
      accepted.push_back(!ec);
      if (ec || offer.version != TLS1_3_VERSION) continue;
      http::request<http::empty_body> request{http::verb::get, "/", 11};
      request.set(http::field::host, "127.0.0.1");
      http::write(stream, request);
      beast::flat_buffer buffer;
      http::response<http::string_body> response;
      http::read(stream, buffer, response);
      secureHeaders = std::string(response[http::field::strict_transport_security]);
    }
    std::string headers;
    StatusOf(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", &headers);
    plainHeaders = headers;
  });
  ASSERT_EQ(accepted.size(), std::size(offers));
  for (size_t i = 0; i < accepted.size(); ++i) EXPECT_EQ(accepted[i], offers[i].accepted) << offers[i].suites;
  EXPECT_EQ(secureHeaders, "max-age=31536000");
  EXPECT_EQ(plainHeaders.find("Strict-Transport-Security"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kzq::test
