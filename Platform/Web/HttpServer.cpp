#include "HttpServer.h"

#include <openssl/ssl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <ctime>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

#include "Host/CLocale.h"
#include "Library/FreeMemory.h"

namespace kzq::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The TLS 1.2 suites a server offers: ephemeral elliptic-curve key
// exchange with authenticated encryption.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// The groups of the key exchange, in TLS 1.2 and 1.3: a handshake on any of
// them costs the loop a few milliseconds at most. The finite-field groups
// (ffdhe2048 to ffdhe8192, up to 140 ms a handshake) are refused, so that a
// client cannot make each handshake hold the loop.
constexpr const char* kKeyExchangeGroups = "X25519:P-256:P-384";

// How long a TLS connection that ends may take to send its close_notify
// (the peer's is not awaited).
constexpr auto kCloseNotifyTime = std::chrono::seconds(1);

// After a burst of connections the heap's free memory goes back to the
// system: once at least this many fewer are open than at the most since
// the last trim, and none has ended for a while. A trim costs the more, the
// more free blocks the heap holds (some 400 ms after 9,000 connections
// that made their TLS state), so it comes once, when the burst is over;
// while connections come and go their memory serves the next ones.
constexpr size_t kTrimAfterEnded = 16;
constexpr auto kTrimAtRest = std::chrono::seconds(1);

// Accepting again after the system refused a connection for want of
// descriptors or memory: the first wait, and the longest.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(20);
constexpr auto kMaxAcceptBackoff = std::chrono::milliseconds(1000);
// What a refused request may still send before its connection closes.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr size_t kDrainChunk = 16 * 1024;
constexpr size_t kMaxDrained = 1024 * 1024;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

// A connection the server can shut down when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Shutdown() = 0;
};

// A channel as the limit on all channels' output sees it: what it holds,
// and its end when it is the one let go.
class Backlog {
 public:
  virtual size_t Held() const = 0;
  virtual void LetGo() = 0;

 protected:
  ~Backlog() = default;
};

struct HttpServer::State {
  asio::io_context& io;
  HttpHandler* handler;  // null once the server stopped
  bool logging = false;
  TrustedProxies trusted;
  struct Listener {
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<asio::ssl::context> tls;
    int maxConnections = 0;
    int maxPerAddress = 0;
    ServerLimits limits;
    int connections = 0;
    std::unordered_map<std::string, int> byAddress;  // open connections per remote address group
    std::unique_ptr<asio::steady_timer> backoff;     // while accepting waits
    std::chrono::milliseconds wait{0};               // the last wait, 0 after an accept that worked
    bool accepting = false;                          // from the first accept on
  };
  std::vector<std::shared_ptr<Listener>> listeners;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  ServerCounts counts;
  // The output all channels may hold together, the channels that hold any,
  // and for each shared piece waiting the number of messages holding it.
  size_t queuedOutputLimit = kMaxQueuedOutput;
  std::unordered_set<Backlog*> channels;
  std::unordered_map<const std::string*, size_t> sharedHolds;
  // Connections open now and at the most since the heap was last trimmed,
  // when one last ended, and the wait for a trim once they are at rest.
  size_t open = 0;
  size_t mostOpen = 0;
  std::chrono::steady_clock::time_point lastEnded;
  std::unique_ptr<asio::steady_timer> restTrim;
  bool restTrimArmed = false;

  State(asio::io_context& context, HttpHandler& h) : io(context), handler(&h) {}

  void Opened() { mostOpen = std::max(mostOpen, ++open); }

  // What the connections that ended held lies in the heap's free lists;
  // after a burst it goes back to the system.
  void Ended(const std::shared_ptr<State>& self) {
    --open;
    lastEnded = std::chrono::steady_clock::now();
    if (mostOpen - open < kTrimAfterEnded || restTrimArmed || self == nullptr) return;
    if (!restTrim) restTrim = std::make_unique<asio::steady_timer>(io);
    restTrimArmed = true;
    WaitForRest(self);
  }

  void WaitForRest(const std::shared_ptr<State>& self) {
    restTrim->expires_at(lastEnded + kTrimAtRest);
    restTrim->async_wait([weak = std::weak_ptr<State>(self)](beast::error_code ec) {
      auto state = weak.lock();
      if (ec || state == nullptr) return;
      if (std::chrono::steady_clock::now() < state->lastEnded + kTrimAtRest) return state->WaitForRest(state);
      state->restTrimArmed = false;
      if (state->mostOpen - state->open < kTrimAfterEnded) return;
      state->mostOpen = state->open;
      TrimFreeMemory();
    });
  }

  void Log(const std::string& line) const {
    if (logging) std::cerr << line << std::endl;
  }

  // Counts a message in (held) or out of the output waiting: its own bytes
  // each time, shared bytes while any message holds them.
  void Hold(const OutgoingMessage& message, bool held) {
    for (const OutgoingMessage::Piece& piece : message.Pieces()) {
      const size_t bytes = piece.Bytes().size();
      if (piece.shared) {
        auto it = sharedHolds.try_emplace(piece.shared.get(), 0).first;
        if (held ? it->second++ > 0 : --it->second > 0) continue;
        if (!held) sharedHolds.erase(it);
      }
      counts.queuedOutput = held ? counts.queuedOutput + bytes : counts.queuedOutput - bytes;
    }
  }

  // Past the limit, the channels holding the most are let go, one after the
  // other, until the rest hold less.
  void KeepWithinLimit() {
    for (size_t tries = channels.size(); queuedOutputLimit > 0 && counts.queuedOutput > queuedOutputLimit && tries > 0;
         --tries) {
      Backlog* most = nullptr;
      for (Backlog* channel : channels) {
        if (most == nullptr || channel->Held() > most->Held()) most = channel;
      }
      if (most == nullptr || most->Held() == 0) return;
      ++counts.overBudgetChannels;
      most->LetGo();
    }
  }
};

namespace {

using State = HttpServer::State;
using Listener = State::Listener;

std::string AddressOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  return address.to_string();
}

}  // namespace

