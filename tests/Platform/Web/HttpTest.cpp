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
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "Host/CLocale.h"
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


// Talks to a running web application as an outside client on 127.0.0.1. A test usually calls
// Start, does its client work inside WithClient, and checks what it collected once that returns.
// Get sends well-formed requests and Raw sends handwritten ones, both filling a Reply, while
// RawConnection and NextHead allow an exchange step by step on one connection. Boot takes the
// session and token from the application page, which the channel's hello message and the error
// form must present.
struct Reply {
  // Stays 0 when Raw could not read a complete answer, which no real HTTP status can be mistaken
  // for.
  unsigned status = 0;
  std::string body;
  // Kept whole so that tests can look at the headers; status and body are copies for convenience.
  http::response<http::string_body> response;
};

// Opens a new connection for each call, so no request depends on the state an earlier one left
// behind.
Reply Get(uint16_t port, const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The 11 is how Beast writes HTTP version 1.1.
  http::request<http::string_body> request{http::verb::get, target, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
  // Set last and by replacement, so a caller can also override the Host and User-Agent given
  // above.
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
  // The JSON starts right behind the opening tag and runs up to the next closing script tag.
  size_t at = page.find(start) + start.size();
  auto boot = web::ParseJson(page.substr(at, page.find("</script>", at) - at));
  return {(*boot)["session"].get<std::string>(), (*boot)["token"].get<std::string>()};
}

class HttpTest : public LoopbackAppTest {};

// A connection to the server whose reads give up after 5 s.
std::unique_ptr<tcp::socket> RawConnection(asio::io_context& io, uint16_t port) {
  // The socket is bound to the caller's io_context, which must therefore outlive the returned
  // pointer.
  auto socket = std::make_unique<tcp::socket>(io);
  socket->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Five seconds and no microseconds. The limit belongs to the socket in the kernel, so it takes
  // effect for the direct recv in NextHead.
  timeval limit{5, 0};
  ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

// The next head the server sends on a connection ("" when none came in time).
std::string NextHead(tcp::socket& socket, std::string& pending) {
  // A head ends at the first empty line. Bytes left from an earlier call are searched first, so a
  // head that has already arrived needs no further read.
  while (pending.find("\r\n\r\n") == std::string::npos) {
    char bytes[4096];
    // (asio's own read would wait on past the socket's time limit)
    const ssize_t n = ::recv(socket.native_handle(), bytes, sizeof bytes, 0);
    // Zero means the server closed the connection, a negative result an error or the time limit;
    // the caller gets "" for both.
    if (n <= 0) return "";
    pending.append(bytes, static_cast<size_t>(n));
  }
  size_t end = pending.find("\r\n\r\n") + 4;
  std::string head = pending.substr(0, end);
  // What follows the head stays in pending, as the start of a body or of the next head. The caller
  // must pass the same string again for the same connection, or those bytes are lost.
  pending.erase(0, end);
  return head;
}

// An answer to a raw request, its head and all (status 0 when none came).
Reply Raw(uint16_t port, const std::string& request) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(std::chrono::seconds(5));
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The text goes out byte for byte, so a test can leave out Host or announce a length it never
  // sends, which a request object would make harder.
  asio::write(stream.socket(), asio::buffer(request));
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The answer to HEAD may announce a length but carries no body. Without this the parser would
  // wait for bytes that never come and the read would fail.
  parser.skip(request.rfind("HEAD", 0) == 0);
  Reply reply;
  beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec) return reply;
  reply.response = parser.release();
  reply.status = reply.response.result_int();
  reply.body = reply.response.body();
  return reply;
}

