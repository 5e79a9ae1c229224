#include "HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <iostream>
#include <limits>
#include <optional>
#include <unordered_map>

#include <unistd.h>

namespace kzq::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
constexpr auto kChannelIdleTimeout = std::chrono::seconds(60);

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

// A connection the server can shut down when it stops.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void Shutdown() = 0;
};

struct HttpServer::State {
  asio::io_context& io;
  HttpHandler* handler;  // null once the server stopped
  bool logging = false;
  struct Listener {
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<asio::ssl::context> tls;
    int maxConnections = 0;
    int connections = 0;
  };
  std::vector<std::shared_ptr<Listener>> listeners;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;

  State(asio::io_context& context, HttpHandler& h) : io(context), handler(&h) {}

  void Log(const std::string& line) const {
    if (logging) std::cerr << line << std::endl;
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

// Counts a connection against its listener while it lives and lets the server reach it.
class Registration {
 public:
  Registration() = default;
  Registration(std::shared_ptr<State> state, std::shared_ptr<Listener> listener, Connection* connection)
      : state_(std::move(state)), listener_(std::move(listener)), connection_(connection) {}
  Registration(Registration&& other) noexcept { *this = std::move(other); }
  Registration& operator=(Registration&& other) noexcept {
    Release();
    state_ = std::move(other.state_);
    listener_ = std::move(other.listener_);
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

 private:
  void Release() {
    if (state_ == nullptr) return;
    if (connection_ != nullptr) state_->connections.erase(connection_);
    if (listener_ != nullptr) --listener_->connections;
    state_.reset();
    listener_.reset();
  }
  std::shared_ptr<State> state_;
  std::shared_ptr<Listener> listener_;
  Connection* connection_ = nullptr;
};

template <class Stream>
class ChannelConnection final : public Channel,
                                public Connection,
                                public std::enable_shared_from_this<ChannelConnection<Stream>> {
 public:
  ChannelConnection(Stream&& stream, Request request, std::string remote, Registration registration)
      : ws_(std::move(stream)),
        request_(std::move(request)),
        remote_(std::move(remote)),
        registration_(std::move(registration)) {}

  void Start(std::shared_ptr<ChannelListener> listener) {
    listener_ = std::move(listener);
    registration_.Attach(this, this->shared_from_this());
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = kChannelIdleTimeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxChannelMessage);
    ws_.auto_fragment(false);
    ws_.text(true);
    ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

  void Send(std::string text) override {
    if (closing_ || closed_) return;
    out_.push_back(std::move(text));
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
      out_.clear();
      if (!writing_) CloseNow();
    } else {
      Fail();
    }
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) return Fail();
    open_ = true;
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
    if (ec) return Fail();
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

  void Write() {
    writing_ = true;
    ws_.async_write(asio::buffer(out_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    writing_ = false;
    if (ec) return Fail();
    if (!out_.empty()) out_.pop_front();
    if (!out_.empty()) return Write();
    if (closing_) CloseNow();
  }

  void CloseNow(websocket::close_code code = websocket::close_code::normal) {
    if (closeSent_ || closed_) return;
    closeSent_ = true;
    writing_ = true;
    ws_.async_close(code, [self = this->shared_from_this()](beast::error_code) {
      self->writing_ = false;
      self->Fail();
    });
  }

  void Fail() {
    if (closed_) return;
    closed_ = true;
    open_ = false;
    out_.clear();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    auto listener = std::move(listener_);
    listener_.reset();
    if (listener != nullptr) listener->OnClosed();
    registration_ = Registration();
  }

  websocket::stream<Stream> ws_;
  Request request_;
  std::string remote_;
  Registration registration_;
  std::shared_ptr<ChannelListener> listener_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool closed_ = false;
};

template <class Stream>
class HttpConnection final : public Connection, public std::enable_shared_from_this<HttpConnection<Stream>> {
 public:
  HttpConnection(Stream&& stream, std::string remote, bool secure, Registration registration)
      : stream_(std::move(stream)), remote_(std::move(remote)), secure_(secure), registration_(std::move(registration)) {}

  void Start() {
    registration_.Attach(this, this->shared_from_this());
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
      stream_.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
        if (ec) return self->Close();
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
  void ReadHead() {
    if (stopping_) return Close();
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // The body's limit depends on the target: it is set once the head is in.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    busy_ = false;
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    busy_ = true;
    if (ec == http::error::header_limit) return Refuse(http::status::request_header_fields_too_large);
    if (ec) return Close();
    State* state = registration_.state();
    if (state == nullptr || state->handler == nullptr) return Close();
    size_t limit = state->handler->BodyLimit(parser_->get());
    auto announced = parser_->content_length();
    if (announced && *announced > limit) return Refuse(http::status::payload_too_large);
    parser_->body_limit(limit);
    ReadBody();
  }

  // The body in parts: the time limit runs from the last bytes that came, so a
  // long upload that keeps moving is not cut off.
  void ReadBody() {
    if (parser_->is_done()) return OnRequest({});
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_read_some(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->OnRequest(ec);
      self->ReadBody();
    });
  }

  void OnRequest(beast::error_code ec) {
    if (ec == http::error::body_limit) return Refuse(http::status::payload_too_large);
    if (ec) return Close();
    State* state = registration_.state();
    if (state == nullptr || state->handler == nullptr) return Close();
    Request request = parser_->release();
    RequestContext context{request, remote_, secure_};

    if (websocket::is_upgrade(request)) {
      auto channel = std::make_shared<ChannelConnection<Stream>>(std::move(stream_), request, remote_,
                                                                 std::move(registration_));
      auto listener = state->handler->AcceptChannel(context, channel);
      state->Log(remote_ + " WS " + std::string(request.target()) + (listener ? " 101" : " 403"));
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
    state->Log(remote_ + " " + std::string(request.method_string()) + " " + std::string(request.target()) + " " +
               std::to_string(response.result_int()));
    if (stopping_) response.keep_alive(false);
    Send(std::move(response), request.method() == http::verb::head);
  }

  // A HEAD answer keeps the length of the body it would have had, without the body.
  void Send(Response response, bool head = false) {
    response_ = std::make_shared<Response>(std::move(response));
    response_->prepare_payload();
    const std::uint64_t length = ResponseBody::size(response_->body());
    if (head && length > 0) {
      response_->body().clear();
      response_->body().file.reset();
      response_->content_length(length);
    }
    serializer_.emplace(*response_);
    WriteSome();
  }

  // The answer in parts: the time limit runs from the last bytes that went
  // out, so a long download that keeps moving is not cut off.
  void WriteSome() {
    beast::get_lowest_layer(stream_).expires_after(kRequestTimeout);
    http::async_write_some(stream_, *serializer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (!ec && !self->serializer_->is_done()) return self->WriteSome();
      bool again = !ec && self->response_->keep_alive();
      self->serializer_.reset();
      self->response_.reset();
      if (again) self->ReadHead();
      else self->Close();
    });
  }

  void Refuse(http::status status) {
    Request empty;
    Response response = MakeResponse(static_cast<unsigned>(status), "text/plain; charset=utf-8",
                                     std::string(http::obsolete_reason(status)) + "\n", empty);
    response.keep_alive(false);
    Send(std::move(response));
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ignored;
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(stream_).close();
    } else {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream_.close();
    }
    registration_ = Registration();
  }

  Stream stream_;
  std::string remote_;
  bool secure_;
  Registration registration_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  std::optional<http::response_serializer<ResponseBody>> serializer_;
  bool busy_ = false;
  bool stopping_ = false;
  bool closed_ = false;
};

void Accept(const std::shared_ptr<State>& state, const std::shared_ptr<Listener>& listener) {
  listener->acceptor->async_accept(
      state->io, [state, listener](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !listener->acceptor->is_open()) return;
        if (!ec) {
          if (state->handler == nullptr ||
              (listener->maxConnections > 0 && listener->connections >= listener->maxConnections)) {
            beast::error_code ignored;
            socket.close(ignored);
          } else {
            ++listener->connections;
            socket.set_option(tcp::no_delay(true), ec);
            std::string remote = AddressOf(socket);
            Registration registration(state, listener, nullptr);
            if (listener->tls != nullptr) {
              auto connection = std::make_shared<HttpConnection<TlsStream>>(
                  TlsStream(beast::tcp_stream(std::move(socket)), *listener->tls), remote, true,
                  std::move(registration));
              connection->Start();
            } else {
              auto connection = std::make_shared<HttpConnection<PlainStream>>(
                  beast::tcp_stream(std::move(socket)), remote, false, std::move(registration));
              connection->Start();
            }
          }
        }
        Accept(state, listener);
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
  if (!ec) context->use_certificate_chain_file(pemFile, ec);
  if (!ec) context->use_private_key_file(pemFile, asio::ssl::context::pem, ec);
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return nullptr;
  }
  return context;
}

BodyFile::~BodyFile() {
  if (fd_ >= 0) ::close(fd_);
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
  if (!part_) part_ = std::make_unique<char[]>(kFilePart);
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(kFilePart, length - sent_));
  ssize_t n;
  do {
    n = ::pread(body_.file->Descriptor(), part_.get(), want, static_cast<off_t>(sent_));
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    // The file is shorter than the length announced (or cannot be read):
    // the answer cannot be completed.
    ec = n < 0 ? beast::error_code(errno, boost::system::system_category())
               : beast::error_code(boost::system::errc::io_error, boost::system::generic_category());
    return boost::none;
  }
  sent_ += static_cast<std::uint64_t>(n);
  return std::make_pair(const_buffers_type(part_.get(), static_cast<size_t>(n)), sent_ < length);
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

uint16_t HttpServer::Listen(const ListenOptions& options, std::string* error) {
  auto listener = std::make_shared<Listener>();
  listener->tls = options.tls;
  listener->maxConnections = options.maxConnections;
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
  if (!ec) listener->acceptor->bind(endpoint, ec);
  if (!ec) listener->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) *error = ec.message();
    return 0;
  }
  uint16_t port = listener->acceptor->local_endpoint().port();
  state_->listeners.push_back(listener);
  Accept(state_, listener);
  return port;
}

void HttpServer::Stop() {
  for (auto& listener : state_->listeners) {
    boost::system::error_code ignored;
    listener->acceptor->close(ignored);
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

size_t HttpServer::ConnectionCount() const { return state_->connections.size(); }

}  // namespace kzq::web