std::string AddressGroup(const std::string& address) {
  boost::system::error_code ec;
  auto parsed = asio::ip::make_address(address, ec);
  if (ec || !parsed.is_v6() || parsed.to_v6().is_v4_mapped()) return address;
  auto bytes = parsed.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return asio::ip::make_address_v6(bytes).to_string() + "/64";
}

namespace {

// Counts a connection against its listener and its remote address's group while it
// lives and lets the server reach it.
class Registration {
 public:
  Registration() = default;
  Registration(std::shared_ptr<State> state, std::shared_ptr<Listener> listener, std::string address)
      : state_(std::move(state)), listener_(std::move(listener)), address_(std::move(address)) {
    ++listener_->connections;
    ++listener_->byAddress[address_];
    state_->Opened();
  }
  Registration(Registration&& other) noexcept { *this = std::move(other); }
  Registration& operator=(Registration&& other) noexcept {
    Release();
    state_ = std::move(other.state_);
    listener_ = std::move(other.listener_);
    address_ = std::move(other.address_);
    connection_ = other.connection_;
    other.connection_ = nullptr;
    return *this;
  }
  ~Registration() { Release(); }
  // Files the connection with the server (again, when it changed hands).
  void Attach(Connection* connection, const std::shared_ptr<Connection>& self) {
    if (state_ == nullptr) return;
    if (connection_ != nullptr) state_->connections.erase(connection_);
    connection_ = connection;
    state_->connections[connection] = self;
  }
  State* state() const { return state_.get(); }
  // Counts the connection against another address's group from now on
  // (a proxy's connection carries one client's request, then another's);
  // false, and nothing changed, when that group has its share already.
  bool Regroup(const std::string& address) {
    if (listener_ == nullptr || address == address_) return true;
    if (listener_->maxPerAddress > 0) {
      auto it = listener_->byAddress.find(address);
      if (it != listener_->byAddress.end() && it->second >= listener_->maxPerAddress) return false;
    }
    Leave();
    address_ = address;
    ++listener_->byAddress[address_];
    return true;
  }
  // The listener's limits (the defaults once the connection is released).
  const ServerLimits& limits() const {
    static const ServerLimits defaults;
    return listener_ != nullptr ? listener_->limits : defaults;
  }

 private:
  void Release() {
    if (state_ == nullptr) return;
    if (connection_ != nullptr) state_->connections.erase(connection_);
    if (listener_ != nullptr) {
      --listener_->connections;
      Leave();
      state_->Ended(state_);
    }
    state_.reset();
    listener_.reset();
  }
  void Leave() {
    auto it = listener_->byAddress.find(address_);
    if (it != listener_->byAddress.end() && --it->second <= 0) listener_->byAddress.erase(it);
  }
  std::shared_ptr<State> state_;
  std::shared_ptr<Listener> listener_;
  std::string address_;
  Connection* connection_ = nullptr;
};

// An unlinked temporary file for a body: it goes with its descriptor, also
// when the process ends. -1 when none could be made.
int TemporaryBodyFile() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  std::string name = (folder / "kzq-body-XXXXXX").string();
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// A file's bytes mapped for reading while it lives.
class MappedFile {
 public:
  explicit MappedFile(int fd) {
    off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : -1;
    if (size <= 0) return;
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      failed_ = true;
      return;
    }
    ::madvise(data, static_cast<size_t>(size), MADV_SEQUENTIAL);
    data_ = static_cast<const char*>(data);
    size_ = static_cast<size_t>(size);
  }
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool failed() const { return failed_; }
  std::string_view view() const { return data_ != nullptr ? std::string_view(data_, size_) : std::string_view(); }

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
  bool failed_ = false;
};

// Ends a socket at once, without waiting for what it has not sent: for a
// peer that stopped reading.
template <class Socket>
void Abort(Socket& socket) {
  beast::error_code ignored;
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

// The date of an answer, as RFC 9110 writes it ("Sun, 06 Nov 1994 08:49:37
// GMT"), from the wall clock, made anew once a second.
const std::string& HttpDate() {
  thread_local std::time_t made = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now == made) return text;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char line[40];
  std::snprintf(line, sizeof line, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday % 7], utc.tm_mday,
                kMonths[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  text = line;
  made = now;
  return text;
}

// An error's text; the system's in the C locale, whatever locale the process adopted.
std::string ErrorMessage(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    return ErrorText(ec.value());
  }
  return ec.message();
}

// Whether a TLS connection has its keys and has not yet said close_notify.
bool MayNotify(SSL* ssl) { return SSL_is_init_finished(ssl) && (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) == 0; }

// OpenSSL drops the session of a connection that ends without its
// close_notify sent. One whose keys were made stays resumable however it
// ended (a fatal alert drops it anyway).
void KeepSession(SSL* ssl) {
  if (SSL_is_init_finished(ssl)) SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_SENT_SHUTDOWN);
}

// Sends a TLS connection's close_notify, then `done`: within
// kCloseNotifyTime, also when the peer does not read, and without waiting
// for the peer's own close_notify (RFC 8446 lets the side that closes go
// on), which a client that closes does not always send.
template <class SslStream, class Done>
void SendCloseNotify(SslStream& stream, Done&& done) {
  SSL* ssl = stream.native_handle();
  SSL_set_shutdown(ssl, SSL_get_shutdown(ssl) | SSL_RECEIVED_SHUTDOWN);
  beast::get_lowest_layer(stream).expires_after(kCloseNotifyTime);
  stream.async_shutdown(std::forward<Done>(done));
}