// Whether a Date header is an IMF-fixdate within a minute of now.
::testing::AssertionResult IsDateOfNow(beast::string_view value) {
  std::string text(value);
  static const std::regex form("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                               "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT");
  // The pattern comes first because strptime is more lenient: it would also take a day without its
  // leading zero, for example.
  if (!std::regex_match(text, form)) return ::testing::AssertionFailure() << "\"" << text << "\" is no IMF-fixdate";
  std::tm utc{};
  ::strptime_l(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc, kzq::CLocale());
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone and make a
  // correct date look hours off.
  const double off = std::difftime(::timegm(&utc), std::time(nullptr));
  if (off < -60 || off > 60) return ::testing::AssertionFailure() << "\"" << text << "\" is " << off << " s off";
  return ::testing::AssertionSuccess();
}

TEST_F(HttpTest, TheApplicationPageAndTheRuntimesFiles) {
  Start();
  Reply page, script, missing, styles, cached;
  WithClient([&] {
    page = Get(port, "/");
    auto js = page.body.find("/_kzq/runtime.js?v=");
    // The searched text is 19 characters long, and the 12 characters behind it are the version.
    std::string version = page.body.substr(js + 19, 12);
    script = Get(port, "/_kzq/runtime.js?v=" + version);
    // The version in quotes is also the file's entity tag, so this request, though its address has
    // no version, must be answered with 304.
    cached = Get(port, "/_kzq/runtime.js", {{"If-None-Match", "\"" + version + "\""}});
    styles = Get(port, "/_kzq/styles.css");
    missing = Get(port, "/nothing");
  });
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.response[http::field::content_type], "text/html; charset=utf-8");
  // The page carries the token of one session, so a stored copy must not be shown again later.
  EXPECT_EQ(page.response[http::field::cache_control], "no-store");
  EXPECT_NE(page.response["Content-Security-Policy"].find("default-src 'self'"), beast::string_view::npos);
  EXPECT_EQ(page.response["X-Content-Type-Options"], "nosniff");
  // Of the five requests only the one for the page creates a session; the script, the styles and
  // the unknown address do not.
  EXPECT_EQ(app.SessionCount(), 1);
  EXPECT_EQ(script.status, 200u);
  EXPECT_EQ(script.response[http::field::content_type], "text/javascript; charset=utf-8");
  // An address with a version always names the same content, so a browser may keep it without
  // asking again.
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
    // Returns the stream together with the outcome of the handshake, because a refused handshake
    // is an expected result here and must not throw.
    auto open = [&](const std::string& origin) {
      auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
      beast::get_lowest_layer(*ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      // The decorator changes the upgrade request before it is sent, which is how the Origin
      // header gets in.
      ws->set_option(websocket::stream_base::decorator(
          [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
      beast::error_code ec;
      ws->handshake(host, "/_kzq/ws", ec);
      return std::make_pair(std::move(ws), !ec);
    };
    // The Origin names another host than the Host header, so the upgrade itself is refused and no
    // message is exchanged.
    wrongOriginRefused = !open("http://evil.example").second;

    {
      auto [ws, ok] = open("http://" + host);
      // A failed ASSERT leaves only this lambda; the checks after WithClient still run and then
      // fail on the values never set.
      ASSERT_TRUE(ok);
      ws->write(asio::buffer(web::DumpJson({{"type", "hello"}, {"session", session}, {"token", "not the token"}})));
      beast::flat_buffer buffer;
      ws->read(buffer);
      std::string answer = beast::buffers_to_string(buffer.data());
      // Unlike a wrong origin, a wrong token is noticed only after the upgrade, when the hello
      // message arrives, and the answer is a message containing "quit".
      wrongTokenRefused = answer.find("\"quit\"") != std::string::npos;
    }

    // Uses the same session again with its real token, which shows that the refused attempt did
    // not end the session.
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
  // Stops here if the text is no JSON, since the next line reads through the result.
  ASSERT_TRUE(batch);
  // The first batch opens with a reset, so the browser starts from an empty state before the
  // controls are built and shown.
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
    // Reading the first batch proves that the channel was accepted, so the end seen later is due
    // to the size of the message.
    ws.read(buffer);
    std::string big(web::kMaxChannelMessage + 10, 'x');
    beast::error_code ec;
    // The error is collected rather than thrown, because the server may cut the connection while
    // the message is still being written.
    ws.write(asio::buffer(big), ec);
    buffer.clear();
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    while (!ec) ws.read(buffer, ec);
    // Which error appears depends on timing: a proper close frame gives closed, a dropped
    // connection gives eof or a reset, and a write into a connection already gone gives a broken
    // pipe.
    closed = ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset ||
             ec == asio::error::broken_pipe;
  });
  EXPECT_TRUE(closed);
}

TEST_F(HttpTest, RequestSizesAreCapped) {
  Start();
  Reply longHeader, longBody;
  WithClient([&] {
    // One header value 100 bytes over the limit is enough to exceed the cap on the whole head.
    longHeader = Get(port, "/", {{"X-Long", std::string(web::kMaxHeaderBytes + 100, 'a')}});
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // The head announces more than a post may carry; the answer comes before any body.
    std::string head = "POST /_kzq/s/x/error HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                       std::to_string(web::kDefaultBodyLimit + 100) + "\r\n\r\n";
    // Nothing follows the head. A server that waited for the announced body before judging its
    // size would leave the read below without an answer.
    asio::write(stream.socket(), asio::buffer(head));
    beast::error_code ec;
    beast::flat_buffer buffer;
    http::read(stream, buffer, longBody.response, ec);
    longBody.status = longBody.response.result_int();
  });
  // 431 is the status for header fields that are too large, 413 the one for a body that is too
  // large.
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
    // The connect succeeds even over the limit, because the kernel completes it before the server
    // accepts. The refusal shows only in the read that follows, and the first connection must stay
    // open until then.
    second.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    char byte;
    beast::error_code ec;
    second.socket().read_some(asio::buffer(&byte, 1), ec);
    secondRefused = ec == asio::error::eof || ec == asio::error::connection_reset;
  });
  EXPECT_TRUE(secondRefused);
}

