// The framework over real sockets on loopback: the application page and the
// runtime's files, the WebSocket channel with its Origin check, size caps
// and connection limits, and TLS with a certificate made for the test.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "Library/EventLoop.h"
#include "Web/Protocol.h"
#include "TestCertificate.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;


struct Reply {
  unsigned status = 0;
  std::string body;
  http::response<http::string_body> response;
};

Reply Get(uint16_t port, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
  for (auto& [k, v] : headers) request.set(k, v);
  http::write(stream, request);
  beast::flat_buffer buffer;
  Reply reply;
  beast::error_code ec;
  http::read(stream, buffer, reply.response, ec);
  reply.status = reply.response.result_int();
  reply.body = reply.response.body();
  return reply;
}

// The session and token in an application page.
std::pair<std::string, std::string> Boot(const std::string& page) {
  const std::string start = "<script type=\"application/json\" id=\"kzq-boot\">";
  size_t at = page.find(start) + start.size();
  auto boot = web::ParseJson(page.substr(at, page.find("</script>", at) - at));
  return {(*boot)["session"].get<std::string>(), (*boot)["token"].get<std::string>()};
}

class HttpTest : public LoopbackAppTest {};

TEST_F(HttpTest, TheApplicationPageAndTheRuntimesFiles) {
  Start();
  Reply page, script, missing, styles, cached;
  WithClient([&] {
    page = Get(port, "/");
    auto js = page.body.find("/_kzq/runtime.js?v=");
    std::string version = page.body.substr(js + 19, 12);
    script = Get(port, "/_kzq/runtime.js?v=" + version);
    cached = Get(port, "/_kzq/runtime.js", {{"If-None-Match", "\"" + version + "\""}});
    styles = Get(port, "/_kzq/styles.css");
    missing = Get(port, "/nothing");
  });
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.response[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page.response[http::field::cache_control], "no-store");
  EXPECT_NE(page.response["Content-Security-Policy"].find("default-src 'self'"), beast::string_view::npos);
  EXPECT_EQ(page.response["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(app.SessionCount(), 1);
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.response[http::field::content_type], "text/javascript; charset=utf-8");
  EXPECT_NE(script.response[http::field::cache_control].find("immutable"), beast::string_view::npos);
  EXPECT_NE(script.body.find("triggerServerEvent"), std::string::npos);
  EXPECT_EQ(cached.status, 304u);
  EXPECT_EQ(styles.status, 200u);
  EXPECT_EQ(missing.status, 404u);
}

TEST_F(HttpTest, TheChannelChecksOriginAndToken) {
  Start();
  std::string firstBatch;
  bool wrongOriginRefused = false, wrongTokenRefused = false;
  WithClient([&] {
    auto [session, token] = Boot(Get(port, "/").body);
    std::string host = "127.0.0.1:" + std::to_string(port);
    asio::io_context io;
    auto open = [&](const std::string& origin) {
      auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
      beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      ws->set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
      beast::error_code ec;
      ws->handshake(host, "/_kzq/ws", ec);
      return std::make_pair(std::move(ws), !ec);
    };
    wrongOriginRefused = !open("http://evil.example").second;

    {
      auto [ws, ok] = open("http://" + host);
      ASSERT_TRUE(ok);
      ws->write(asio::buffer(web::DumpJson({{"type", "hello"}, {"session", session}, {"token", "not the token"}})));
      beast::flat_buffer buffer;
      ws->read(buffer);
      std::string answer = beast::buffers_to_string(buffer.data());
      wrongTokenRefused = answer.find("\"quit\"") != std::string::npos;
    }

    auto [ws, ok] = open("http://" + host);
    ASSERT_TRUE(ok);
    ws->write(asio::buffer(
        web::DumpJson({{"type", "hello"}, {"session", session}, {"token", token}, {"width", 900}, {"height", 700}})));
    beast::flat_buffer buffer;
    ws->read(buffer);
    firstBatch = beast::buffers_to_string(buffer.data());
    ws->close(websocket::close_code::normal);
  });
  EXPECT_TRUE(wrongOriginRefused);
  EXPECT_TRUE(wrongTokenRefused);
  auto batch = web::ParseJson(firstBatch);
  ASSERT_TRUE(batch);
  EXPECT_EQ((*batch)["ops"][0]["op"], "reset");
  EXPECT_NE(firstBatch.find("\"kind\":\"label\""), std::string::npos);
  EXPECT_NE(firstBatch.find("\"op\":\"show\""), std::string::npos);
}

TEST_F(HttpTest, OversizedMessagesEndTheChannel) {
  Start();
  bool closed = false;
  WithClient([&] {
    auto [session, token] = Boot(Get(port, "/").body);
    std::string host = "127.0.0.1:" + std::to_string(port);
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& r) { r.set(http::field::origin, "http://" + host); }));
    ws.handshake(host, "/_kzq/ws");
    ws.write(asio::buffer(web::DumpJson({{"type", "hello"}, {"session", session}, {"token", token}})));
    beast::flat_buffer buffer;
    ws.read(buffer);
    std::string big(web::kMaxChannelMessage + 10, 'x');
    beast::error_code ec;
    ws.write(asio::buffer(big), ec);
    buffer.clear();
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    while (!ec) ws.read(buffer, ec);
    closed = ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
             ec == asio::error::broken_pipe;
  });
  EXPECT_TRUE(closed);
}