// Whether a request asks for 100 Continue before it sends its body.
bool ExpectsContinue(const Request& head) {
  if (head.version() < 11) return false;
  auto field = head.find(http::field::expect);
  if (field == head.end()) return false;
  std::string_view value(field->value().data(), field->value().size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return beast::iequals(beast::string_view(value.data(), value.size()), "100-continue");
}

// Whether a request's framing is one RFC 9112 accepts: HTTP/1.1 with exactly
// one Host, and a Transfer-Encoding (if any) that is exactly "chunked".
bool WellFramed(const Request& head) {
  size_t hosts = head.count(http::field::host);
  if (head.version() >= 11 && hosts != 1) return false;
  if (hosts > 1) return false;
  size_t codings = head.count(http::field::transfer_encoding);
  if (codings == 0) return true;
  if (codings > 1 || head.version() < 11) return false;
  std::string_view value(head[http::field::transfer_encoding].data(), head[http::field::transfer_encoding].size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return beast::iequals(beast::string_view(value.data(), value.size()), "chunked");
}

template <class Stream>
class ChannelConnection final : public Channel,
                                public Connection,
                                public Backlog,
                                public std::enable_shared_from_this<ChannelConnection<Stream>> {
 public:
  ChannelConnection(Stream&& stream, Request request, std::string remote, Registration registration)
      : ws_(std::move(stream)),
        request_(std::move(request)),
        remote_(std::move(remote)),
        registration_(std::move(registration)),
        limits_(registration_.limits()),
        firstMessage_(beast::get_lowest_layer(ws_).get_executor()) {}

  ~ChannelConnection() override { Unlist(); }

  void Start(std::shared_ptr<ChannelListener> listener) {
    listener_ = std::move(listener);
    registration_.Attach(this, this->shared_from_this());
    if (State* state = registration_.state()) {
      state->channels.insert(this);
      listed_ = true;
    }
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.handshake;
    timeouts.idle_timeout = limits_.channelIdle;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxChannelMessage);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::date, HttpDate()); }));
    accepting_ = true;
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(OutgoingMessage message) override {
    if (closing_ || closed_) return;
    auto self = this->shared_from_this();
    Queued(message, true);
    out_.push_back(std::move(message));
    // What waits behind the message being written: a browser that does not
    // read lets it grow, and is let go before it holds the server's memory.
    size_t waiting = queued_ - (writing_ && !out_.empty() ? out_.front().Size() : 0);
    if (waiting > limits_.channelBacklog && out_.size() > 1) return Overflow();
    // All channels together: the one holding most goes first, this one perhaps.
    if (State* state = registration_.state()) state->KeepWithinLimit();
    if (closed_) return;
    if (open_ && !writing_) Write();
  }

  void Close() override {
    if (closing_ || closed_) return;
    closing_ = true;
    if (open_ && !writing_) CloseNow();
    else if (!open_) Fail();
  }

  bool IsOpen() const override { return open_ && !closing_ && !closed_; }
  const std::string& RemoteAddress() const override { return remote_; }

  void Shutdown() override {
    if (closed_) return;
    if (closing_) return;  // already closing, after what was queued
    if (open_) {
      closing_ = true;
      // What waits is dropped; a message being written stays until written.
      while (out_.size() > (writing_ ? 1u : 0u)) {
        Queued(out_.back(), false);
        out_.pop_back();
      }
      if (!writing_) CloseNow();
    } else {
      Fail();
    }
  }

 private:
  void OnAccept(beast::error_code ec) {
    accepting_ = false;
    if (ec) return Fail();
    open_ = true;
    // A channel whose browser says nothing is let go.
    firstMessage_.expires_after(limits_.firstMessage);
    firstMessage_.async_wait([weak = this->weak_from_this()](beast::error_code wec) {
      auto self = weak.lock();
      if (wec || self == nullptr || self->heard_ || self->closed_) return;
      if (State* state = self->registration_.state()) ++state->counts.timedOut;
      self->Fail();
    });
    Read();
    if (closing_) {
      if (!writing_) CloseNow();
    } else if (!out_.empty()) {
      Write();
    }
  }

  void Read() {
    ws_.async_read(in_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == beast::error::timeout) {
        if (State* state = registration_.state()) ++state->counts.timedOut;
      }
      // A close frame from the browser was answered, TLS's close_notify
      // with it; any other end leaves nothing to answer.
      return Fail(false);
    }
    if (!heard_) {
      heard_ = true;
      firstMessage_.cancel();
    }
    if (!ws_.got_text()) {
      // The protocol is JSON text; anything else ends the channel.
      closing_ = true;
      if (!writing_) CloseNow(websocket::close_code::bad_payload);
      return;
    }
    std::string text = beast::buffers_to_string(in_.data());
    in_.consume(in_.size());
    if (listener_ != nullptr && !closed_) {
      auto keep = listener_;
      keep->OnMessage(text);
    }
    if (!closed_) Read();
  }

  // The message in front, as one WebSocket message written from its pieces.
  void Write() {
    writing_ = true;
    pieces_.clear();
    for (const OutgoingMessage::Piece& piece : out_.front().Pieces()) {
      std::string_view bytes = piece.Bytes();
      pieces_.emplace_back(bytes.data(), bytes.size());
    }
    ws_.async_write(pieces_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    if (ec) return Fail(false);
    if (!out_.empty()) {
      Queued(out_.front(), false);
      out_.pop_front();
    }
    if (!out_.empty()) return Write();
    if (closing_) CloseNow();
  }

  void CloseNow(websocket::close_code code = websocket::close_code::normal) {
    if (closeSent_ || closed_) return;
    closeSent_ = true;
    writing_ = true;
    // The close handshake ends with TLS's close_notify when it succeeds.
    ws_.async_close(code, [self = this->shared_from_this()](beast::error_code) {
      self->writing_ = false;
      self->Fail(false);
    });
  }

  // Keeps the count of bytes waiting, the channel's (all of a message's
  // bytes, which its browser has still to read) and the server's.
  void Queued(const OutgoingMessage& message, bool held) {
    queued_ = held ? queued_ + message.Size() : queued_ - message.Size();
    if (State* state = registration_.state()) state->Hold(message, held);
  }

  size_t Held() const override { return queued_; }

  // All channels hold more than the server's limit, this one the most: it
  // ends as one whose browser does not read.
  void LetGo() override {
    if (State* state = registration_.state()) state->Log(remote_ + " WS output over the server's limit: disconnected");
    Abort(beast::get_lowest_layer(ws_).socket());
    Fail(false);
  }

  // The browser does not read: the connection ends at once, with what it
  // was sent and not yet taken; the session rebuilds its page when the
  // browser connects again.
  void Overflow() {
    if (State* state = registration_.state()) {
      ++state->counts.overflowedChannels;
      state->Log(remote_ + " WS output not read: disconnected");
    }
    Abort(beast::get_lowest_layer(ws_).socket());
    Fail(false);
  }

  // Out of the server's list of channels that hold output.
  void Unlist() {
    if (!listed_) return;
    listed_ = false;
    if (State* state = registration_.state()) state->channels.erase(this);
  }

  // The channel's end. Over TLS, `notify` sends close_notify first where the
  // connection still carries it: not after the browser stopped reading or
  // ended it, and not while a write is under way.
  void Fail(bool notify = true) {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    firstMessage_.cancel();
    for (const OutgoingMessage& message : out_) Queued(message, false);
    Unlist();
    out_.clear();
    bool notifying = false;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      notifying = notify && !writing_ && !accepting_ && MayNotify(ws_.next_layer().native_handle());
      if (notifying) {
        SendCloseNotify(ws_.next_layer(), [self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
      }
    }
    if (!notifying) CloseSocket(false);
    auto listener = std::move(listener_);
    listener_.reset();
    if (listener != nullptr) listener->OnClosed();
    if (!notifying) registration_ = Registration();
  }

  void CloseSocket(bool release = true) {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) KeepSession(ws_.next_layer().native_handle());
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    if (release) registration_ = Registration();
  }

  websocket::stream<Stream> ws_;
  Request request_;
  std::string remote_;
  Registration registration_;
  ServerLimits limits_;
  asio::steady_timer firstMessage_;
  std::shared_ptr<ChannelListener> listener_;
  beast::flat_buffer in_;
  std::deque<OutgoingMessage> out_;
  std::vector<asio::const_buffer> pieces_;  // of the message being written
  size_t queued_ = 0;  // bytes in out_
  bool listed_ = false;  // in the server's channels
  bool heard_ = false;  // a message came
  bool open_ = false;
  bool accepting_ = false;  // the upgrade's answer is being written
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool closed_ = false;
};

