// The framework's HTTP(S) server: Boost.Beast connections on the one event
// loop, plain or TLS, with capped request sizes, keep-alive, per-listener
// connection limits (in total and per remote address) and WebSocket
// upgrades handed to the framework as channels of text messages.
//
// Every stage a client could stall has a time limit (ServerLimits): the TLS
// handshake, a request's head (also the wait for the next request on a kept
// connection), each part of a body, the writing of an answer, a channel's
// first message, an idle channel. A channel's output waiting behind the
// message being written is capped; a browser that does not read is
// disconnected. The output waiting in all channels together (bytes shared
// by many messages counted once) has a limit too: past it, the channel with
// the most waiting is disconnected first. A body the handler wants on disk
// (BodyPlan::toFile) is written to an unlinked temporary file as it
// arrives. Requests are checked as RFC 9112 asks: 400 for an HTTP/1.1
// request without exactly one Host and for a Transfer-Encoding other than
// "chunked". A request that expects 100 Continue gets it before its body
// is read, or its final answer at once when the body is refused. Every
// answer carries Date; HTTPS answers carry Strict-Transport-Security. When
// descriptors run out, accepting backs off.
//
// A TLS connection gets its TLS state when its client's first bytes come;
// until then it costs the socket alone. TLS connections end with
// close_notify where they still carry it, and their sessions stay
// resumable by ID. After a burst of connections the heap's free memory goes
// back to the system.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/optional.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Web/OutgoingMessage.h"
#include "Web/TrustedProxies.h"

namespace kzq::web {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// An open file whose first `length` bytes are a response's body: they are
// read while they are sent, a part at a time, so that a large file never
// lies in memory whole. The file is closed with the last reference.
//
// The server reads the parts beside the event loop (ReadAhead), the next
// one while the last goes out: a file that is not in the page cache waits
// for the disk, and the loop must not wait with it. The last descriptor of
// a large file that was removed meanwhile frees its blocks as it closes,
// which takes a while too: a file read ahead is closed beside the loop.
class BodyFile {
 public:
  static constexpr std::size_t kPart = 256 * 1024;

  // Takes over the descriptor.
  BodyFile(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  int Descriptor() const { return fd_; }
  std::uint64_t Length() const { return length_; }

  // On the loop: whether the part the writer asks for next is in memory
  // (or none is left to read). When it is not, it is being read beside the
  // loop, and `ready` (nil: nothing) is posted to `executor` once it is in.
  // When no thread can be started, the writer reads it itself.
  bool ReadAhead(const boost::asio::any_io_executor& executor, std::function<void()> ready) const;
  // The bytes from `offset` on, kPart at most, valid until the next call:
  // the part read ahead when it begins there, else read now. Their number
  // (0 at the end of the file), or -1 with errno set.
  long Part(std::uint64_t offset, const char** data) const;

 private:
  struct Ahead;

  int fd_;
  std::uint64_t length_;
  // The loop's: the part given last, and where the next begins.
  mutable std::unique_ptr<char[]> front_;
  mutable std::uint64_t next_ = 0;
  mutable std::shared_ptr<Ahead> ahead_;  // with the reading thread, once one was started
};

// The body of a response: its text, or, when `file` is set, that file's
// bytes in its place. The text is a std::string, so a response's body is
// set and read as text as it always was.
struct ResponseBody {
  class value_type : public std::string {
   public:
    value_type() = default;
    value_type(std::string text) : std::string(std::move(text)) {}
    value_type& operator=(std::string text) {
      std::string::operator=(std::move(text));
      return *this;
    }
    std::shared_ptr<const BodyFile> file;
  };

  static std::uint64_t size(const value_type& body) { return body.file ? body.file->Length() : body.std::string::size(); }

  // Gives the text at once, or the file in parts of kFilePart bytes read
  // at their offsets; a file that ends before its length fails the write.
  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;
    static constexpr std::size_t kFilePart = BodyFile::kPart;
    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}
    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    std::uint64_t sent_ = 0;
  };
};

using Response = boost::beast::http::response<ResponseBody>;

// Largest request head the server reads, and the body size a request gets
// unless the handler allows more for its target.
inline constexpr size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr size_t kDefaultBodyLimit = 64 * 1024;
// Largest WebSocket message a browser may send.
inline constexpr size_t kMaxChannelMessage = 4 * 1024 * 1024;

// Most output a channel may have waiting behind the message being written.
inline constexpr size_t kMaxChannelBacklog = 8 * 1024 * 1024;
// Most output all channels of a server may hold together, the message being
// written included, bytes shared by many messages counted once.
inline constexpr size_t kMaxQueuedOutput = 256 * 1024 * 1024;

// A request as its handler sees it. Behind a trusted proxy (HttpServer::
// SetTrustedProxies) the address, the scheme and the host are the browser's,
// as the proxy tells them; else the peer's and the connection's own.
struct RequestContext {
  const Request& request;
  std::string remoteAddress;
  bool secure = false;  // the browser used HTTPS
  // The body, when the server wrote it to a temporary file (BodyPlan::toFile):
  // the file mapped into memory, and its descriptor, while the handler runs.
  std::string_view fileBody = {};
  bool bodyInFile = false;
  int bodyFile = -1;
  // The host (and port) the browser asked for, where a trusted proxy named
  // it; empty: the request's Host.
  std::string host = {};
  // The request's body, wherever it is.
  std::string_view Body() const { return bodyInFile ? fileBody : std::string_view(request.body()); }
};

// What becomes of a request's body, decided from its head before any of it is read.
struct BodyPlan {
  size_t limit = kDefaultBodyLimit;
  // Written to a temporary file as it arrives, not kept in memory.
  bool toFile = false;
  // A status (4xx, 5xx) to answer at once, without reading the body; the connection closes.
  unsigned refuse = 0;
  // Kept while the body is read and the request handled; dropped when the request ends, also when it fails.
  std::shared_ptr<void> hold;
};

