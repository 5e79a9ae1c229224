// TLS on the secure port, over real sockets on loopback, with OpenSSL as the
// client: the groups of the key exchange, the TLS state of connections that
// have said nothing yet, close_notify at the end of a connection and the
// sessions it leaves resumable by ID.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/obj_mac.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Library/EventLoop.h"
#include "Web/HttpServer.h"
#include "TestCertificate.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Every SSL object of this process while it lives, the server's and the
// clients' alike: counted through the ex_data that OpenSSL makes for each.
std::atomic<int> liveSsl{0};
std::atomic<int> mostLiveSsl{0};

void SslMade(void*, void*, CRYPTO_EX_DATA*, int, long, void*) {
  int now = ++liveSsl;
  int most = mostLiveSsl.load();
  while (now > most && !mostLiveSsl.compare_exchange_weak(most, now)) {
  }
}
void SslFreed(void*, void*, CRYPTO_EX_DATA*, int, long, void*) { --liveSsl; }

[[maybe_unused]] const int kSslCounter = SSL_get_ex_new_index(0, nullptr, SslMade, nullptr, SslFreed);

// The server's open connections, read on the loop's thread (none when the
// loop does not answer within a second).
size_t OpenConnections(const web::HttpServer& server) {
  auto count = std::make_shared<std::promise<size_t>>();
  auto answer = count->get_future();
  EventLoop::Main().Post([count, &server] { count->set_value(server.ConnectionCount()); });
  if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return 0;
  return answer.get();
}

class TlsTest : public LoopbackAppTest {
 protected:
  void StartSecure() {
    dir_ = std::filesystem::temp_directory_path() / ("kzqweb-tlstest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    Start({"--secureport=0", "--certificate=" + MakeCertificate(dir_)});
    securePort = static_cast<uint16_t>(app.SSLPort());
    ASSERT_GT(securePort, 0);
  }
  void TearDown() override {
    LoopbackAppTest::TearDown();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A client's connection to the secure port, not yet shaken hands.
  std::unique_ptr<TlsStream> Connection(asio::io_context& io, asio::ssl::context& tls) {
    auto stream = std::make_unique<TlsStream>(io, tls);
    beast::get_lowest_layer(*stream).expires_after(std::chrono::seconds(5));
    beast::get_lowest_layer(*stream).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), securePort));
    return stream;
  }

  uint16_t securePort = 0;

 private:
  std::filesystem::path dir_;
};

// The key exchange is on X25519, P-256 or P-384, in TLS 1.2 and 1.3; a
// client that offers only a finite-field group, or a costlier curve, is
// refused, whichever it names.
TEST_F(TlsTest, TheKeyExchangeIsOnTheThreeCurvesOnly) {
  StartSecure();
  struct Offer {
    int version;
    const char* groups;
    const char* suites;  // TLS 1.2's; "" for OpenSSL's
    int negotiated;      // the group's NID when accepted, 0 when refused
  };
  const Offer offers[] = {
      {TLS1_3_VERSION, "X25519", "", NID_X25519},
      {TLS1_3_VERSION, "P-256", "", NID_X9_62_prime256v1},
      {TLS1_3_VERSION, "P-384", "", NID_secp384r1},
      {TLS1_3_VERSION, "P-521", "", 0},
      {TLS1_3_VERSION, "X448", "", 0},
      {TLS1_3_VERSION, "ffdhe2048", "", 0},
      {TLS1_3_VERSION, "ffdhe3072", "", 0},
      {TLS1_3_VERSION, "ffdhe4096", "", 0},
      {TLS1_3_VERSION, "ffdhe6144", "", 0},
      {TLS1_3_VERSION, "ffdhe8192", "", 0},
      {TLS1_3_VERSION, "ffdhe8192:P-384", "", NID_secp384r1},
      {TLS1_2_VERSION, "X25519", "ECDHE-RSA-AES128-GCM-SHA256", NID_X25519},
      {TLS1_2_VERSION, "P-384", "ECDHE-RSA-AES256-GCM-SHA384", NID_secp384r1},
      {TLS1_2_VERSION, "P-521", "ECDHE-RSA-AES128-GCM-SHA256", 0},
      {TLS1_2_VERSION, "ffdhe2048", "DHE-RSA-AES128-GCM-SHA256", 0},
      {TLS1_2_VERSION, "ffdhe8192", "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305", 0},
  };
  std::vector<int> negotiated;
  WithClient([&] {
    for (const Offer& offer : offers) {
      asio::io_context io;
      asio::ssl::context tls(asio::ssl::context::tls_client);
      tls.set_verify_mode(asio::ssl::verify_none);
      SSL_CTX_set_min_proto_version(tls.native_handle(), offer.version);
      SSL_CTX_set_max_proto_version(tls.native_handle(), offer.version);
      if (*offer.suites != '\0') {
        ASSERT_EQ(SSL_CTX_set_cipher_list(tls.native_handle(), offer.suites), 1);
      }
      ASSERT_EQ(SSL_CTX_set1_groups_list(tls.native_handle(), offer.groups), 1) << offer.groups;
      auto stream = Connection(io, tls);
      beast::error_code ec;
      stream->handshake(asio::ssl::stream_base::client, ec);
      negotiated.push_back(ec ? 0 : SSL_get_negotiated_group(stream->native_handle()));
    }
  });
  ASSERT_EQ(negotiated.size(), std::size(offers));
  for (size_t i = 0; i < negotiated.size(); ++i) {
    EXPECT_EQ(negotiated[i], offers[i].negotiated)
        << (offers[i].version == TLS1_3_VERSION ? "TLS 1.3 " : "TLS 1.2 ") << offers[i].groups;
  }
}

