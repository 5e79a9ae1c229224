// The server behind a reverse proxy, over real sockets on loopback: the
// trusted proxy is 127.0.0.1, any other peer is 127.0.0.2 (every 127/8
// address is the loopback interface's). What the proxy forwards names the
// sessions' address, the scheme and host the origin check expects, and the
// address a connection is counted against; from another peer the same
// fields change nothing. And the server on IPv6 and IPv4 both.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <string>
#include <vector>

#include "Library/EventLoop.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Fields = std::vector<std::pair<std::string, std::string>>;

const char* const kProxy = "127.0.0.1";
const char* const kOther = "127.0.0.2";

// A connection from a source address of loopback, kept open across requests.
class Client {
 public:
  // The socket is opened and bound by hand because the source address has to be fixed before
  // connecting; port 0 lets the system pick the source port. The family comes from `to`, so `from`
  // must be of the same family. These calls are the throwing overloads: a failure leaves the
  // constructor as an exception, not as a status of 0.
  Client(const std::string& from, const std::string& to, uint16_t port) : stream_(io_) {
    tcp::socket& socket = stream_.socket();
    const auto target = asio::ip::make_address(to);
    socket.open(target.is_v6() ? tcp::v6() : tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(target, port));
    // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 8080 give
    // "[::1]:8080".
    host_ = (target.is_v6() ? "[" + to + "]" : to) + ":" + std::to_string(port);
  }
  // The answer's status (0 when none came within 5 s, or the connection closed).
  unsigned Get(const std::string& target, const Fields& fields, std::string* body = nullptr) {
    http::request<http::string_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host_);
    request.set(http::field::user_agent, "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36");
    // `set` replaces a field of the same name, so a caller's entry wins over the Host and
    // User-Agent above, and of two entries with one name the last is sent.
    for (const auto& [name, value] : fields) request.set(name, value);
    stream_.expires_after(std::chrono::seconds(5));
    beast::error_code ec;
    http::write(stream_, request, ec);
    if (ec) return 0;
    http::response<http::string_body> response;
    // The read may take in bytes past the end of this answer; `buffer_` is a member so that they
    // are still there for the next Get on the connection.
    http::read(stream_, buffer_, response, ec);
    if (ec) return 0;
    // Written on success alone: after a return of 0 the caller's string is as it was.
    if (body != nullptr) *body = response.body();
    return response.result_int();
  }
  const std::string& Host() const { return host_; }
  beast::tcp_stream& Stream() { return stream_; }

 private:
  // Declared before `stream_`, which is built on it and must be destroyed first.
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string host_;
};

class WebProxyTest : public LoopbackAppTest {
 protected:
  // The address of the session the last page load made.
  std::string NewestSessionAddress() {
    // Takes the highest index for the newest session. Without any session the empty string makes
    // the comparison fail instead of asking for index -1.
    return app.SessionCount() == 0 ? std::string() : app.SessionAtIndex(app.SessionCount() - 1)->RemoteAddress().ToUTF8();
  }
};

