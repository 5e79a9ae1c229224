// The framework under hostile and heavy load, on loopback. Each attack runs
// against a server of the framework's default settings (a child process, so
// that its memory and processor time are its own) while a well-behaved
// session beside it clicks a button every 20 ms; what the attack did to that
// session (its median and worst round trip, beside the goal of 250 ms), to
// the server's resident memory and to new users is printed.
//
//   pageloads   one client loading the application page as fast as it can
//               for 10 s (every fourth a HEAD), never opening a channel; then
//               17 s more while the sessions it made expire (time-out 15 s)
//   channels    500 WebSockets that never send their first message, 15 s
//   halfsent    500 requests whose head never ends, reopened as they are
//               dropped, 15 s
//   reader      a browser that stops reading while the server sends it
//               64 KiB every 10 ms, 20 s
//   uploads     twelve 60 MB uploads at once to one upload address
//   messages    twenty messages of two million numbers (4 MB each), then one
//               JSON text nested a million deep
//   descriptors the server's descriptors used up (limit 256) for 3 s
//   hellos      16 clients replaying a recorded TLS 1.3 ClientHello that asks
//               for the costliest group the server accepts (P-384), each
//               reading the server's answer before it sends the next, 20 s;
//               the same for ffdhe8192, which must be refused (goal of the
//               clicks beside the replay: 50 ms at worst)
//   silenttls   9,000 connections to the TLS port from 10 addresses that
//               say nothing, closed after a few seconds, twice: the server's
//               memory at the peak (goal: under 150 MiB more than at the
//               start) and 10 s after they closed (goal: within 48 MiB of
//               the start); then 9,000 that send the first bytes of a
//               ClientHello (and so have their TLS state made), to see the
//               memory they held given back
//   sessions    browsers that make their session and leave at once (page,
//               channel, first batch, then the channel closed): 1,000 from
//               one address, then every one tried again to see how many the
//               server kept for their browser (goal: the newest 256); then
//               12,000 more in about 10 s from 50 addresses, and the server's
//               memory until two minutes after the last of them expired
//               (time-out 15 s; goal: back within 32 MiB of the start)
//
// The attackers come from 127.0.0.2, new users from 127.0.0.3, the
// well-behaved session from 127.0.0.1.
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "TestCertificate.h"
#include "Web/Protocol.h"
#include "WebBench.h"

namespace kzq::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kAttacker = "127.0.0.2";
constexpr const char* kNewUser = "127.0.0.3";