// A connection that has sent nothing has no TLS state on the server; the
// first bytes of a ClientHello make it. One that leaves without a word
// makes none either.
TEST_F(TlsTest, ASilentConnectionHasNoTlsStateUntilItsClientSpeaks) {
  StartSecure();
  const web::HttpServer* server = app.Server();
  ASSERT_NE(server, nullptr);
  constexpr size_t kSilent = 20;
  // What an earlier test's connections left for the loop to free goes first.
  EventLoop::Main().RunFor(std::chrono::milliseconds(200));
  const int before = liveSsl.load();
  bool allAccepted = false, spokeMadeState = false, leftMadeNone = false;
  int silentState = -1, mostWhileLeaving = -1;
  WithClient([&] {
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> silent;
    for (size_t i = 0; i < kSilent; ++i) {
      silent.push_back(std::make_unique<tcp::socket>(io));
      silent.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), securePort));
    }
    allAccepted = Eventually([&] { return OpenConnections(*server) >= kSilent; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    silentState = liveSsl.load() - before;
    // The record header of a ClientHello, and no more of it.
    const unsigned char head[] = {0x16, 0x03, 0x01, 0x00, 0x80};
    asio::write(*silent.front(), asio::buffer(head));
    spokeMadeState = Eventually([&] { return liveSsl.load() - before == 1; });
    mostLiveSsl = liveSsl.load();
    // The others leave without a word.
    for (size_t i = 1; i < silent.size(); ++i) silent[i]->close();
    leftMadeNone = Eventually([&] { return OpenConnections(*server) == 1; });
    mostWhileLeaving = mostLiveSsl.load() - before;
  });
  EXPECT_TRUE(allAccepted);
  EXPECT_EQ(silentState, 0) << "TLS states made for connections that said nothing";
  EXPECT_TRUE(spokeMadeState);
  EXPECT_TRUE(leftMadeNone);
  EXPECT_EQ(mostWhileLeaving, 1) << "TLS states made for connections that left without a word";
}

// A connection ends with the server's close_notify, whether the server
// closes it (Connection: close) or the client does (its own close_notify);
// a TLS 1.2 client without tickets then resumes its session by ID.
TEST_F(TlsTest, ConnectionsEndWithCloseNotifyAndTheirSessionsResumeById) {
  StartSecure();
  struct Way {
    const char* name;
    bool clientCloses;
  };
  const Way ways[] = {{"Connection: close", false}, {"the client's close_notify", true}};
  struct Seen {
    bool answered = false;
    bool closeNotify = false;
    bool resumed = false;
  };
  std::vector<Seen> seen;
  WithClient([&] {
    for (const Way& way : ways) {
      Seen s;
      asio::io_context io;
      asio::ssl::context tls(asio::ssl::context::tls_client);
      tls.set_verify_mode(asio::ssl::verify_none);
      SSL_CTX_set_max_proto_version(tls.native_handle(), TLS1_2_VERSION);
      SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_TICKET);
      SSL_SESSION* session = nullptr;
      {
        auto stream = Connection(io, tls);
        stream->handshake(asio::ssl::stream_base::client);
        http::request<http::empty_body> request{http::verb::get, "/favicon.ico", 11};
        request.set(http::field::host, "127.0.0.1");
        if (!way.clientCloses) request.set(http::field::connection, "close");
        http::write(*stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(*stream, buffer, response);
        s.answered = response.result_int() == 200;
        beast::error_code ec;
        if (way.clientCloses) {
          // Ours, then the server's in answer.
          stream->shutdown(ec);
          s.closeNotify = !ec || ec == asio::error::eof;
        } else {
          char byte;
          stream->read_some(asio::buffer(&byte, 1), ec);
          // asio's end of stream is a close_notify; a bare end is "stream truncated".
          s.closeNotify = ec == asio::error::eof;
          // Answered, as a client does: OpenSSL keeps no session for
          // resumption of a connection that did not say its close_notify.
          stream->shutdown(ec);
        }
        session = SSL_get1_session(stream->native_handle());
      }
      auto again = Connection(io, tls);
      SSL_set_session(again->native_handle(), session);
      SSL_SESSION_free(session);
      beast::error_code ec;
      again->handshake(asio::ssl::stream_base::client, ec);
      s.resumed = !ec && SSL_session_reused(again->native_handle()) == 1;
      seen.push_back(s);
    }
  });
  ASSERT_EQ(seen.size(), std::size(ways));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].answered) << ways[i].name;
    EXPECT_TRUE(seen[i].closeNotify) << ways[i].name;
    EXPECT_TRUE(seen[i].resumed) << ways[i].name;
  }
}

}  // namespace
}  // namespace kzq::test