TEST_F(WebProxyTest, TheSessionsAddressIsTheOneATrustedProxyForwards) {
  Start({"--trustedproxy=127.0.0.1"});
  struct Case {
    const char* from;
    Fields fields;
    const char* address;
  };
  // In a list the last address counts, the one added by the proxy nearest the server; what stands
  // before it may have come from the client itself. The `Forwarded` form loses its quotes,
  // brackets and port: "[2001:db8::7]:4711" becomes 2001:db8::7. With no field, the proxy is
  // itself the client.
  const std::vector<Case> cases = {
      {kProxy, {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9"},
      {kProxy, {{"X-Forwarded-For", "198.51.100.1, 203.0.113.9"}}, "203.0.113.9"},
      {kProxy, {{"Forwarded", "for=\"[2001:db8::7]:4711\""}}, "2001:db8::7"},
      {kProxy, {}, "127.0.0.1"},
      {kOther, {{"X-Forwarded-For", "203.0.113.9"}}, "127.0.0.2"},
      {kOther, {{"Forwarded", "for=203.0.113.9"}}, "127.0.0.2"},
  };
  for (const Case& c : cases) {
    std::string address;
    WithClient([&] {
      Client client(c.from, "127.0.0.1", port);
      // A failed ASSERT returns from the lambda only; the comparison after WithClient still runs.
      ASSERT_EQ(client.Get("/", c.fields), 200u);
    });
    EXPECT_EQ(NewestSessionAddress(), c.address) << c.from << " " << (c.fields.empty() ? "" : c.fields[0].second);
  }
}

TEST_F(WebProxyTest, TheOriginCheckComparesWithTheSchemeAndHostTheBrowserUsed) {
  Start({"--trustedproxy=127.0.0.1"});
  struct Case {
    const char* from;
    Fields fields;  // of the upgrade
    // The port is known only after Start, so the table cannot spell this origin out; such rows
    // leave `origin` null.
    bool ownOrigin;  // the origin is http:// and the Host the client sent
    const char* origin;
    unsigned status;  // of the upgrade
  };
  const Fields tlsAtProxy = {{"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "console.example:8443"}};
  const std::vector<Case> cases = {
      {kProxy, tlsAtProxy, false, "https://console.example:8443", 101},
      {kProxy, {{"Forwarded", "proto=https;host=console.example"}}, false, "https://console.example", 101},
      {kProxy, tlsAtProxy, true, nullptr, 403},  // the page was not the browser's
      {kProxy, {}, true, nullptr, 101},
      {kOther, tlsAtProxy, false, "https://console.example:8443", 403},
      {kOther, tlsAtProxy, true, nullptr, 101},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    unsigned status = 0;
    WithClient([&] {
      Client client(c.from, "127.0.0.1", port);
      Fields fields = c.fields;
      // `c.origin` is made a string only when `ownOrigin` is false; it is null otherwise, and a
      // std::string must not be built from null.
      fields.emplace_back("Origin", c.ownOrigin ? "http://" + client.Host() : std::string(c.origin));
      fields.emplace_back("Connection", "Upgrade");
      fields.emplace_back("Upgrade", "websocket");
      fields.emplace_back("Sec-WebSocket-Version", "13");
      // With the complete handshake of RFC 6455 sent, the origin is what decides between 101 and
      // 403.
      fields.emplace_back("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
      // A plain read is enough for the upgrade as well: a 101 has no body, so it ends with the
      // header. The connection is not used for another Get afterwards.
      status = client.Get("/_kzq/ws", fields);
      // A refused upgrade the second time: told once.
      if (c.status == 403) {
        Client again(c.from, "127.0.0.1", port);
        EXPECT_EQ(again.Get("/_kzq/ws", fields), 403u);
      }
    });
    EXPECT_EQ(status, c.status) << c.from << " " << (c.origin ? c.origin : "own origin");
  }
  const std::string told = ::testing::internal::GetCapturedStderr();
  // `tlsAtProxy` forwards no client address, so the line names the peer itself, here and in the
  // proxy's case below.
  const std::string line = "Refused the WebSocket of 127.0.0.2: its origin is \"https://console.example:8443\", the "
                           "server's is \"http://127.0.0.1:" + std::to_string(port) + "\"\n";
  // Fatal, because the next check relies on it: were the line missing, `npos + 1` would wrap to 0,
  // the second search would find nothing either, and "told once" would pass.
  ASSERT_NE(told.find(line), std::string::npos) << told;
  EXPECT_EQ(told.find(line, told.find(line) + 1), std::string::npos) << "told twice:\n" << told;
  const std::string behindProxy = "Refused the WebSocket of 127.0.0.1: its origin is \"http://127.0.0.1:" +
                                  std::to_string(port) + "\", the server's is \"https://console.example:8443\"\n";
  EXPECT_NE(told.find(behindProxy), std::string::npos) << told;
}

TEST_F(WebProxyTest, AProxysConnectionsCountAgainstTheirClientsShare) {
  Start({"--trustedproxy=127.0.0.1", "--maxsocketsperaddress=2"});
  std::vector<unsigned> throughProxy, fromOther;
  WithClient([&] {
    // Two connections of one client through the proxy, kept open: its third
    // is refused; another client's goes on.
    std::vector<std::unique_ptr<Client>> kept;
    // Each call opens a new connection and keeps it in `kept`, even a refused one, so that earlier
    // connections still count when the next is made. They are held by pointer because a Client,
    // with its io_context, cannot be moved as the vector grows.
    auto next = [&](const char* from, const char* client) {
      kept.push_back(std::make_unique<Client>(from, "127.0.0.1", port));
      Fields fields;
      // A null client sends no field, so the connection counts against the proxy's own address.
      if (client != nullptr) fields.emplace_back("X-Forwarded-For", client);
      return kept.back()->Get("/favicon.ico", fields);
    };
    for (const char* client : {"203.0.113.1", "203.0.113.1", "203.0.113.1", "203.0.113.2", "203.0.113.2"}) {
      throughProxy.push_back(next(kProxy, client));
    }
    // The proxy's own share is not used up by its clients' connections.
    throughProxy.push_back(next(kProxy, nullptr));
    // Another peer's forged field changes nothing: its third connection is refused.
    for (const char* client : {"203.0.113.3", "203.0.113.4", "203.0.113.5"}) fromOther.push_back(next(kOther, client));
  });
  EXPECT_EQ(throughProxy, (std::vector<unsigned>{200, 200, 503, 200, 200, 200}));
  // Here the third gets no HTTP answer at all, which Get reports as 0, while a client named by the
  // proxy gets a 503: its address is known only once the request's fields have been read.
  EXPECT_EQ(fromOther, (std::vector<unsigned>{200, 200, 0}));
}

TEST_F(WebProxyTest, ThePageLoadsThatNeverConnectAreCountedByTheClientTheProxyNames) {
  Start({"--trustedproxy=127.0.0.1"});
  std::string first;
  WithClient([&] {
    Client client(kProxy, "127.0.0.1", port);
    ASSERT_EQ(client.Get("/", {{"X-Forwarded-For", "203.0.113.2"}}), 200u);
  });
  ASSERT_EQ(app.SessionCount(), 1);
  // The identifier is kept, not the index, since sessions that give way may shift the indexes.
  first = app.SessionAtIndex(0)->Identifier().ToUTF8();
  // Another client's 65 loads through the same proxy: its own oldest gives way, not the first client's.
  WithClient([&] {
    Client client(kProxy, "127.0.0.1", port);
    for (int i = 0; i < 65; ++i) ASSERT_EQ(client.Get("/", {{"X-Forwarded-For", "203.0.113.1"}}), 200u);
  });
  EXPECT_EQ(app.UnconnectedSessionCount(), 65);
  EXPECT_TRUE(app.SessionWithIdentifier(String(first)));
}

TEST_F(WebProxyTest, TheTrustedProxiesComeFromTheApplicationsVariableUnlessTheCommandLineNamesThem) {
  app.TrustedProxyVariable = "KZQ_TEST_TRUSTED_PROXY";
  ::setenv("KZQ_TEST_TRUSTED_PROXY", "127.0.0.2", 1);
  Start();
  WithClient([&] {
    Client client(kOther, "127.0.0.1", port);
    ASSERT_EQ(client.Get("/", {{"X-Forwarded-For", "203.0.113.9"}}), 200u);
  });
  EXPECT_EQ(NewestSessionAddress(), "203.0.113.9");
  ::unsetenv("KZQ_TEST_TRUSTED_PROXY");
}

TEST(WebProxyStartTest, AnUnreadableListEndsTheStart) {
  struct Case {
    std::vector<std::string> args;
    const char* variable;
    const char* told;
  };
  // One list from the command line, with 40 bits where an IPv4 address has 32, and one from the
  // variable, a host name instead of an address. `told` is searched for within the output, so the
  // second message may stop short of its end.
  const Case cases[] = {
      {{"--port=0", "--trustedproxy=10.0.0.0/40"},
       nullptr,
       "Cannot start: \"--trustedproxy=10.0.0.0/40\": \"10.0.0.0/40\" has a number of bits out of range (0 to 32)"},
      {{"--port=0"}, "proxy.example", "Cannot start: KZQ_TEST_TRUSTED_PROXY=\"proxy.example\": \"proxy.example\" is not"},
  };
  for (const Case& c : cases) {
    TestApp app;
    app.BindAddress = "127.0.0.1";
    app.TrustedProxyVariable = "KZQ_TEST_TRUSTED_PROXY";
    if (c.variable != nullptr) ::setenv("KZQ_TEST_TRUSTED_PROXY", c.variable, 1);
    ::testing::internal::CaptureStderr();
    // Not an ASSERT: the capture must still be ended and the variable unset before the next case.
    EXPECT_EQ(app.Run(c.args), 2);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    ::unsetenv("KZQ_TEST_TRUSTED_PROXY");
  }
}

TEST(WebDualStackTest, TheServerListensOnIPv6AndIPv4) {
  std::string why;
  if (!web::IPv6Available(&why)) GTEST_SKIP() << "no IPv6 here: " << why;
  TestApp app;  // BindAddress as the application has it: every interface
  ASSERT_TRUE(app.Start({"--port=0", "--trustedproxy=::1"}));
  const auto port = static_cast<uint16_t>(app.Port());
  struct Case {
    const char* from;
    const char* to;
    Fields fields;
    const char* address;
  };
  // The third case forwards an IPv4-mapped address, which is likewise reported in its IPv4 form.
  // In the last, the field comes from an untrusted peer and the peer's address stands.
  const Case cases[] = {
      {"::1", "::1", {}, "::1"},
      {"127.0.0.1", "127.0.0.1", {}, "127.0.0.1"},  // IPv4-mapped on the IPv6 socket: its IPv4 address
      {"::1", "::1", {{"X-Forwarded-For", "::ffff:203.0.113.9"}}, "203.0.113.9"},
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    std::string page;
    unsigned status = 0;
    WithClient([&] {
      Client client(c.from, c.to, port);
      status = client.Get("/", c.fields, &page);
    });
    EXPECT_EQ(status, 200u) << c.to;
    EXPECT_NE(page.find("kzq-boot"), std::string::npos) << c.to;
    // Guards the index below, which would be -1 without a session.
    ASSERT_GT(app.SessionCount(), 0);
    EXPECT_EQ(app.SessionAtIndex(app.SessionCount() - 1)->RemoteAddress(), c.address) << c.to;
  }
  app.Quit();
}

TEST(WebDualStackTest, AnInterfaceIndexBelowZeroIsEveryInterfaceOfBoth) {
  std::string why;
  if (!web::IPv6Available(&why)) GTEST_SKIP() << "no IPv6 here: " << why;
  TestApp app;
  // This address alone would leave ::1 unanswered; the 200 over IPv6 shows that the index of -1
  // overrides it.
  app.BindAddress = "127.0.0.1";
  ASSERT_TRUE(app.Start({"--port=0", "--NetworkInterfaceIndex=-1"}));
  const auto port = static_cast<uint16_t>(app.Port());
  unsigned v6 = 0, v4 = 0;
  WithClient([&] {
    v6 = Client("::1", "::1", port).Get("/favicon.ico", {});
    v4 = Client("127.0.0.1", "127.0.0.1", port).Get("/favicon.ico", {});
  });
  EXPECT_EQ(v6, 200u);
  EXPECT_EQ(v4, 200u);
  app.Quit();
}

}  // namespace
}  // namespace kzq::test