TEST_F(HttpTest, TlsOnTheSecurePortWithACertificate) {
  // The process number in the name keeps test processes that run at the same time out of each
  // other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("kzqweb-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string certificate = MakeCertificate(dir);
  // Port 0 lets the system choose a free port, so the real number has to be asked from the
  // application afterwards.
  Start({"--secureport=0", "--certificate=" + certificate});
  uint16_t securePort = static_cast<uint16_t>(app.SSLPort());
  ASSERT_GT(securePort, 0);
  unsigned status = 0;
  std::string body;
  WithClient([&] {
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    // The certificate was made for this test, so the client does not check who issued it; what
    // matters is that the server can speak TLS with it.
    tls.set_verify_mode(asio::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream(io, tls);
    beast::get_lowest_layer(stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), securePort));
    // The TLS handshake must be finished before any HTTP is written to the stream.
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
  // Stops the test unless there is exactly one session, since the next line uses the one at index
  // 0.
  ASSERT_EQ(app.SessionCount(), 1);
  EXPECT_TRUE(app.SessionAtIndex(0)->Secure());
  std::filesystem::remove_all(dir);
}

// A certificate the command line names and that cannot be used ends the
// start before anything listens (the child processes of WebStartTest show
// the message and the exit status).
TEST_F(HttpTest, ABadCertificateEndsTheStart) {
  auto dir = std::filesystem::temp_directory_path() / ("kzqweb-badtls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "bad.crt").string();
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("not a certificate\n", f);
  std::fclose(f);
  // This test calls the application's own start, not the helper the other tests use, because it
  // needs the result and its own arguments. It therefore sets the address itself.
  app.BindAddress = "127.0.0.1";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(app.Start({"--port=0", "--secureport=0", "--certificate=" + path}));
  const std::string err = testing::internal::GetCapturedStderr();
  // Compares the message up to the colon after "cannot be used"; the detail behind it is left
  // open.
  EXPECT_NE(err.find("Cannot start: \"--certificate=" + path + "\": the certificate " + path + " cannot be used: "),
            std::string::npos)
      << err;
  // The plain port stays closed as well, although only the secure one needs the certificate: the
  // start succeeds as a whole or not at all.
  EXPECT_EQ(app.Port(), 0);
  EXPECT_EQ(app.SSLPort(), 0);
  std::filesystem::remove_all(dir);
}

// A request that expects 100 Continue gets it before it sends its body; one
// whose body would be refused gets its final answer at once instead.
TEST_F(HttpTest, ExpectContinueIsAnsweredBeforeTheBodyOrWithTheRefusalAtOnce) {
  Start();
  std::string interim, final, refusedHead, refusedNext;
  WithClient([&] {
    auto [session, token] = Boot(Get(port, "/").body);
    const std::string body = "token=" + token + "&message=broken&userdetails=none";
    // The length is a parameter so that the same head can announce the true size of the body or
    // one far too large.
    auto head = [&](size_t length) {
      return "POST /_kzq/s/" + session + "/error HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
             "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(length) +
             "\r\nExpect: 100-continue\r\n\r\n";
    };
    asio::io_context io;
    auto accepted = RawConnection(io, port);
    asio::write(*accepted, asio::buffer(head(body.size())));
    std::string pending;
    // Nothing of the body is sent before the interim answer.
    interim = NextHead(*accepted, pending);
    asio::write(*accepted, asio::buffer(body));
    // Uses the pending string of the first read again, so bytes that arrived together with the
    // interim answer are not lost.
    final = NextHead(*accepted, pending);

    auto refused = RawConnection(io, port);
    // Announces 10 MiB, or 10485760 bytes, and sends none of them; the refusal must come from the
    // length in the head.
    asio::write(*refused, asio::buffer(head(10 * 1024 * 1024)));
    std::string rest;
    refusedHead = NextHead(*refused, rest);
    refusedNext = rest;
  });
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_EQ(final.rfind("HTTP/1.1 200 ", 0), 0u) << final;
  EXPECT_EQ(refusedHead.rfind("HTTP/1.1 413 ", 0), 0u) << refusedHead;
  // Looks at the bytes that arrived along with the refusal: a 100 Continue after a final answer
  // would invite the client to send the body after all.
  EXPECT_EQ(refusedNext.find("100 Continue"), std::string::npos);
}

// Every answer carries its date: pages, files, their 304, refusals, errors
// and the channel's upgrade.
TEST_F(HttpTest, EveryAnswerCarriesItsDate) {
  Start();
  std::vector<std::pair<std::string, Reply>> replies;
  std::string upgradeDate;
  WithClient([&] {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // The version has to be read from the page first, because the request meant to get a 304 needs
    // the current tag.
    const std::string version = [&] {
      std::string page = Get(port, "/").body;
      return page.substr(page.find("/_kzq/runtime.js?v=") + 19, 12);
    }();
    // The list reaches different ways of answering: page, head alone, file, 304, unknown address,
    // another method, a missing Host, a body announced as too large, and HTTP/1.0.
    const std::string requests[] = {
        "GET / HTTP/1.1\r\n" + host + "\r\n",
        "HEAD / HTTP/1.1\r\n" + host + "\r\n",
        "GET /_kzq/runtime.js HTTP/1.1\r\n" + host + "\r\n",
        "GET /_kzq/runtime.js HTTP/1.1\r\n" + host + "If-None-Match: \"" + version + "\"\r\n\r\n",
        "GET /nothing HTTP/1.1\r\n" + host + "\r\n",
        "DELETE / HTTP/1.1\r\n" + host + "\r\n",
        "GET / HTTP/1.1\r\n\r\n",
        "POST /_kzq/s/none/error HTTP/1.1\r\n" + host + "Content-Length: 99999999\r\n\r\n",
        "GET / HTTP/1.0\r\n\r\n",
    };
    // The request line labels the failures. Two of these lines occur twice, which a list of pairs
    // keeps apart and a map would merge.
    for (const std::string& request : requests) replies.emplace_back(request.substr(0, request.find('\r')), Raw(port, request));
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port));
    }));
    websocket::response_type upgrade;
    // This overload also hands over the server's answer to the upgrade, the one place where the
    // channel has HTTP headers to look at.
    ws.handshake(upgrade, "127.0.0.1:" + std::to_string(port), "/_kzq/ws");
    upgradeDate = std::string(upgrade[http::field::date]);
  });
  for (auto& [request, reply] : replies) {
    // An answer that never came would also lack a date; this check tells the two failures apart.
    EXPECT_NE(reply.status, 0u) << request;
    EXPECT_TRUE(IsDateOfNow(reply.response[http::field::date])) << request << " (" << reply.status << ")";
  }
  EXPECT_TRUE(IsDateOfNow(upgradeDate)) << "the channel's upgrade";
}