template <class Stream>
class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, std::string remote, bool secure, Registration registration)
      : stream_(std::move(stream)),
        remote_(std::move(remote)),
        secure_(secure),
        registration_(std::move(registration)),
        limits_(registration_.limits()) {
    trusted_ = registration_.state() != nullptr && registration_.state()->trusted.Contains(remote_);
  }

  // A TLS connection's handshake ends by `handshakeBy`.
  void Start(asio::steady_timer::time_point handshakeBy = {}) {
    registration_.Attach(this, this->shared_from_this());
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      if (handshakeBy != asio::steady_timer::time_point{}) beast::get_lowest_layer(stream_).expires_at(handshakeBy);
      else beast::get_lowest_layer(stream_).expires_after(limits_.handshake);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Close(ec);
        self->ReadHead();
      });
    } else {
      ReadHead();
    }
  }

  void Shutdown() override {
    stopping_ = true;
    if (!busy_) Close();
  }

 private:
  using FileParser = http::request_parser<http::file_body>;

  // The wait for a request's head, also between requests on a kept
  // connection: it all must come within the head's time limit.
  void ReadHead() {
    if (stopping_) return Close();
    parser_.emplace();
    fileParser_.reset();
    parser_->header_limit(kMaxHeaderBytes);
    // The body's limit depends on the target: it is set once the head is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(stream_).expires_after(limits_.head);
    busy_ = false;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    busy_ = true;
    if (ec == http::error::header_limit) return Refuse(http::status::request_header_fields_too_large);
    if (Malformed(ec)) return Refuse(http::status::bad_request);
    if (ec) return Close(ec);
    State* state = registration_.state();
    if (state == nullptr || state->handler == nullptr) return Close();
    const Request& head = parser_->get();
    if (!WellFramed(head)) return Refuse(http::status::bad_request);
    continue_ = ExpectsContinue(head);
    client_ = ViewOfClient(remote_, secure_, head, state->trusted);
    // A proxy's connection counts as its client's while it carries the
    // client's request.
    if (trusted_) {
      if (!registration_.Regroup(AddressGroup(client_.address))) {
        ++state->counts.refusedConnections;
        return Refuse(http::status::service_unavailable);
      }
    }
    RequestContext context{head, client_.address, client_.secure, {}, false, -1, client_.host};
    BodyPlan plan = state->handler->PlanBody(context);
    if (plan.refuse != 0) return Refuse(static_cast<http::status>(plan.refuse));
    auto announced = parser_->content_length();
    if (announced && *announced > plan.limit) return Refuse(http::status::payload_too_large);
    hold_ = std::move(plan.hold);
    if (plan.toFile && !parser_->is_done()) {
      int fd = TemporaryBodyFile();
      if (fd < 0) return Refuse(http::status::insufficient_storage);
      fileParser_.emplace(std::move(*parser_));
      parser_.reset();
      fileParser_->get().body().file().native_handle(fd);
      fileParser_->body_limit(plan.limit);
      return ReadBody(*fileParser_);
    }
    parser_->body_limit(plan.limit);
    ReadBody(*parser_);
  }

  // Errors of a request that came but cannot be read as HTTP (as opposed to
  // a connection that ended or timed out): they get 400.
  static bool Malformed(const beast::error_code& ec) {
    static const http::error kinds[] = {
        http::error::bad_line_ending, http::error::bad_method,  http::error::bad_target,
        http::error::bad_version,     http::error::bad_field,   http::error::bad_value,
        http::error::bad_content_length, http::error::bad_transfer_encoding, http::error::bad_chunk,
        http::error::bad_chunk_extension, http::error::bad_obs_fold, http::error::unexpected_body};
    for (http::error kind : kinds) {
      if (ec == kind) return true;
    }
    return false;
  }

  // The body in parts: the time limit runs from the last bytes that came, so a
  // long upload that keeps moving is not cut off.
  template <class Parser>
  void ReadBody(Parser& parser) {
    if (parser.is_done()) return OnRequest({});
    if (continue_) {
      // The client waits for this before it sends the body; a body the
      // server refuses got its final answer instead, without it.
      continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      beast::get_lowest_layer(stream_).expires_after(limits_.body);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = this->shared_from_this(), &parser](beast::error_code ec, size_t) {
                          if (ec) return self->Close(ec);
                          self->ReadBody(parser);
                        });
      return;
    }
    beast::get_lowest_layer(stream_).expires_after(limits_.body);
    http::async_read_some(stream_, buffer_, parser,
                          [self = this->shared_from_this(), &parser](beast::error_code ec, size_t) {
                            if (ec) return self->OnRequest(ec);
                            self->ReadBody(parser);
                          });
  }

  void OnRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
    if (fileParser_ && BodyFileFailed(ec)) return RefuseUnstoredBody(ec);
    if (Malformed(ec)) return Refuse(http::status::bad_request);
    if (ec) return Close(ec);
    State* state = registration_.state();
    if (state == nullptr || state->handler == nullptr) return Close();

    std::optional<MappedFile> mapped;
    http::request<http::file_body> fileRequest;
    Request request;
    if (fileParser_) {
      fileRequest = fileParser_->release();
      fileParser_.reset();
      request = Request(std::move(fileRequest.base()));
      mapped.emplace(fileRequest.body().file().native_handle());
      if (mapped->failed()) return Refuse(http::status::insufficient_storage);
    } else {
      request = parser_->release();
    }
    RequestContext context{request, client_.address, client_.secure, {}, false, -1, client_.host};
    if (mapped) {
      context.bodyInFile = true;
      context.fileBody = mapped->view();
      context.bodyFile = fileRequest.body().file().native_handle();
    }

    if (websocket::is_upgrade(request)) {
      hold_.reset();
      if (const unsigned refusal = state->handler->RefuseChannel(context); refusal != 0) {
        state->Log(client_.address + " WS " + std::string(request.target()) + " " + std::to_string(refusal));
        Response response = MakeResponse(refusal, "text/plain; charset=utf-8",
                                         std::string(http::obsolete_reason(static_cast<http::status>(refusal))) + "\n",
                                         request);
        response.keep_alive(false);
        Send(std::move(response));
        return;
      }
      auto channel = std::make_shared<ChannelConnection<Stream>>(std::move(stream_), request, client_.address,
                                                                 std::move(registration_));
      auto listener = state->handler->AcceptChannel(context, channel);
      state->Log(client_.address + " WS " + std::string(request.target()) + (listener ? " 101" : " 403"));
      if (listener == nullptr) {
        channel->Shutdown();
        return;
      }
      channel->Start(std::move(listener));
      return;
    }

    Response response;
    try {
      response = state->handler->HandleRequest(context);
    } catch (const std::exception& e) {
      std::cerr << "HTTP handler failed: " << e.what() << std::endl;
      response = MakeResponse(500, "text/plain; charset=utf-8", "Internal Server Error\n", request);
    }
    // The body's file goes now, before the answer is written.
    mapped.reset();
    fileRequest = {};
    hold_.reset();
    state->Log(client_.address + " " + std::string(request.method_string()) + " " + std::string(request.target()) + " " +
               std::to_string(response.result_int()));
    if (stopping_) response.keep_alive(false);
    Send(std::move(response), request.method() == http::verb::head);
  }

  // A HEAD answer keeps the length of the body it would have had, without the
  // body. Answers that have no body (1xx, 204, 304) carry no length either
  // (RFC 9110 §8.6). Every answer carries its date.
  void Send(Response response, bool head = false) {
    response_ = std::make_shared<Response>(std::move(response));
    response_->prepare_payload();
    const std::uint64_t length = ResponseBody::size(response_->body());
    if (head && length > 0) {
      response_->body().clear();
      response_->body().file.reset();
      response_->content_length(length);
    }
    const unsigned status = response_->result_int();
    if (status < 200 || status == 204 || status == 304) response_->erase(http::field::content_length);
    if (response_->find(http::field::date) == response_->end()) response_->set(http::field::date, HttpDate());
    if (secure_) response_->set(http::field::strict_transport_security, "max-age=31536000");
    serializer_.emplace(*response_);
    WriteSome();
  }

  // The answer in parts: the time limit runs from the last bytes that went
  // out, so a long download that keeps moving is not cut off.
  void WriteSome() {
    const std::shared_ptr<const BodyFile>& file = response_->body().file;
    if (file && !file->ReadAhead(stream_.get_executor(), [self = this->shared_from_this()] {
          if (self->serializer_ && !self->closed_) self->WriteSome();
        }))
      return;  // on once the part is read
    beast::get_lowest_layer(stream_).expires_after(limits_.body);
    http::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && !self->serializer_->is_done()) return self->WriteSome();
      bool again = !ec && self->response_->keep_alive();
      self->serializer_.reset();
      self->response_.reset();
      if (again) self->ReadHead();
      else if (!ec && self->refused_) self->Drain();
      else self->Close(ec);
    });
    // The next part is read while this one goes out.
    if (file) file->ReadAhead(stream_.get_executor(), nullptr);
  }

  // After a refusal the client may still be sending what was not read:
  // closing now would reset the connection, and the client might lose the
  // answer. The server stops sending and reads on, discarding, for a short
  // while (TLS connections close at once).
  void Drain() {
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      Close();
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.expires_after(kDrainTime);
      DiscardSome();
    }
  }

  void DiscardSome() {
    if constexpr (!std::is_same_v<Stream, TlsStream>) {
      if (!discard_) discard_ = std::make_unique<char[]>(kDrainChunk);
      stream_.async_read_some(asio::buffer(discard_.get(), kDrainChunk),
                              [self = this->shared_from_this()](beast::error_code ec, size_t n) {
                                self->drained_ += n;
                                if (ec || self->drained_ > self->drainLimit_ || self->stopping_) return self->Close();
                                if (self->drainWhileMoving_) self->stream_.expires_after(self->limits_.body);
                                self->DiscardSome();
                              });
    }
  }

  // Whether a body's read ended because its file could not take what came
  // (a full disk, a file-size limit, a failing disk), not the connection.
  static bool BodyFileFailed(const beast::error_code& ec) {
    if (ec.category() != beast::system_category() && ec.category() != boost::system::generic_category()) return false;
    const int error = ec.value();
    return error == ENOSPC || error == EFBIG || error == EDQUOT || error == EIO || error == EROFS;
  }

  // A body that could not be stored: 507 with the reason, its file gone with
  // the parser, and the rest of the body read and dropped (however long it
  // is, while it keeps coming), so that the client that is still sending it
  // gets the answer rather than a reset connection.
  void RefuseUnstoredBody(const beast::error_code& ec) {
    const auto left = fileParser_->content_length_remaining();
    if (left) drainLimit_ = std::max<std::uint64_t>(kMaxDrained, *left);
    drainWhileMoving_ = true;
    refused_ = true;
    hold_.reset();
    parser_.reset();
    fileParser_.reset();
    Request empty;
    Response response = MakeResponse(static_cast<unsigned>(http::status::insufficient_storage),
                                     "text/plain; charset=utf-8",
                                     "The upload could not be stored: " + ErrorMessage(ec) + ".\n", empty);
    response.keep_alive(false);
    Send(std::move(response));
  }

  // An answer after which the connection closes: the rest of the request is not read.
  void Refuse(http::status status) {
    refused_ = true;
    hold_.reset();
    parser_.reset();
    fileParser_.reset();
    Request empty;
    Response response = MakeResponse(static_cast<unsigned>(status), "text/plain; charset=utf-8",
                                     std::string(http::obsolete_reason(status)) + "\n", empty);
    response.keep_alive(false);
    Send(std::move(response));
  }

  // The connection's end. A TLS connection that ends as the server chose,
  // or after the client's close_notify, sends its close_notify first.
  void Close(beast::error_code ec = {}) {
    if (closed_) return;
    closed_ = true;
    hold_.reset();
    if (ec == beast::error::timeout) {
      if (State* state = registration_.state()) ++state->counts.timedOut;
    }
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      if ((!ec || ec == http::error::end_of_stream) && MayNotify(stream_.native_handle())) {
        SendCloseNotify(stream_, [self = this->shared_from_this()](beast::error_code) { self->CloseSocket(); });
        return;
      }
    }
    CloseSocket();
  }

  void CloseSocket() {
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      KeepSession(stream_.native_handle());
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).close();
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
    }
    // The parsers stay: a read still pending on them completes (aborted) after
    // this, and they go with the connection once its last handler has run.
    registration_ = Registration();
  }

  Stream stream_;
  std::string remote_;
  bool secure_;
  bool trusted_ = false;  // the peer is a trusted proxy
  ClientView client_;     // the browser behind the request being read
  Registration registration_;
  ServerLimits limits_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<FileParser> fileParser_;  // in place of parser_ for a body written to a file
  std::shared_ptr<void> hold_;            // the handler's, while the request lasts
  std::shared_ptr<Response> response_;
  std::optional<http::response_serializer<ResponseBody>> serializer_;
  std::unique_ptr<char[]> discard_;  // what a refused request still sends goes here
  size_t drained_ = 0;
  std::uint64_t drainLimit_ = kMaxDrained;  // what a refused request may still send
  bool drainWhileMoving_ = false;          // the drain's time limit runs from the last bytes that came
  bool refused_ = false;
  bool continue_ = false;  // the request awaits 100 Continue before its body
  bool busy_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