// One WebSocket connection as the framework sees it. Messages are sent in
// order, each one WebSocket message written from its pieces; Close sends a
// close frame once the queued messages are out.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void Send(OutgoingMessage message) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual const std::string& RemoteAddress() const = 0;
};

class ChannelListener {
 public:
  virtual ~ChannelListener() = default;
  virtual void OnMessage(std::string_view text) = 0;
  // Called once, when the connection is gone (also when it never opened).
  virtual void OnClosed() = 0;
};

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  // The body size allowed for a request, decided from its head.
  virtual size_t BodyLimit(const Request& head) {
    (void)head;
    return kDefaultBodyLimit;
  }
  // What becomes of the body (context.request holds only the head); the
  // default keeps it in memory within BodyLimit.
  virtual BodyPlan PlanBody(const RequestContext& context) {
    BodyPlan plan;
    plan.limit = BodyLimit(context.request);
    return plan;
  }
  virtual Response HandleRequest(const RequestContext& context) = 0;
  // A WebSocket upgrade refused before a channel is made: the status it is
  // answered with (403, ...), or 0 to go on to AcceptChannel.
  virtual unsigned RefuseChannel(const RequestContext& context) {
    (void)context;
    return 0;
  }
  // A WebSocket upgrade: the listener for the new channel, or null to refuse it.
  virtual std::shared_ptr<ChannelListener> AcceptChannel(const RequestContext& context,
                                                         std::shared_ptr<Channel> channel) = 0;
};

// How long each stage may take, and how much output a channel may have waiting.
struct ServerLimits {
  std::chrono::milliseconds handshake{10000};     // TLS handshake; the answer to a WebSocket upgrade
  std::chrono::milliseconds head{10000};          // a request's head, from when the server waits for it
  std::chrono::milliseconds body{30000};          // from one part of a body to the next; writing an answer
  std::chrono::milliseconds firstMessage{10000};  // from a channel's upgrade to its first message
  // A channel that neither sends nor answers pings: the server pings it after
  // half of this without a word, and closes it at the end. Browsers ping
  // every 5 s at most, so only a link gone silent comes to this.
  std::chrono::milliseconds channelIdle{20000};
  size_t channelBacklog = kMaxChannelBacklog;
};

struct ListenOptions {
  // "::" takes IPv6 and IPv4 both (IPv4 as IPv4-mapped addresses, written
  // as IPv4); "0.0.0.0" IPv4 alone.
  std::string address = "0.0.0.0";
  uint16_t port = 0;  // 0: any free port
  std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
  int maxConnections = 0;  // 0 or less: no limit
  int maxConnectionsPerAddress = 0;  // from one remote address; 0 or less: no limit of its own
  ServerLimits limits;
};

// What the server has counted since it was made.
struct ServerCounts {
  size_t acceptErrors = 0;         // accepts that failed (descriptors used up, ...)
  size_t refusedConnections = 0;   // closed at once: a listener's or an address's limit reached
  size_t timedOut = 0;             // connections ended by a time limit
  size_t overflowedChannels = 0;   // channels ended because their browser did not read
  size_t overBudgetChannels = 0;   // channels ended because all channels held more than the limit
  size_t queuedOutput = 0;         // bytes waiting in the channels now, shared bytes counted once
};

// A TLS context from a PEM file that holds the certificate (chain) and its
// key: TLS 1.2 with forward-secret suites only (ECDHE with AES-GCM or
// ChaCha20-Poly1305), TLS 1.3 as OpenSSL offers it; the key exchange on
// X25519, P-256 or P-384 in both, no finite-field group.
std::shared_ptr<boost::asio::ssl::context> LoadCertificate(const std::string& pemFile, std::string* error);

// A response with the framework's common headers.
Response MakeResponse(unsigned status, std::string_view contentType, std::string body, const Request& request);
// The whole body of a response as bytes: its text, or the bytes of its file
// (read now). For an answer handled without a connection, as the test
// browser handles them.
std::string BodyBytes(const Response& response);

// What a remote address is counted as by the per-address limits: an IPv4
// address itself, an IPv6 address by its /64 prefix ("2001:db8:0:1::/64"),
// since one host commonly holds a whole /64. Anything else as it is.
std::string AddressGroup(const std::string& address);

// Whether this machine can listen on IPv6; when not, the reason in why.
bool IPv6Available(std::string* why);

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& io, HttpHandler& handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens a listener; its bound port, or 0 with the reason in error. It
  // accepts connections at once, or with acceptNow false only from
  // AcceptConnections on: the port is held, and connections wait in its
  // queue meanwhile.
  uint16_t Listen(const ListenOptions& options, std::string* error, bool acceptNow = true);
  // Starts accepting on the listeners opened with acceptNow false.
  void AcceptConnections();
  // Closes the listeners and every connection; safe to call more than once.
  void Stop();
  void SetLogging(bool on);
  // The proxies whose X-Forwarded-For, X-Forwarded-Proto, X-Forwarded-Host
  // and Forwarded fields are believed (none unless set). A connection from
  // one of them is counted against the address limit of the client each of
  // its requests names, not the proxy's.
  void SetTrustedProxies(TrustedProxies proxies);
  // The most output all channels may hold together (kMaxQueuedOutput
  // unless set; 0: no limit): past it, the channel with the most waiting is
  // let go, as a browser that does not read is, until they hold less.
  void SetQueuedOutputLimit(size_t bytes);
  size_t ConnectionCount() const;
  ServerCounts Counts() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kzq::web