// A well-behaved session clicking every 20 ms on a thread of its own; a
// connection it loses is made anew.
class Watch {
 public:
  using Figures = ClickTally::Figures;
  explicit Watch(int port) : port_(port) {
    thread_ = std::thread([this] { Loop(); });
    // The first click is in before the attack starts.
    for (int i = 0; i < 500 && tally_.Answers() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Watch() {
    stop_ = true;
    thread_.join();
  }

  // The figures since the last Take.
  Figures Take() { return tally_.Take(); }

 private:
  void Loop() {
    asio::io_context io;
    std::unique_ptr<Client> client;
    while (!stop_) {
      try {
        if (!client) {
          client = std::make_unique<Client>(Connect(io, port_));
          timeval limit{30, 0};
          int fd = beast::get_lowest_layer(*client->ws).socket().native_handle();
          setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
        tally_.Begin();
        double trip = Click(*client);
        if (trip < 0) tally_.Failed();
        else tally_.Answered(trip / 1000.0);
      } catch (const std::exception&) {
        tally_.Failed();
        client.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  int port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  ClickTally tally_;
};

// The worst click every attack should stay under.
constexpr double kGoalMs = 250;

void Print(const char* what, const Watch::Figures& f, double goal = kGoalMs) {
  std::printf("    %-34s click median %7.2f ms, worst %8.1f ms (goal %.0f ms; %zu clicks", what, f.median, f.worst,
              goal, f.clicks);
  if (f.failures > 0) std::printf(", %d failed", f.failures);
  std::printf(")\n");
}

// A socket from source to the server, or a closed one when the connection failed.
bool OpenFrom(tcp::socket& socket, const std::string& source, int port) {
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.bind(tcp::endpoint(asio::ip::make_address(source), 0), ec);
  if (!ec) socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) {
    socket.close(ec);
    return false;
  }
  return true;
}

// Whether the server has ended the connection (end of stream, reset, or a
// close frame waiting); false while it is open and quiet.
bool ClosedByServer(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  if (n >= 0) return true;
  return errno != EAGAIN && errno != EWOULDBLOCK;
}

// A new user: the application page, the channel and the first batch within 5 s.
bool NewUserServed(int port) {
  std::atomic<bool> done{false}, ok{false};
  std::thread user([&] {
    try {
      asio::io_context io;
      Client c = Connect(io, port, "", kNewUser);
      ok = !c.button.empty();
    } catch (const std::exception&) {
    }
    done = true;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!done) {
    user.detach();  // it ends with the server
    return false;
  }
  user.join();
  return ok;
}

// ---- the attacks ----------------------------------------------------------------

void PageLoads(const std::string& self) {
  std::printf("pageloads: one client loading the application page for 10 s, no channel (time-out 15 s)\n");
  Server server = StartServer(self, {"--benchtimeout=15"});
  Watch watch(server.port);
  watch.Take();
  long before = ResidentKiB(server.pid);
  std::atomic<bool> stop{false};
  std::atomic<long> loads{0};
  auto flood = [&] {
    asio::io_context io;
    long n = 0;
    while (!stop) {
      beast::tcp_stream stream(io);
      if (!OpenFrom(stream.socket(), kAttacker, server.port)) continue;
      beast::flat_buffer buffer;
      beast::error_code ec;
      while (!ec && !stop) {
        http::request<http::empty_body> request{++n % 4 == 0 ? http::verb::head : http::verb::get, "/", 11};
        request.set(http::field::host, "127.0.0.1:" + std::to_string(server.port));
        request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
        http::write(stream, request, ec);
        http::response_parser<http::string_body> parser;
        parser.skip(request.method() == http::verb::head);
        if (!ec) http::read(stream, buffer, parser, ec);
        if (!ec) ++loads;
        if (!ec && !parser.get().keep_alive()) break;
      }
    }
  };
  std::thread a(flood), b(flood);
  std::this_thread::sleep_for(std::chrono::seconds(10));
  stop = true;
  a.join();
  b.join();
  long flooded = ResidentKiB(server.pid);
  Print("during the flood:", watch.Take());
  std::this_thread::sleep_for(std::chrono::seconds(17));
  Print("in the 17 s after it (expiry):", watch.Take());
  long after = ResidentKiB(server.pid);
  std::printf("    %ld loads (%.0f/s); server resident %+.1f MiB after the flood, %+.1f MiB 17 s later; "
              "%.0f bytes per unconnected load\n",
              loads.load(), static_cast<double>(loads.load()) / 10.0, MiB(flooded - before), MiB(after - before),
              static_cast<double>(flooded - before) * 1024.0 / static_cast<double>(std::max(1L, loads.load())));
  StopServer(server);
}

void IdleChannels(const std::string& self) {
  std::printf("channels: 500 WebSockets that never send their first message, 15 s\n");
  Server server = StartServer(self, {});
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> idle;
  std::string host = "127.0.0.1:" + std::to_string(server.port);
  int refused = 0;
  for (int i = 0; i < 500; ++i) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
    beast::error_code ec;
    if (!OpenFrom(beast::get_lowest_layer(*ws).socket(), kAttacker, server.port)) {
      ++refused;
      continue;
    }
    ws->set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    ws->handshake(host, "/_kzq/ws", ec);
    if (ec) {
      ++refused;
      continue;
    }
    idle.push_back(std::move(ws));
  }
  auto start = Clock::now();
  int served = 0, tried = 0;
  double allClosedAt = -1;
  while (Seconds(Clock::now() - start) < 15) {
    ++tried;
    if (NewUserServed(server.port)) ++served;
    size_t closed = 0;
    for (auto& ws : idle) closed += ClosedByServer(beast::get_lowest_layer(*ws).socket().native_handle());
    if (allClosedAt < 0 && closed == idle.size()) allClosedAt = Seconds(Clock::now() - start);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  Print("beside them:", watch.Take());
  std::printf("    %zu opened (%d refused); new users served %d of %d; ", idle.size(), refused, served, tried);
  if (allClosedAt >= 0) std::printf("all closed by the server after %.1f s\n", allClosedAt);
  else std::printf("still open after 15 s\n");
  StopServer(server);
}

void HalfSent(const std::string& self) {
  std::printf("halfsent: 500 requests whose head never ends, reopened as they are dropped, 15 s\n");
  Server server = StartServer(self, {});
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Chrome/120.0\r\n";
  std::vector<std::unique_ptr<tcp::socket>> held(500);
  long opened = 0, dropped = 0;
  auto open = [&](std::unique_ptr<tcp::socket>& s) {
    s = std::make_unique<tcp::socket>(io);
    if (!OpenFrom(*s, kAttacker, server.port)) return;
    beast::error_code ec;
    asio::write(*s, asio::buffer(head), ec);
    ++opened;
  };
  for (auto& s : held) open(s);
  auto start = Clock::now();
  int served = 0, tried = 0;
  while (Seconds(Clock::now() - start) < 15) {
    ++tried;
    if (NewUserServed(server.port)) ++served;
    for (auto& s : held) {
      if (!s->is_open() || ClosedByServer(s->native_handle())) {
        ++dropped;
        open(s);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  Print("beside them:", watch.Take());
  std::printf("    %ld opened, %ld dropped by the server and reopened; new users served %d of %d\n", opened, dropped,
              served, tried);
  StopServer(server);
}

void Reader(const std::string& self) {
  std::printf("reader: a browser that stops reading while the server sends it 64 KiB every 10 ms, 20 s\n");
  Server server = StartServer(self, {});
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  Client c = Connect(io, server.port, "attack", kAttacker, 16 * 1024);
  long before = ResidentKiB(server.pid);
  c.ws->write(asio::buffer(web::DumpJson(
      {{"type", "event"},
       {"token", c.token},
       {"changes", web::Json::array()},
       {"event", {{"id", c.ids["Push"]}, {"name", "Action"}, {"args", web::Json::array()}}}})));
  // From here on nothing is read.
  int fd = beast::get_lowest_layer(*c.ws).socket().native_handle();
  double closedAt = -1;
  long peak = before;
  auto start = Clock::now();
  std::printf("    server resident:");
  for (int s = 1; s <= 20; ++s) {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      peak = std::max(peak, ResidentKiB(server.pid));
    }
    if (s % 5 == 0) std::printf(" %+.1f MiB at %d s;", MiB(ResidentKiB(server.pid) - before), s);
    if (closedAt < 0) {
      // What the kernel holds for the client does not count as read: the
      // server's end is seen from the socket's state.
      pollfd p{fd, POLLRDHUP, 0};
      if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) closedAt = Seconds(Clock::now() - start);
    }
  }
  std::printf(" peak %+.1f MiB\n", MiB(peak - before));
  Print("beside it:", watch.Take());
  if (closedAt >= 0) std::printf("    disconnected by the server after %.1f s\n", closedAt);
  else std::printf("    still connected after 20 s\n");
  StopServer(server);
}

void Uploads(const std::string& self) {
  std::printf("uploads: twelve 60 MB uploads at once to one upload address\n");
  Server server = StartServer(self, {});
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  Client c = Connect(io, server.port, "attack", kAttacker);
  auto event = [&](const std::string& id, const char* name, web::Json args) {
    c.ws->write(asio::buffer(web::DumpJson({{"type", "event"},
                                            {"token", c.token},
                                            {"changes", web::Json::array()},
                                            {"event", {{"id", id}, {"name", name}, {"args", std::move(args)}}}})));
  };
  const size_t size = 60 * 1000 * 1000;
  event(c.ids["Uploader"], "FileAdded", web::Json::array({"f1", "big.bin", size, "application/octet-stream"}));
  event(c.ids["Upload"], "Action", web::Json::array());
  std::string url;
  while (url.empty()) {
    c.buffer.consume(c.buffer.size());
    c.ws->read(c.buffer);
    auto batch = web::ParseJson(beast::buffers_to_string(c.buffer.data()));
    if (!batch) continue;
    for (const auto& op : (*batch)["ops"]) {
      if (op.value("op", "") == "control" && op.value("name", "") == "upload") url = op["data"]["url"];
    }
  }
  const std::string boundary = "----KzqBenchBoundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  body += std::string(size, 'u');
  body += "\r\n--" + boundary + "--\r\n";
  std::string host = "127.0.0.1:" + std::to_string(server.port);
  std::string head = "POST " + url + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                     "\r\nX-KZQ-Token: " + c.token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  long before = ResidentKiB(server.pid);
  PeakResident peak(server.pid);
  std::mutex mutex;
  std::map<unsigned, int> statuses;
  auto start = Clock::now();
  std::vector<std::thread> posts;
  for (int i = 0; i < 12; ++i) {
    posts.emplace_back([&] {
      asio::io_context pio;
      beast::tcp_stream stream(pio);
      unsigned status = 0;
      if (OpenFrom(stream.socket(), kAttacker, server.port)) {
        beast::error_code ec;
        asio::write(stream.socket(), asio::buffer(head), ec);
        // The body goes out while the answer may already have come (a refusal before the body).
        std::atomic<bool> answered{false};
        std::thread writer([&] {
          beast::error_code wec;
          size_t at = 0;
          while (!wec && at < body.size() && !answered) {
            at += stream.socket().write_some(asio::buffer(body.data() + at, std::min<size_t>(1 << 20, body.size() - at)),
                                             wec);
          }
        });
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response, ec);
        answered = true;
        if (!ec) status = response.result_int();
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        writer.join();
      }
      std::lock_guard<std::mutex> lock(mutex);
      ++statuses[status];
    });
  }
  for (auto& t : posts) t.join();
  double took = Seconds(Clock::now() - start);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf("    answers:");
  for (auto& [status, count] : statuses) std::printf(" %d x %u", count, status);
  std::printf(" in %.1f s; server resident peak %+.1f MiB, %+.1f MiB afterwards\n", took, MiB(peak.Peak() - before),
              MiB(ResidentKiB(server.pid) - before));
  Print("beside them:", watch.Take());
  StopServer(server);
}

void Messages(const std::string& self) {
  std::printf("messages: twenty messages of two million numbers (4 MB each), then JSON nested a million deep\n");
  Server server = StartServer(self, {});
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  Client c = Connect(io, server.port, "attack", kAttacker);
  std::string numbers = "{\"type\":\"event\",\"token\":\"" + c.token + "\",\"changes\":[],\"event\":{\"id\":\"" +
                        c.button + "\",\"name\":\"Action\",\"args\":[[";
  for (int i = 0; i < 2000000; ++i) numbers += i == 0 ? "0" : ",0";
  numbers += "]]}}";
  beast::error_code ec;
  auto start = Clock::now();
  int sent = 0;
  for (int i = 0; i < 20 && !ec; ++i) {
    c.ws->write(asio::buffer(numbers), ec);
    if (!ec) ++sent;
  }
  // The server has read them all when it answers a ping behind them.
  if (!ec) c.ws->ping({}, ec);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Print("beside the numbers:", watch.Take());
  std::printf("    %d of 20 sent in %.1f s%s\n", sent, Seconds(Clock::now() - start) - 2.0,
              ec ? " (the server closed the channel)" : "");
  // The deep text on a channel of its own.
  Client d = Connect(io, server.port, "attack", kAttacker);
  std::string deep(1000000, '[');
  deep += std::string(1000000, ']');
  d.ws->write(asio::buffer(deep), ec);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Print("beside the deep text:", watch.Take());
  StopServer(server);
}

void Descriptors(const std::string& self) {
  std::printf("descriptors: the server's descriptors (limit 256) used up for 3 s\n");
  Server server = StartServer(self, {"--maxsockets=100000"}, 256);
  Watch watch(server.port);
  watch.Take();
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int i = 0; i < 400; ++i) {
    auto s = std::make_unique<tcp::socket>(io);
    if (OpenFrom(*s, kAttacker, server.port)) held.push_back(std::move(s));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  double cpu = ProcessorSeconds(server.pid);
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  double used = (ProcessorSeconds(server.pid) - cpu) / Seconds(Clock::now() - start);
  Print("beside them:", watch.Take());
  held.clear();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  bool served = NewUserServed(server.port);
  std::printf("    server processor use %.0f %% of a core; a new user once they are freed: %s\n", used * 100.0,
              served ? "served" : "NOT served");
  StopServer(server);
}

// A self-signed certificate for 127.0.0.1 with its key, in a PEM file of a
// folder of its own.
std::string BenchCertificate() {
  auto dir = std::filesystem::temp_directory_path() / ("kzq-bench-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return kzq::test::MakeCertificate(dir, 24 * 3600);
}

// The ClientHello OpenSSL writes for TLS 1.3 offering only `groups`.
std::string RecordedHello(const char* groups) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set1_groups_list(ctx, groups);
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(std::max(0L, n)));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// Sends a recorded ClientHello and reads the first of the answer: the type
// of its first record (22 a handshake, 21 an alert), 0 when none came.
int Replay(asio::io_context& io, int port, const std::string& hello) {
  tcp::socket socket(io);
  if (!OpenFrom(socket, kAttacker, port)) return 0;
  timeval limit{5, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  beast::error_code ec;
  asio::write(socket, asio::buffer(hello), ec);
  unsigned char answer[4096];
  size_t n = ec ? 0 : socket.read_some(asio::buffer(answer), ec);
  socket.set_option(asio::socket_base::linger(true, 0), ec);
  socket.close(ec);
  return n > 0 ? answer[0] : 0;
}

void Hellos(const std::string& self) {
  std::printf("hellos: 16 clients replaying a recorded TLS 1.3 ClientHello asking for P-384, 20 s\n");
  const std::string certificate = BenchCertificate();
  Server server = StartServer(self, {"--certificate=" + certificate});
  std::filesystem::remove_all(std::filesystem::path(certificate).parent_path());
  if (server.securePort == 0) throw std::runtime_error("no TLS port");
  const std::string costliest = RecordedHello("P-384");
  {
    asio::io_context io;
    const int refused = Replay(io, server.securePort, RecordedHello("ffdhe8192"));
    std::printf("    a ClientHello asking for ffdhe8192: %s\n",
                refused == 21 ? "refused (alert)" : refused == 22 ? "ACCEPTED" : "no answer");
  }
  Watch watch(server.port);
  watch.Take();
  std::atomic<bool> stop{false};
  std::atomic<long> answered{0}, alerts{0}, silent{0};
  double cpu = ProcessorSeconds(server.pid);
  auto start = Clock::now();
  std::vector<std::thread> replays;
  for (int i = 0; i < 16; ++i) {
    replays.emplace_back([&] {
      asio::io_context io;
      while (!stop) {
        const int type = Replay(io, server.securePort, costliest);
        if (type == 22) ++answered;
        else if (type == 21) ++alerts;
        else ++silent;
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(20));
  stop = true;
  for (auto& t : replays) t.join();
  const double took = Seconds(Clock::now() - start);
  const double used = ProcessorSeconds(server.pid) - cpu;
  Print("beside the replay:", watch.Take(), 50);
  std::printf("    %ld handshakes answered (%.0f/s, %zu bytes each ClientHello), %ld alerts, %ld unanswered; "
              "server %.2f ms of processor a handshake, %.0f %% of a core\n",
              answered.load(), static_cast<double>(answered.load()) / took, costliest.size(), alerts.load(),
              silent.load(), used * 1000.0 / static_cast<double>(std::max(1L, answered.load())), used / took * 100.0);
  StopServer(server);
}

void SilentTls(const std::string& self) {
  std::printf("silenttls: 9,000 connections to the TLS port from 10 addresses that say nothing, twice; then 9,000 that begin\n");
  const std::string certificate = BenchCertificate();
  Server server = StartServer(self, {"--certificate=" + certificate});
  std::filesystem::remove_all(std::filesystem::path(certificate).parent_path());
  if (server.securePort == 0) throw std::runtime_error("no TLS port");
  Watch watch(server.port);
  watch.Take();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long start = ResidentKiB(server.pid);
  constexpr int kConnections = 9000;
  const unsigned char helloStart[] = {0x16, 0x03, 0x01, 0x02, 0x00};  // a record header, no more
  for (int burst = 1; burst <= 3; ++burst) {
    const bool speaking = burst == 3;
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> held;
    long peak = 0;
    int failed = 0;
    {
      PeakResident sampler(server.pid);
      for (int i = 0; i < kConnections; ++i) {
        auto socket = std::make_unique<tcp::socket>(io);
        if (!OpenFrom(*socket, "127.0.0." + std::to_string(10 + i % 10), server.securePort)) {
          ++failed;
          continue;
        }
        beast::error_code ec;
        if (speaking) asio::write(*socket, asio::buffer(helloStart), ec);
        held.push_back(std::move(socket));
      }
      // All accepted, well within the handshake's time limit (10 s).
      std::this_thread::sleep_for(std::chrono::seconds(3));
      peak = sampler.Peak();
    }
    int cut = 0;
    for (auto& s : held) cut += ClosedByServer(s->native_handle()) ? 1 : 0;
    const size_t count = held.size();
    const Watch::Figures open = watch.Take();
    held.clear();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Watch::Figures closed = watch.Take();
    const long after = ResidentKiB(server.pid);
    if (speaking) {
      std::printf("    %zu sending a ClientHello's first bytes (%d failed to connect, %d closed by the server): server "
                  "resident %+.1f MiB at the peak, %+.1f MiB 10 s after they closed\n",
                  count, failed, cut, MiB(peak - start), MiB(after - start));
    } else {
      std::printf("    burst %d: %zu silent (%d failed to connect, %d closed by the server); server resident %+.1f MiB at "
                  "the peak (goal under 150), %+.1f MiB 10 s after they closed (goal within 48)\n",
                  burst, count, failed, cut, MiB(peak - start), MiB(after - start));
    }
    Print("while they were open:", open);
    Print("as they closed and after:", closed);
  }
  StopServer(server);
}

// A session made as a browser makes it, whose browser then leaves: its
// identifier and token.
std::pair<std::string, std::string> MadeAndLeft(asio::io_context& io, int port, const std::string& source) {
  Client c = Connect(io, port, "", source);
  beast::error_code ec;
  beast::get_lowest_layer(*c.ws).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(*c.ws).socket().close(ec);
  return {c.session, c.token};
}

// Whether the server still keeps the session: a channel for it gets a first
// batch that is not the end of the session.
bool StillKept(asio::io_context& io, int port, const std::string& source, const std::string& session,
               const std::string& token) {
  try {
    websocket::stream<beast::tcp_stream> ws(io);
    if (!OpenFrom(beast::get_lowest_layer(ws).socket(), source, port)) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    ws.handshake(host, "/_kzq/ws");
    ws.write(asio::buffer(
        web::DumpJson({{"type", "hello"}, {"session", session}, {"token", token}, {"width", 1200}, {"height", 800}})));
    beast::flat_buffer buffer;
    ws.read(buffer);
    const std::string reply = beast::buffers_to_string(buffer.data());
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().close(ec);
    return reply.find("\"quit\"") == std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

void Sessions(const std::string& self) {
  std::printf("sessions: browsers that make their session and leave at once (time-out 15 s)\n");
  Server server = StartServer(self, {"--benchtimeout=15"});
  Watch watch(server.port);
  watch.Take();
  const long start = ResidentKiB(server.pid);

  // One address: the server keeps the newest 256 of them for their browsers.
  {
    constexpr int kFromOne = 1000;
    asio::io_context io;
    std::vector<std::pair<std::string, std::string>> made;
    for (int i = 0; i < kFromOne; ++i) made.push_back(MadeAndLeft(io, server.port, kAttacker));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int kept = 0, newest = 0;
    for (int i = 0; i < kFromOne; ++i) {
      if (!StillKept(io, server.port, kAttacker, made[size_t(i)].first, made[size_t(i)].second)) continue;
      ++kept;
      if (i >= kFromOne - 256) ++newest;
    }
    std::printf("    %d sessions left by their browsers from one address: %d kept, %d of them among the newest 256 "
                "(goal: 256, all the newest)\n",
                kFromOne, kept, newest);
    Print("meanwhile:", watch.Take());
  }

  // 12,000 from 50 addresses in about 10 s, then none.
  constexpr int kBurst = 12000;
  constexpr int kThreads = 4;
  std::atomic<int> made{0}, failed{0};
  const long before = ResidentKiB(server.pid);
  const auto burstStart = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      asio::io_context io;
      for (int i = t; i < kBurst; i += kThreads) {
        // Paced to about 1,200 a second in all.
        std::this_thread::sleep_until(burstStart + std::chrono::microseconds(i * 833));
        try {
          MadeAndLeft(io, server.port, "127.0.0." + std::to_string(10 + i % 50));
          ++made;
        } catch (const std::exception&) {
          ++failed;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lastMade = Clock::now();
  const long peak = ResidentKiB(server.pid);
  Print("during the burst:", watch.Take());
  // The last expires 15 s after it was made (and within the expiry timer's second).
  const auto lastExpired = lastMade + std::chrono::seconds(16);
  std::this_thread::sleep_until(lastExpired);
  const long atExpiry = ResidentKiB(server.pid);
  long back = -1;
  long now = atExpiry;
  for (int s = 1; s <= 120; ++s) {
    std::this_thread::sleep_until(lastExpired + std::chrono::seconds(s));
    now = ResidentKiB(server.pid);
    if (back < 0 && now - start <= 32 * 1024) back = s;
    if (back >= 0 && s >= back + 5) break;
  }
  Print("while they expired:", watch.Take());
  std::printf("    %d sessions made and left in %.1f s (%d failed): server resident %.1f MiB at the start, %.1f MiB "
              "before the burst, %.1f MiB after it, %.1f MiB as the last expired, %.1f MiB then; ",
              made.load(), std::chrono::duration<double>(lastMade - burstStart).count(), failed.load(), MiB(start),
              MiB(before), MiB(peak), MiB(atExpiry), MiB(now));
  if (back >= 0) std::printf("within 32 MiB of the start %ld s after the last expiry (goal: within 120 s)\n", back);
  else std::printf("not within 32 MiB of the start 120 s after the last expiry (goal: within 120 s)\n");
  StopServer(server);
}

}  // namespace

void Attacks(const std::string& self, const std::vector<std::string>& names) {
  const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> attacks = {
      {"pageloads", PageLoads}, {"channels", IdleChannels}, {"halfsent", HalfSent},      {"reader", Reader},
      {"uploads", Uploads},     {"messages", Messages},     {"descriptors", Descriptors}, {"hellos", Hellos},
      {"silenttls", SilentTls}, {"sessions", Sessions},
  };
  for (const auto& [name, run] : attacks) {
    if (!names.empty() && std::find(names.begin(), names.end(), name) == names.end()) continue;
    try {
      run(self);
    } catch (const std::exception& e) {
      std::printf("    %s: %s\n", name.c_str(), e.what());
    }
  }
}

}  // namespace kzq::bench