// A TLS connection until its client's first bytes come: the socket alone.
// Its TLS state (OpenSSL's, and the stream's buffers: some 100 KiB) is made
// then, so that connections that say nothing cost little. The handshake's
// time limit runs from the accept.
class QuietTls final : public Connection, public std::enable_shared_from_this<QuietTls> {
 public:
  QuietTls(tcp::socket socket, std::string remote, Registration registration,
           std::shared_ptr<asio::ssl::context> tls)
      : socket_(std::move(socket)),
        remote_(std::move(remote)),
        registration_(std::move(registration)),
        tls_(std::move(tls)),
        timer_(socket_.get_executor()),
        deadline_(asio::steady_timer::clock_type::now() + registration_.limits().handshake) {}

  void Start() {
    registration_.Attach(this, shared_from_this());
    timer_.expires_at(deadline_);
    timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || self == nullptr || self->done_) return;
      if (State* state = self->registration_.state()) ++state->counts.timedOut;
      self->End();
    });
    Wait();
  }

  void Shutdown() override { End(); }

 private:
  void Wait() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) { self->OnReadable(ec); });
  }

  void OnReadable(beast::error_code ec) {
    if (done_) return;
    if (ec) return End();
    // A client that leaves without a word (the end of the stream is
    // readable too) ends here, without TLS state.
    char byte;
    const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Wait();
    State* state = registration_.state();
    if (n <= 0 || state == nullptr || state->handler == nullptr) return End();
    done_ = true;
    timer_.cancel();
    auto connection = std::make_shared<HttpConnection<TlsStream>>(
        TlsStream(beast::tcp_stream(std::move(socket_)), *tls_), remote_, true, std::move(registration_));
    connection->Start(deadline_);
  }

  void End() {
    if (done_) return;
    done_ = true;
    timer_.cancel();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    registration_ = Registration();
  }

  tcp::socket socket_;
  std::string remote_;
  Registration registration_;
  std::shared_ptr<asio::ssl::context> tls_;
  asio::steady_timer timer_;
  asio::steady_timer::time_point deadline_;
  bool done_ = false;
};

