// Clients over real sockets on loopback for the web tests: the runner that
// serves a client on a thread of its own, a session as a browser makes it
// (the application page, the channel, the hello), and the well-behaved
// session that clicks a button every 20 ms beside a heavy or hostile load
// and times every answer. Round trips are bounded by kWorstClickMs, wider in
// the sanitizers' build.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Library/EventLoop.h"
#include "HeapInUse.h"
#include "Web/Protocol.h"
#include "WithClient.h"

namespace kzq::test {

// In a sanitizer's build (kSanitized: unoptimized, with every byte the
// WebSocket layer unmasks and copies checked, and the sanitizer's own heap)
// a 4 MB frame alone takes the loop most of a second and resident memory
// says nothing about what the server keeps, so the bound on the round trip
// is wider and the resident-memory bounds are not checked (the counts that
// stand for them are).

// The bound on every answer the well-behaved session waits for. It catches a
// loop held for a second or more, as a large job done in one turn holds it,
// with room for a slow or shared machine: on two cores beside a busy
// neighbour the worst answer came in under a quarter of it. How fast the
// answers come is the benchmarks' to show (bench/).
inline const double kWorstClickMs = kSanitized ? 2000 : 1000;

namespace clicking {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Ws = websocket::stream<beast::tcp_stream>;

// A connection from a local address of the loopback network.
inline void Open(tcp::socket& socket, const std::string& source, uint16_t port, int receiveBuffer = 0) {
  socket.open(tcp::v4());
  if (receiveBuffer > 0) ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

inline std::string Between(const std::string& text, const std::string& start, const std::string& end) {
  size_t at = text.find(start);
  if (at == std::string::npos) return "";
  at += start.size();
  return text.substr(at, text.find(end, at) - at);
}

// What answers the n-th press of the button: by default the label of the
// framework's test application after it.
using Answer = std::function<std::string(int presses)>;
inline std::string LabelAfter(int presses) { return "pressed " + std::to_string(presses) + "\""; }

// A session as a browser makes it: the application page, the channel, the
// hello and the first batch; `button` is the id of the control named as
// asked in that batch. Every click sends `changes` before its event.
struct Browser {
  std::unique_ptr<Ws> ws;
  std::string session, token, button;
  std::string firstBatch;
  beast::flat_buffer buffer;
  int presses = 0;
  Answer answer = LabelAfter;
  web::Json changes = web::Json::array();
};

// The id of the first control of that name the first batch creates, "" when none.
inline std::string IdOf(const Browser& b, const std::string& name) {
  auto batch = web::ParseJson(b.firstBatch);
  if (!batch) return "";
  for (const auto& op : (*batch)["ops"]) {
    if (op.value("op", "") == "create" && op["props"].value("name", "") == name) return op["id"];
  }
  return "";
}

inline std::unique_ptr<Ws> Channel(asio::io_context& io, uint16_t port, const std::string& source,
                                   int receiveBuffer = 0) {
  auto ws = std::make_unique<Ws>(io);
  Open(beast::get_lowest_layer(*ws).socket(), source, port, receiveBuffer);
  std::string host = "127.0.0.1:" + std::to_string(port);
  ws->set_option(websocket::stream_base::decorator(
      [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
  ws->handshake(host, "/_kzq/ws");
  return ws;
}

inline void Hello(Browser& b, asio::io_context& io, uint16_t port, const std::string& source, int receiveBuffer = 0,
                  const std::string& buttonName = "Button") {
  b.ws = Channel(io, port, source, receiveBuffer);
  b.ws->write(asio::buffer(web::DumpJson({{"type", "hello"}, {"session", b.session}, {"token", b.token}})));
  b.buffer.clear();
  b.ws->read(b.buffer);
  b.firstBatch = beast::buffers_to_string(b.buffer.data());
  b.buffer.clear();
  if (!web::ParseJson(b.firstBatch)) throw std::runtime_error("no first batch");
  b.button = IdOf(b, buttonName);
}

// The application page, as a browser loads it first: its session and token.
inline void LoadPage(Browser& b, asio::io_context& io, uint16_t port, const std::string& source) {
  beast::tcp_stream stream(io);
  Open(stream.socket(), source, port);
  http::request<http::empty_body> request{http::verb::get, "/", 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
  http::write(stream, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(stream, buffer, response);
  auto boot = web::ParseJson(Between(response.body(), "id=\"kzq-boot\">", "</script>"));
  if (!boot) throw std::runtime_error("no application page");
  b.session = (*boot)["session"].get<std::string>();
  b.token = (*boot)["token"].get<std::string>();
}

inline Browser Connect(asio::io_context& io, uint16_t port, const std::string& source, int receiveBuffer = 0,
                       const std::string& buttonName = "Button") {
  Browser b;
  LoadPage(b, io, port, source);
  Hello(b, io, port, source, receiveBuffer, buttonName);
  return b;
}

// A click on the button; its round trip in milliseconds, or -1 when its
// answer did not come.
inline double Click(Browser& b) {
  auto start = std::chrono::steady_clock::now();
  b.ws->write(asio::buffer(web::DumpJson({{"type", "event"},
                                          {"token", b.token},
                                          {"changes", b.changes},
                                          {"event", {{"id", b.button}, {"name", "Action"}, {"args", web::Json::array()}}}})));
  const std::string expected = b.answer(++b.presses);
  for (int i = 0; i < 100; ++i) {
    b.buffer.clear();
    b.ws->read(b.buffer);
    if (beast::buffers_to_string(b.buffer.data()).find(expected) != std::string::npos) {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
  }
  return -1;
}

}  // namespace clicking

// The well-behaved session: clicks every 20 ms on a thread of its own until
// stopped; the worst round trip (a click unanswered counts as failed). By
// default it clicks "Button" of the framework's test application from
// 127.0.0.1; an application of its own names its button and the answer,
// and may prepare the session (the changes its clicks send).
class Watch {
 public:
  explicit Watch(uint16_t port, const std::string& buttonName = "Button",
                 clicking::Answer answer = clicking::LabelAfter,
                 const std::function<void(clicking::Browser&)>& prepare = nullptr) {
    browser_ = clicking::Connect(io_, port, "127.0.0.1", 0, buttonName);
    browser_.answer = std::move(answer);
    if (prepare) prepare(browser_);
    timeval limit{5, 0};
    ::setsockopt(clicking::beast::get_lowest_layer(*browser_.ws).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                 &limit, sizeof limit);
    thread_ = std::thread([this] {
      while (!stop_) {
        double trip = -1;
        try {
          trip = clicking::Click(browser_);
        } catch (const std::exception&) {
        }
        if (trip < 0) ++failures_;
        else ++clicks_;
        worst_ = std::max(worst_.load(), trip);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Watch() { Stop(); }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  // What the session saw of the server while it clicked.
  struct Clicks {
    double worst = 0;  // the worst round trip, ms
    int failures = 0;  // clicks unanswered
    int answered = 0;
  };
  // Stops clicking; what the clicks saw.
  Clicks Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return {worst_, failures_, clicks_};
  }

 private:
  clicking::asio::io_context io_;
  clicking::Browser browser_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<double> worst_{0};
  std::atomic<int> failures_{0}, clicks_{0};
};

}  // namespace kzq::test