// The runtime's files revalidated: If-None-Match compared weakly, one tag
// or a list of them or "*", gives a 304 without a length or body that has
// the headers its 200 has for caches.
TEST_F(HttpTest, ARevalidatedFileGets304WithThe200sHeadersAndNoLength) {
  Start();
  struct Case {
    std::string target;
    std::vector<std::string> noneMatch;  // one header line each
    unsigned status;
  };
  // Declared out here and filled inside the client function, because the tags need the version
  // from the page and the checks after it need the cases.
  std::vector<Case> cases;
  std::vector<Reply> replies;
  Reply fresh, freshVersioned;
  std::string version;
  WithClient([&] {
    std::string page = Get(port, "/").body;
    version = page.substr(page.find("/_kzq/runtime.js?v=") + 19, 12);
    const std::string tag = "\"" + version + "\"";
    const std::string plain = "/_kzq/runtime.js", versioned = plain + "?v=" + version;
    // The "W/" mark is ignored in the comparison, and several header lines count as one list. A
    // tag must match in full and with its quotes: the version with an added "x" and the bare
    // version without quotes both get the whole file again.
    cases = {
        {plain, {tag}, 304},
        {plain, {"W/" + tag}, 304},
        {plain, {"\"other\", W/" + tag}, 304},
        {plain, {"\"other\"", tag}, 304},
        {plain, {"*"}, 304},
        {versioned, {tag}, 304},
        {plain, {"\"other\""}, 200},
        {plain, {"W/\"other\", \"" + version + "x\""}, 200},
        {plain, {version}, 200},
        {plain, {}, 200},
    };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const Case& c : cases) {
      std::string request = "GET " + c.target + " HTTP/1.1\r\n" + host;
      for (const std::string& line : c.noneMatch) request += "If-None-Match: " + line + "\r\n";
      // The added line break is the empty line that ends the head.
      replies.push_back(Raw(port, request + "\r\n"));
    }
    // These two plain answers serve as the measure for the headers of the cases above, one for
    // each form of the address.
    fresh = Raw(port, "GET " + plain + " HTTP/1.1\r\n" + host + "\r\n");
    freshVersioned = Raw(port, "GET " + versioned + " HTTP/1.1\r\n" + host + "\r\n");
  });
  // The loop below pairs cases and replies by index, so both lists must have the same length.
  ASSERT_EQ(replies.size(), cases.size());
  ASSERT_EQ(fresh.status, 200u);
  // Shows that the 200 does have a length, which gives its absence from the 304 a meaning.
  EXPECT_NE(fresh.response.find(http::field::content_length), fresh.response.end());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Reply& r = replies[i];
    std::string lines;
    for (const std::string& line : c.noneMatch) lines += "[" + line + "]";
    SCOPED_TRACE(c.target + " " + lines);
    EXPECT_EQ(r.status, c.status);
    // The two addresses have different caching rules, so each reply is compared with the 200 of
    // its own address.
    const Reply& same = c.target.find("?v=") != std::string::npos ? freshVersioned : fresh;
    EXPECT_EQ(r.response[http::field::etag], same.response[http::field::etag]);
    EXPECT_EQ(r.response[http::field::cache_control], same.response[http::field::cache_control]);
    // The rows that expect a 200 are done here; the checks below hold for an answer without a
    // body.
    if (c.status != 304) continue;
    EXPECT_EQ(r.response.find(http::field::content_length), r.response.end());
    EXPECT_EQ(r.response.find(http::field::transfer_encoding), r.response.end());
    EXPECT_TRUE(r.body.empty());
  }
  // Without a version the content behind the address can change, so a browser may store it but
  // must ask again before each use.
  EXPECT_EQ(fresh.response[http::field::cache_control], "no-cache");
  EXPECT_NE(freshVersioned.response[http::field::cache_control].find("immutable"), beast::string_view::npos);
}

}  // namespace
}  // namespace kzq::test