// Whether an accept failed for want of descriptors or memory: trying again
// at once would fail the same way, over and over.
bool OutOfResources(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == beast::error_code(ENFILE, boost::system::system_category());
}

void Accept(const std::shared_ptr<State>& state, const std::shared_ptr<Listener>& listener);

void Admit(const std::shared_ptr<State>& state, const std::shared_ptr<Listener>& listener, tcp::socket socket) {
  std::string remote = AddressOf(socket);
  // A trusted proxy's connection is counted against the address limit of
  // the client its request names, once the request's head is in.
  std::string group = state->trusted.Contains(remote) ? std::string() : AddressGroup(remote);
  bool full = listener->maxConnections > 0 && listener->connections >= listener->maxConnections;
  if (!full && listener->maxPerAddress > 0 && !group.empty()) {
    auto it = listener->byAddress.find(group);
    full = it != listener->byAddress.end() && it->second >= listener->maxPerAddress;
  }
  if (state->handler == nullptr || full) {
    ++state->counts.refusedConnections;
    Abort(socket);
    return;
  }
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  Registration registration(state, listener, std::move(group));
  if (listener->tls != nullptr) {
    auto connection = std::make_shared<QuietTls>(std::move(socket), remote, std::move(registration), listener->tls);
    connection->Start();
  } else {
    auto connection = std::make_shared<HttpConnection<PlainStream>>(beast::tcp_stream(std::move(socket)), remote,
                                                                    false, std::move(registration));
    connection->Start();
  }
}