TEST_F(HttpTest, RequestSizesAreCapped) {
  Start();
  Reply longHeader, longBody;
  WithClient([&] {
    longHeader = Get(port, "/", {{"X-Long", std::string(web::kMaxHeaderBytes + 100, 'a')}});
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The head announces more than a post may carry; the answer comes before any body.
    std::string head = "POST /_kzq/s/x/error HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(web::kDefaultBodyLimit + 100) + "\r\n\r\n";
    asio::write(stream.socket(), asio::buffer(head));
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::read(stream, buffer, longBody.response, ec);
    longBody.status = longBody.response.result_int();
  });
  EXPECT_EQ(longHeader.status, 431u);
  EXPECT_EQ(longBody.status, 413u);
}

TEST_F(HttpTest, MaxSocketsLimitsConnections) {
  Start({"--maxsockets=1"});
  bool secondRefused = false;
  WithClient([&] {
    asio::io_context io;
    beast::tcp_stream first(io);
    first.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the server takes the first one in
    beast::tcp_stream second(io);
    second.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    char byte;
    beast::error_code ec;
    second.socket().read_some(asio::buffer(&byte, 1), ec);
    secondRefused = ec == asio::error::eof || ec == asio::error::connection_reset;
  });
  EXPECT_TRUE(secondRefused);
}

TEST_F(HttpTest, TlsOnTheSecurePortWithACertificate) {
  auto dir = std::filesystem::temp_directory_path() / ("kzqweb-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string certificate = MakeCertificate(dir);
  Start({"--secureport=0", "--certificate=" + certificate});
  uint16_t securePort = static_cast<uint16_t>(app.SSLPort());
  ASSERT_GT(securePort, 0);
  unsigned status = 0;
  std::string body;
  WithClient([&] {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), securePort));
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::string_body> request{http::verb::get, "/", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::user_agent, "Mozilla/5.0 Chrome/120.0");
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    status = response.result_int();
    body = response.body();
  });
  EXPECT_EQ(status, 200u);
  EXPECT_NE(body.find("kzq-boot"), std::string::npos);
  ASSERT_EQ(app.SessionCount(), 1);
  EXPECT_TRUE(app.SessionAtIndex(0)->Secure());
  std::filesystem::remove_all(dir);
}

TEST_F(HttpTest, ABadCertificateLeavesOnlyHttp) {
  auto dir = std::filesystem::temp_directory_path() / ("kzqweb-badtls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "bad.crt").string();
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("not a certificate\n", f);
  std::fclose(f);
  Start({"--secureport=0", "--certificate=" + path});
  EXPECT_GT(app.Port(), 0);
  EXPECT_EQ(app.SSLPort(), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kzq::test