void Accept(const std::shared_ptr<State>& state, const std::shared_ptr<Listener>& listener) {
  listener->acceptor->async_accept(state->io, [state, listener](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !listener->acceptor->is_open()) return;
    if (!ec) {
      listener->wait = std::chrono::milliseconds(0);
      Admit(state, listener, std::move(socket));
      return Accept(state, listener);
    }
    ++state->counts.acceptErrors;
    if (!OutOfResources(ec)) return Accept(state, listener);
    // The connection waits in the queue until a descriptor is free again.
    listener->wait = std::min(kMaxAcceptBackoff, listener->wait.count() == 0 ? kAcceptBackoff : listener->wait * 2);
    if (!listener->backoff) listener->backoff = std::make_unique<asio::steady_timer>(state->io);
    listener->backoff->expires_after(listener->wait);
    listener->backoff->async_wait([state, listener](beast::error_code wec) {
      if (wec || !listener->acceptor->is_open()) return;
      Accept(state, listener);
    });
  });
}

}  // namespace

std::shared_ptr<asio::ssl::context> LoadCertificate(const std::string& pemFile, std::string* error) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use,
                       ec);
  if (!ec) {
    // TLS 1.2: forward secrecy only; TLS 1.3 keeps OpenSSL's suites, all of which have it.
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    if (SSL_CTX_set_cipher_list(native, kTls12Suites) != 1) ec = asio::error::invalid_argument;
    if (SSL_CTX_set1_groups_list(native, kKeyExchangeGroups) != 1) ec = asio::error::invalid_argument;
  }
  if (!ec) context->use_certificate_chain_file(pemFile, ec);
  if (!ec) context->use_private_key_file(pemFile, asio::ssl::context::pem, ec);
  if (ec) {
    if (error != nullptr) *error = ErrorMessage(ec);
    return nullptr;
  }
  return context;
}

// What the loop and the thread that reads a file's parts share. The thread
// fills `back` while `wanted` holds; the loop takes it once `ready`.
struct BodyFile::Ahead {
  std::mutex mutex;
  std::condition_variable wake;
  int fd = -1;
  std::uint64_t length = 0;
  bool stop = false;
  bool wanted = false;
  std::uint64_t wantedOffset = 0;
  bool ready = false;
  std::uint64_t readyOffset = 0;
  long readyLength = 0;
  int readyError = 0;
  std::unique_ptr<char[]> back;
  std::function<void()> onReady;
  boost::asio::any_io_executor executor;

  // The reading thread, until the body goes; then it closes the file.
  static void Read(std::shared_ptr<Ahead> a) {
    std::unique_lock<std::mutex> lock(a->mutex);
    while (true) {
      a->wake.wait(lock, [&] { return a->stop || a->wanted; });
      if (a->stop) break;
      const std::uint64_t offset = a->wantedOffset;
      char* into = a->back.get();
      const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kPart, a->length - offset));
      lock.unlock();
      long got = 0;
      int error = 0;
      while (static_cast<size_t>(got) < want) {
        ssize_t n = ::pread(a->fd, into + got, want - static_cast<size_t>(got), static_cast<off_t>(offset) + got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += n;
      }
      lock.lock();
      if (a->stop) break;
      a->ready = true;
      a->readyOffset = offset;
      a->readyLength = got > 0 ? got : (error != 0 ? -1 : 0);
      a->readyError = error;
      a->wanted = false;
      if (a->onReady) boost::asio::post(a->executor, std::exchange(a->onReady, nullptr));
    }
    lock.unlock();
    ::close(a->fd);
  }
};

BodyFile::~BodyFile() {
  if (!ahead_) {
    if (fd_ >= 0) ::close(fd_);
    return;
  }
  std::lock_guard<std::mutex> lock(ahead_->mutex);
  ahead_->stop = true;
  ahead_->onReady = nullptr;
  ahead_->wake.notify_one();
}

bool BodyFile::ReadAhead(const boost::asio::any_io_executor& executor, std::function<void()> ready) const {
  if (next_ >= length_ || fd_ < 0) return true;
  if (!ahead_) {
    auto a = std::make_shared<Ahead>();
    a->fd = fd_;
    a->length = length_;
    a->back = std::make_unique<char[]>(kPart);
    a->executor = executor;
    try {
      std::thread([a] { Ahead::Read(a); }).detach();
    } catch (const std::system_error&) {
      return true;  // the writer reads the parts itself
    }
    ahead_ = std::move(a);
  }
  std::lock_guard<std::mutex> lock(ahead_->mutex);
  if (ahead_->ready && ahead_->readyOffset == next_) return true;
  if (!ahead_->wanted) {
    ahead_->ready = false;
    ahead_->wanted = true;
    ahead_->wantedOffset = next_;
    ahead_->wake.notify_one();
  }
  ahead_->onReady = std::move(ready);
  return false;
}

long BodyFile::Part(std::uint64_t offset, const char** data) const {
  if (offset >= length_) return 0;
  if (!front_) front_ = std::make_unique<char[]>(kPart);
  if (ahead_) {
    std::lock_guard<std::mutex> lock(ahead_->mutex);
    if (ahead_->ready && ahead_->readyOffset == offset) {
      ahead_->ready = false;
      std::swap(front_, ahead_->back);
      *data = front_.get();
      if (ahead_->readyLength < 0) errno = ahead_->readyError;
      else next_ = offset + static_cast<std::uint64_t>(ahead_->readyLength);
      return ahead_->readyLength;
    }
    // The thread is filling its buffer: read beside it, into the loop's own.
  }
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kPart, length_ - offset));
  ssize_t n;
  do {
    n = ::pread(fd_, front_.get(), want, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  *data = front_.get();
  if (n > 0) next_ = offset + static_cast<std::uint64_t>(n);
  return static_cast<long>(n);
}

boost::optional<std::pair<ResponseBody::writer::const_buffers_type, bool>> ResponseBody::writer::get(
    beast::error_code& ec) {
  ec = {};
  if (!body_.file) {
    if (sent_ > 0 || body_.empty()) return boost::none;
    sent_ = body_.std::string::size();
    return std::make_pair(const_buffers_type(body_.data(), body_.std::string::size()), false);
  }
  const std::uint64_t length = body_.file->Length();
  if (sent_ >= length) return boost::none;
  const char* data = nullptr;
  const long n = body_.file->Part(sent_, &data);
  if (n <= 0) {
    // The file is shorter than the length announced (or cannot be read):
    // the answer cannot be completed.
    ec = n < 0 ? beast::error_code(errno, boost::system::system_category())
               : beast::error_code(boost::system::errc::io_error, boost::system::generic_category());
    return boost::none;
  }
  sent_ += static_cast<std::uint64_t>(n);
  return std::make_pair(const_buffers_type(data, static_cast<size_t>(n)), sent_ < length);
}

Response MakeResponse(unsigned status, std::string_view contentType, std::string body, const Request& request) {
  Response response{static_cast<http::status>(status), request.version() != 0 ? request.version() : 11};
  response.set(http::field::server, "KZQ");
  response.set(http::field::content_type, beast::string_view(contentType.data(), contentType.size()));
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "same-origin");
  response.keep_alive(request.keep_alive());
  response.body() = std::move(body);
  return response;
}

std::string BodyBytes(const Response& response) {
  const ResponseBody::value_type& body = response.body();
  if (!body.file) return body;
  std::string bytes(static_cast<size_t>(body.file->Length()), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::pread(body.file->Descriptor(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

HttpServer::HttpServer(asio::io_context& io, HttpHandler& handler) : state_(std::make_shared<State>(io, handler)) {}

HttpServer::~HttpServer() { Stop(); }

uint16_t HttpServer::Listen(const ListenOptions& options, std::string* error, bool acceptNow) {
  auto listener = std::make_shared<Listener>();
  listener->tls = options.tls;
  listener->maxConnections = options.maxConnections;
  listener->maxPerAddress = options.maxConnectionsPerAddress;
  listener->limits = options.limits;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(options.address, ec);
  if (ec) {
    if (error != nullptr) *error = "bad address " + options.address;
    return 0;
  }
  tcp::endpoint endpoint(address, options.port);
  listener->acceptor = std::make_unique<tcp::acceptor>(state_->io);
  listener->acceptor->open(endpoint.protocol(), ec);
  if (!ec) listener->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  // "::" takes IPv4 as well, whatever the system's default for IPv6 sockets.
  if (!ec && address.is_v6() && address.to_v6().is_unspecified()) {
    listener->acceptor->set_option(asio::ip::v6_only(false), ec);
  }
  if (!ec) listener->acceptor->bind(endpoint, ec);
  if (!ec) listener->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) *error = ErrorMessage(ec);
    return 0;
  }
  uint16_t port = listener->acceptor->local_endpoint().port();
  state_->listeners.push_back(listener);
  if (acceptNow) {
    listener->accepting = true;
    Accept(state_, listener);
  }
  return port;
}

void HttpServer::AcceptConnections() {
  for (auto& listener : state_->listeners) {
    if (listener->accepting) continue;
    listener->accepting = true;
    Accept(state_, listener);
  }
}

void HttpServer::Stop() {
  for (auto& listener : state_->listeners) {
    boost::system::error_code ignored;
    listener->acceptor->close(ignored);
    if (listener->backoff) listener->backoff->cancel();
  }
  state_->listeners.clear();
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [raw, weak] : state_->connections) {
    if (auto connection = weak.lock()) open.push_back(connection);
  }
  for (auto& connection : open) connection->Shutdown();
  state_->handler = nullptr;
}

void HttpServer::SetLogging(bool on) { state_->logging = on; }

void HttpServer::SetTrustedProxies(TrustedProxies proxies) { state_->trusted = std::move(proxies); }

bool IPv6Available(std::string* why) {
  asio::io_context io;
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) probe.set_option(asio::ip::v6_only(false), ec);
  if (!ec) probe.bind(tcp::endpoint(asio::ip::address_v6::any(), 0), ec);
  if (ec && why != nullptr) *why = ec.message();
  return !ec;
}

void HttpServer::SetQueuedOutputLimit(size_t bytes) { state_->queuedOutputLimit = bytes; }

size_t HttpServer::ConnectionCount() const { return state_->connections.size(); }

ServerCounts HttpServer::Counts() const { return state_->counts; }

}  // namespace kzq::web
