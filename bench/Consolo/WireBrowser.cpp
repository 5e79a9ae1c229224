/*
 * Plays a browser against a server on the loopback address: it fetches the start page over HTTP,
 * opens a WebSocket with that page's session and keeps the element tree the server describes.
 * Messages from the server run on the channel's I/O thread through Received and Apply into that
 * tree, while the caller's threads find elements by dotted path, act on them and wait for changes.
 * Both sides share the tree under one recursive mutex, and a condition variable wakes waiters
 * after each message. Open comes first, because Send drops messages while there is no connection.
 */
#include "WireBrowser.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Loopback.h"
#include "Web/Protocol.h"

namespace kzq::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";

std::string Host(int port) { return "127.0.0.1:" + std::to_string(port); }

// Keeps at most kCellBytes of a cell, counted in bytes, not characters. A cell that is not a
// string becomes an empty one, so the columns after it keep their places.
std::string Cut(const Json& cell) {
  std::string text = cell.is_string() ? cell.get<std::string>() : std::string();
  if (text.size() > WireBrowser::kCellBytes) text.resize(WireBrowser::kCellBytes);
  return text;
}

// A row as the list box sends it: its cells, or {"c": cells, "s": styles}.
std::vector<std::string> RowCells(const Json& row) {
  // value() returns a new Json, so the conditional yields a copy in both cases, and the const
  // reference keeps that copy alive until the function ends. Anything but an array gives a row
  // without cells.
  const Json& cells = row.is_object() ? row.value("c", Json::array()) : row;
  std::vector<std::string> out;
  if (cells.is_array()) {
    for (const Json& cell : cells) out.push_back(Cut(cell));
  }
  return out;
}

}  // namespace

// Runs one exchange on an io_context of its own and returns when it is over, which is why Received
// can call it on the channel's I/O thread. A failed connect, write or read and an expired time
// limit are not thrown: the answer stays as constructed, so callers have to test the status.
HttpAnswer HttpRequest(int port, const std::string& source, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers, double seconds) {
  HttpAnswer answer;
  asio::io_context io;
  beast::tcp_stream stream(io);
  try {
    OpenSocket(stream.socket(), source, port);
  } catch (const std::exception&) {
    return answer;
  }
  http::request<http::string_body> request{http::string_to_verb(method), target, 11};
  request.set(http::field::host, Host(port));
  request.set(http::field::user_agent, kUserAgent);
  request.set(http::field::accept_language, "en-US,en;q=0.9");
  // set() replaces a field of the same name, so the caller's headers win over the three above.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Has to follow the body, from which it derives the Content-Length.
  request.prepare_payload();
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1ull << 30);
  // Asynchronous, so that the time limit holds for the whole exchange.
  stream.expires_after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  http::async_write(stream, request, [&](beast::error_code ec, size_t) {
    if (ec) return;
    http::async_read(stream, buffer, parser, [&](beast::error_code rec, size_t) {
      if (rec) return;
      answer.status = parser.get().result_int();
      answer.body = std::move(parser.get().body());
      for (const auto& field : parser.get()) {
        if (field.name() == http::field::set_cookie) answer.setCookies.emplace_back(field.value());
      }
    });
  });
  // Returns once no handler is left to run, so the handlers may hold the locals above by
  // reference.
  io.run();
  return answer;
}

// Streams the body to a file instead of holding it in memory. The result is whole only if the
// parser reached the end of the body and the writes and the close succeeded. That says nothing
// about the status: an error page is saved and can be whole too, so callers need to look at both.
HttpDownload HttpSave(int port, const std::string& source, const std::string& target, const std::string& path,
                      double seconds) {
  HttpDownload download;
  asio::io_context io;
  beast::tcp_stream stream(io);
  try {
    OpenSocket(stream.socket(), source, port);
  } catch (const std::exception&) {
    return download;
  }
  // Opened only after the connection stands, so a failed connect leaves an existing file at the
  // path as it was; from here on it is emptied.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return download;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, Host(port));
  request.set(http::field::user_agent, kUserAgent);
  // The body is read a piece at a time into one buffer and written out.
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::vector<char> piece(1 << 20);
  beast::flat_buffer buffer;
  bool written = true;
  std::function<void()> readSome = [&] {
    // Each round offers the parser the whole piece again, because the parser moves the pointer and
    // lowers the size as it fills it.
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    http::async_read(stream, buffer, parser, [&](beast::error_code ec, size_t) {
      // The size now tells what stayed free: with 1048576 bytes offered and 48576 left, 1000000
      // came in. They are written before the error is looked at, so the bytes of a read that broke
      // off still reach the file.
      const size_t got = piece.size() - parser.get().body().size;
      if (got > 0 && std::fwrite(piece.data(), 1, got, file.get()) != got) written = false;
      // need_buffer only says that the piece is full and more of the body may follow; it is the
      // normal end of a round, not a failure.
      if (ec == http::error::need_buffer) ec = {};
      if (ec || !written) return;
      if (parser.is_done()) {
        download.whole = true;
      } else {
        readSome();
      }
    });
  };
  // One limit for the whole download, not for each piece.
  stream.expires_after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
  http::async_write(stream, request, [&](beast::error_code ec, size_t) {
    if (ec) return;
    // The header is read on its own, so the status and the disposition are known even if the body
    // breaks off later.
    http::async_read_header(stream, buffer, parser, [&](beast::error_code hec, size_t) {
      if (hec) return;
      download.status = parser.get().result_int();
      download.disposition = std::string(parser.get()[http::field::content_disposition]);
      readSome();
    });
  });
  io.run();
  // Closing flushes what stdio still holds, so a full disk may show only here. release() keeps the
  // unique_ptr from closing the file a second time.
  if (std::fclose(file.release()) != 0) written = false;
  download.whole = download.whole && written;
  std::error_code ec;
  // The size comes from the disk, so a broken download reports the part that arrived.
  const auto size = std::filesystem::file_size(path, ec);
  download.bytes = ec ? 0 : static_cast<uint64_t>(size);
  return download;
}

// The channel: one WebSocket on an I/O thread of its own, messages read as
// they come, writes queued, and the runtime's ping at the period the server
// gives.
class WireBrowser::Channel {
 public:
  explicit Channel(WireBrowser& owner) : owner_(owner), ws_(io_), ping_(io_) {}
  ~Channel() { Stop(); }

  // Ends the I/O thread: no handler runs after this, none of the owner's is called.
  void Stop() {
    // stop() lets run() return without starting further handlers, and the join waits for one that
    // is still running, which can be a cookie request lasting seconds. It must not be called on
    // the I/O thread, which would then join itself. A second call finds nothing to join.
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Runs the handshake on the caller's thread, so success or failure is known on return; the I/O
  // thread starts only after success. Throws if the socket or the handshake fails.
  void Connect(int port, const std::string& source, const std::string& cookies) {
    OpenSocket(beast::get_lowest_layer(ws_).socket(), source, port);
    std::string host = Host(port);
    ws_.set_option(websocket::stream_base::decorator([host, cookies](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + host);
      r.set(http::field::user_agent, kUserAgent);
      if (!cookies.empty()) r.set(http::field::cookie, cookies);
    }));
    ws_.read_message_max(1ull << 30);
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(15));
    // Starts as a failure, so only a handler that ran and reported success lets the connection
    // pass.
    beast::error_code failure = asio::error::timed_out;
    ws_.async_handshake(host, "/_kzq/ws", [&](beast::error_code ec) { failure = ec; });
    io_.run();
    // The first run() ended for want of work and left the context stopped; without a restart, the
    // run() in the thread would return at once.
    io_.restart();
    if (failure) throw beast::system_error(failure);
    // The 15 seconds were meant for the handshake; left in force, they would cut a channel that
    // stays open longer.
    beast::get_lowest_layer(ws_).expires_never();
    // Has to come before the thread, so that its run() finds work and does not end right away.
    Read();
    thread_ = std::thread([this] { io_.run(); });
  }

  void Send(std::string text) {
    // Posting moves the text to the I/O thread, the only one that touches outbox_ and writing_, so
    // these need no lock.
    asio::post(io_, [this, text = std::move(text)]() mutable {
      outbox_.push_back(std::move(text));
      if (!writing_) WriteNext();
    });
  }

  // A read already under way still completes and is delivered; no further one follows it, and
  // later messages stay unread in the connection.
  void StopReading() { reading_ = false; }

  void StartPing(int milliseconds) {
    asio::post(io_, [this, milliseconds] {
      // Pings at half the period the server gives, but at least a second apart: 20000 gives 10000,
      // while 1500 gives 1000 instead of 750.
      period_ = std::chrono::milliseconds(std::max(1000, milliseconds / 2));
      // A later call only changes the period, which counts from the next round. Calling Ping again
      // would set up a second wait on the same timer.
      if (!pinging_) {
        pinging_ = true;
        Ping();
      }
    });
  }

 private:
  // The next read starts only after Received has returned, so messages are applied one by one in
  // the order they came, and slow handling of one delays those behind it.
  void Read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        owner_.Closed();
        return;
      }
      owner_.Received(beast::buffers_to_string(buffer_.data()));
      // Without this the next message would be appended to the one just handled.
      buffer_.consume(buffer_.size());
      if (reading_) Read();
    });
  }

  void WriteNext() {
    writing_ = true;
    // The stream allows one write at a time, and the write only refers to the string. So the
    // string stays at the front until the handler runs; push_back on a deque does not move it in
    // the meantime.
    ws_.async_write(asio::buffer(outbox_.front()), [this](beast::error_code ec, size_t) {
      outbox_.pop_front();
      if (ec) {
        writing_ = false;
        owner_.Closed();
        return;
      }
      if (outbox_.empty()) writing_ = false;
      else WriteNext();
    });
  }

  void Ping() {
    ping_.expires_after(period_);
    ping_.async_wait([this](beast::error_code ec) {
      if (ec) return;
      // Goes through the owner's Send to get the token. After the connection has closed, Send
      // drops the ping, but the timer goes on until Stop.
      owner_.Send(Json{{"type", "ping"}});
      Ping();
    });
  }

  WireBrowser& owner_;
  // Declared before the stream and the timer, which are built on it and have to be destroyed
  // before it.
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  // Atomic because StopReading sets it from the caller's thread while the I/O thread reads it.
  std::atomic<bool> reading_{true};
  std::deque<std::string> outbox_;
  bool writing_ = false;
  asio::steady_timer ping_;
  std::chrono::milliseconds period_{10000};
  bool pinging_ = false;
  std::thread thread_;
};

WireBrowser::WireBrowser(int port, std::string source, Cookies cookies)
    : port_(port), source_(std::move(source)), cookies_(std::move(cookies)) {}

std::string WireBrowser::CookieHeader() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::string header;
  for (const auto& [name, value] : cookies_) header += (header.empty() ? "" : "; ") + name + "=" + value;
  return header;
}

// Takes Set-Cookie lines and keeps only name and value. In "sid=ab12; Path=/" the equals sign is
// at 3 and the semicolon at 8, so the value is the 4 characters from position 4. Max-Age=0 is how
// the server deletes a cookie; a line without an equals sign is skipped.
void WireBrowser::KeepCookies(const std::vector<std::string>& lines) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const std::string& line : lines) {
    const size_t equals = line.find('='), end = line.find(';');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    if (line.find("Max-Age=0") != std::string::npos) cookies_.erase(name);
    else cookies_[name] = line.substr(equals + 1, end == std::string::npos ? std::string::npos : end - equals - 1);
  }
}

WireBrowser::Cookies WireBrowser::HeldCookies() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return cookies_;
}

WireBrowser::~WireBrowser() {
  // The I/O thread reads channel_ (Received and the ping send through it): it ends first.
  if (channel_) channel_->Stop();
  channel_.reset();
}

// Returns true only once the server has shown a page, not as soon as the channel stands. The limit
// applies to the page request and again to the wait at the end; the handshake has its own.
bool WireBrowser::Open(double seconds) {
  const std::string cookies = CookieHeader();
  std::map<std::string, std::string> headers;
  if (!cookies.empty()) headers["Cookie"] = cookies;
  HttpAnswer page = HttpRequest(port_, source_, "GET", "/", "", headers, seconds);
  if (page.status != 200) return false;
  // Has to happen before the handshake, whose Cookie header must already carry what this page set.
  KeepCookies(page.setCookies);
  auto boot = BootData(page.body);
  if (!boot || !boot->contains("session") || !boot->contains("token")) return false;
  session_ = (*boot)["session"].get<std::string>();
  token_ = (*boot)["token"].get<std::string>();
  channel_ = std::make_unique<Channel>(*this);
  try {
    channel_->Connect(port_, source_, CookieHeader());
  } catch (const std::exception&) {
    return false;
  }
  // Set before the hello, which Send would otherwise drop.
  connected_ = true;
  Send(Json{{"type", "hello"},
            {"session", session_},
            {"width", 1200},
            {"height", 800},
            {"time", static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count())},
            {"timezoneOffset", 0},
            {"language", "en-US"}});
  return WaitUntil([this] { return !currentPage_.empty(); }, seconds);
}

void WireBrowser::StopReading() {
  if (channel_) channel_->StopReading();
}

// Takes the message by value because it adds the session's token. Without a connection the message
// is dropped silently, so a true result from Click or Type does not prove that anything was sent.
void WireBrowser::Send(Json message) {
  if (!channel_ || !connected_) return;
  message["token"] = token_;
  channel_->Send(web::DumpJson(message));
}

void WireBrowser::Closed() {
  connected_ = false;
  // A waiter tests connected_ while holding this mutex and gives it up only by waiting. Taking it
  // here keeps the notification from falling between that test and the wait, where it would be
  // lost.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  changed_.notify_all();
}

void WireBrowser::Received(const std::string& text) {
  // Counts each message, including those over kReadLimit, which are not parsed and leave the tree
  // as it was.
  bytes_ += text.size();
  std::vector<std::pair<std::string, std::string>> answers;  // automatic events: id, name
  std::vector<std::string> cookieDrops;                      // where the new cookies wait
  int ping = 0;
  {
    // Only the tree is changed under the lock. Answers and cookie requests wait until it is
    // released, so a slow request does not block the caller's threads.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::optional<Json> batch;
    if (text.size() <= kReadLimit) batch = web::ParseJson(text);
    if (batch && batch->contains("ops") && (*batch)["ops"].is_array()) {
      for (const Json& op : (*batch)["ops"]) {
        if (!op.is_object()) continue;
        const std::string name = op.value("op", "");
        // A dialog the server closes: the runtime tells it the dialog is gone from the screen.
        if (name == "dialog" && !op.value("open", false)) answers.emplace_back(op.value("id", ""), "Dismissed");
        if (name == "config") ping = op.value("ping", 20000);
        if (name == "cookies") cookieDrops.push_back(op.value("url", ""));
        try {
          Apply(op);
        } catch (const std::exception&) {
          // An operation of another shape than this browser knows: left out.
        }
      }
    }
    changed_.notify_all();
  }
  if (ping > 0) channel_->StartPing(ping);
  for (auto& [id, name] : answers) SendEvent(id, name);
  // As the runtime fetches them: a POST with the session's token.
  for (const std::string& url : cookieDrops) {
    // Runs on the I/O thread, so no further message is read until the answer is in or its ten
    // seconds are over.
    KeepCookies(HttpRequest(port_, source_, "POST", url, "", {{"Origin", "http://" + Host(port_)}, {"X-KZQ-Token", token_}},
                            10)
                    .setCookies);
  }
}

// Removes an element with its whole subtree, children first. The children are copied because each
// recursive call erases its own id from the parent's list, which would upset a loop over that list
// and the id passed by reference. An unknown id does nothing.
void WireBrowser::Remove(const std::string& id) {
  auto it = elements_.find(id);
  if (it == elements_.end()) return;
  std::vector<std::string> children = it->second.children;
  for (const std::string& child : children) Remove(child);
  it = elements_.find(id);
  if (it == elements_.end()) return;
  auto parent = elements_.find(it->second.parent);
  if (parent != elements_.end()) {
    auto& list = parent->second.children;
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
  }
  dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
  if (currentPage_ == id) currentPage_.clear();
  elements_.erase(id);
}

// Applies a batch of list changes in order; each item is an array that starts with its kind. For a
// windowed list, rows holds only a stretch of the whole, first is the index of its first row and
// count the length of the whole list. Items of another shape are skipped.
void WireBrowser::ApplyRows(Element& list, const Json& items) {
  if (!items.is_array()) return;
  auto& rows = list.rows;
  for (const Json& item : items) {
    if (!item.is_array() || item.empty() || !item[0].is_string()) continue;
    const std::string kind = item[0].get<std::string>();
    // Gives -1 for an index that is missing or not an integer, which the branches below refuse.
    auto index = [&](size_t at) { return item.size() > at && item[at].is_number_integer() ? item[at].get<long>() : -1; };
    // Items name rows by their index in the whole list; a window's rows start at list.first.
    const long first = static_cast<long>(list.first);
    if (kind == "a" && item.size() > 1) {
      // In a window, only a row that falls inside it comes as "a".
      ++list.rowsReceived;
      ++list.count;
      // Past kMaxRows the row is still counted, but not kept.
      if (rows.size() < kMaxRows) rows.push_back(RowCells(item[1]));
    } else if (kind == "i" && item.size() > 2) {
      ++list.rowsReceived;
      long at = index(1);
      if (at < 0) continue;
      ++list.count;
      // A row inserted above the window only shifts it. With first at 100, an insert at 40 makes
      // first 101, while one at 120 goes into rows at position 20. An insert beyond the rows held
      // changes just the count.
      if (at < first) {
        ++list.first;
      } else if (static_cast<size_t>(at - first) <= rows.size() && rows.size() < kMaxRows) {
        rows.insert(rows.begin() + (at - first), RowCells(item[2]));
      }
    } else if (kind == "r") {
      long at = index(1);
      if (at < 0) continue;
      // Rows that came with the element's creation were not added to count, so it can be 0 here;
      // an unsigned count would wrap round.
      if (list.count > 0) --list.count;
      if (at < first) {
        --list.first;
      } else if (static_cast<size_t>(at - first) < rows.size()) {
        rows.erase(rows.begin() + (at - first));
      }
    } else if (kind == "x") {
      rows.clear();
      list.windowed = false;
      list.first = list.count = 0;
    } else if (kind == "c" && item.size() > 3) {
      long at = index(1) - first, column = index(2);
      if (at >= 0 && static_cast<size_t>(at) < rows.size() && column >= 0) {
        auto& row = rows[static_cast<size_t>(at)];
        // A row may be shorter than the column named; the cells between are filled with empty
        // ones.
        if (row.size() <= static_cast<size_t>(column)) row.resize(static_cast<size_t>(column) + 1);
        row[static_cast<size_t>(column)] = Cut(item[3]);
      }
    } else if (kind == "w" && item.size() > 3 && index(1) >= 0 && index(2) >= 0 && item[3].is_array()) {
      // A window replaces the rows held instead of adding to them. The counter raised at the end
      // lets AllRows see that a new one came, even if its contents are the same.
      list.windowed = true;
      list.count = static_cast<size_t>(index(1));
      list.first = static_cast<size_t>(index(2));
      rows.clear();
      for (const Json& row : item[3]) rows.push_back(RowCells(row));
      ++list.windows;
    } else if (kind == "n" && index(1) >= 0) {
      list.count += static_cast<size_t>(index(1));
    }
  }
}

// Carries out one operation on the tree; the caller has to hold mutex_. Operations that name an
// unknown element are ignored.
void WireBrowser::Apply(const Json& op) {
  const std::string name = op.value("op", "");
  if (name == "reset") {
    elements_.clear();
    currentPage_.clear();
    dialogOrder_.clear();
    messageBoxes_.clear();
  } else if (name == "create") {
    std::string id = op["id"].get<std::string>();
    // An id created again replaces the old element along with its subtree, so no stale children
    // stay behind.
    Remove(id);
    Element element;
    element.id = id;
    element.kind = op.value("kind", "");
    element.parent = op.contains("parent") && op["parent"].is_string() ? op["parent"].get<std::string>() : "";
    if (op.contains("props") && op["props"].is_object()) element.props = op["props"];
    if (element.props.contains("rows")) {
      for (const Json& row : element.props["rows"]) {
        if (element.rows.size() < kMaxRows) element.rows.push_back(RowCells(row));
      }
      // The rows now live in element.rows, shortened; left in props, they would be held twice and
      // at full length.
      element.props.erase("rows");
    }
    // A long list comes with its first window.
    if (element.props.contains("window")) {
      ApplyRows(element, Json::array({element.props["window"]}));
      element.props.erase("window");
    }
    auto parent = elements_.find(element.parent);
    if (parent != elements_.end()) {
      auto& children = parent->second.children;
      // Puts the element ahead of the sibling named in "before". If none is named, or it is not
      // among the children, the place is the end.
      auto above = op.contains("before") && op["before"].is_string()
                       ? std::find(children.begin(), children.end(), op["before"].get<std::string>())
                       : children.end();
      children.insert(above, id);
    }
    elements_[id] = std::move(element);
  } else if (name == "set") {
    auto it = elements_.find(op.value("id", ""));
    if (it == elements_.end() || !op.contains("props")) return;
    // Merges key by key: properties not mentioned keep their values, while "rows" replaces all
    // rows.
    for (const auto& [key, value] : op["props"].items()) {
      if (key == "rows") {
        it->second.rows.clear();
        for (const Json& row : value) {
          if (it->second.rows.size() < kMaxRows) it->second.rows.push_back(RowCells(row));
        }
      } else {
        it->second.props[key] = value;
      }
    }
  } else if (name == "remove") {
    Remove(op.value("id", ""));
  } else if (name == "show") {
    std::string id = op.value("id", "");
    if (elements_.count(id) != 0) currentPage_ = id;
  } else if (name == "dialog") {
    std::string id = op.value("id", "");
    auto it = elements_.find(id);
    if (it == elements_.end()) return;
    // Taken out before it is added again, so a dialog is listed once at most and one opened again
    // moves to the top.
    dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
    it->second.open = op.value("open", false);
    if (it->second.open) dialogOrder_.push_back(id);
  } else if (name == "msgbox") {
    messageBoxes_.push_back(op.value("text", ""));
  } else if (name == "url") {
    url_ = op.value("url", "");
  } else if (name == "control") {
    auto it = elements_.find(op.value("id", ""));
    if (it == elements_.end()) return;
    const std::string what = op.value("name", "");
    if (what == "rows" && op.contains("data")) ApplyRows(it->second, op["data"]);
    if (what == "upload" && op.contains("data") && op["data"].is_object()) {
      uploadUrls_[it->first] = op["data"].value("url", "");
    }
  } else if (name == "quit") {
    // Ends waits in WaitUntil and stops further sending; Received notifies the waiters after the
    // batch.
    connected_ = false;
  }
}

// Looks at all direct children before going deeper, so a near element wins over one of the same
// name inside an earlier sibling. Below that it goes depth first, one child's subtree after
// another.
const WireBrowser::Element* WireBrowser::FindIn(const std::string& root, const std::string& name) const {
  auto it = elements_.find(root);
  if (it == elements_.end()) return nullptr;
  for (const std::string& child : it->second.children) {
    auto c = elements_.find(child);
    if (c != elements_.end() && c->second.props.value("name", "") == name) return &c->second;
  }
  for (const std::string& child : it->second.children) {
    if (const Element* found = FindIn(child, name)) return found;
  }
  return nullptr;
}

// Resolves a dotted path part by part, each within the element found for the part before. For
// "Filter.Ok" it finds "Filter" first, then searches "Ok" below it. The caller has to hold mutex_
// for as long as it uses the pointer, since the I/O thread may erase the element.
const WireBrowser::Element* WireBrowser::Find(const std::string& path) const {
  if (currentPage_.empty()) return nullptr;
  std::string root = currentPage_;
  const Element* found = nullptr;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find('.', start);
    std::string part = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    found = nullptr;
    // Open dialogs first, the last opened on top.
    if (root == currentPage_) {
      // Applies only while the search starts from the page, as for the first part. A dialog
      // matches by its own name or by an element inside it, so a button in an open dialog hides
      // one of the same name on the page.
      for (auto it = dialogOrder_.rbegin(); it != dialogOrder_.rend() && found == nullptr; ++it) {
        auto dialog = elements_.find(*it);
        if (dialog == elements_.end()) continue;
        found = dialog->second.props.value("name", "") == part ? &dialog->second : FindIn(*it, part);
      }
    }
    if (found == nullptr) found = FindIn(root, part);
    if (found == nullptr || dot == std::string::npos) return found;
    root = found->id;
    start = dot + 1;
  }
  return found;
}

// Tells whether a user could operate the element: it and its ancestors have to be visible and
// enabled, dialogs on the way open, and the chain has to end at the current page. A property that
// is missing counts as true.
bool WireBrowser::IsReachable(const Element& element) const {
  for (const Element* e = &element; e != nullptr;) {
    if (e->kind == "page") return e->id == currentPage_;
    if (e->kind == "dialog" && !e->open) return false;
    if (!e->props.value("visible", true) || !e->props.value("enabled", true)) return false;
    auto parent = elements_.find(e->parent);
    e = parent == elements_.end() ? nullptr : &parent->second;
  }
  return false;
}

std::string WireBrowser::CurrentPage() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = elements_.find(currentPage_);
  return it == elements_.end() ? std::string() : it->second.props.value("name", "");
}

std::optional<std::string> WireBrowser::IdOf(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  if (e == nullptr) return std::nullopt;
  return e->id;
}

bool WireBrowser::Reachable(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  return e != nullptr && IsReachable(*e);
}

std::vector<std::vector<std::string>> WireBrowser::Rows(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  return e == nullptr ? std::vector<std::vector<std::string>>() : e->rows;
}

// Counts rows that came singly, as "a" or "i" items; rows from a window or from the element's
// creation are not included.
size_t WireBrowser::RowsReceived(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  return e == nullptr ? 0 : e->rowsReceived;
}

size_t WireBrowser::RowCount(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  // A windowed list reports the length the server gave; another list reports the rows held, which
  // kMaxRows may have limited.
  return e == nullptr ? 0 : e->windowed ? e->count : e->rows.size();
}

// Gathers a windowed list by asking for one window after another. If 100 rows came per answer and
// the list had 250, the requests would start at 0, 100 and 200, and the loop would end at 250.
// Gives nothing if the list disappears, stops being windowed or does not answer in time; the limit
// applies to each window.
std::optional<std::vector<std::vector<std::string>>> WireBrowser::AllRows(const std::string& path, double seconds) {
  std::string id;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = Find(path);
    if (e == nullptr) return std::nullopt;
    if (!e->windowed) return e->rows;
    // The id is kept instead of the pointer, because the lock is released between windows and the
    // element may be gone by then.
    id = e->id;
  }
  std::vector<std::vector<std::string>> all;
  auto list = [&]() -> const Element* {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : &it->second;
  };
  for (;;) {
    size_t windows = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      const Element* e = list();
      if (e == nullptr || !e->windowed) return std::nullopt;
      if (all.size() >= e->count) return all;
      // Noted before the request is sent, so an answer that arrives before the wait begins is
      // still recognized as new.
      windows = e->windows;
    }
    SendEvent(id, "Window", Json::array({all.size(), kWindowRows}));
    bool came = WaitUntil(
        [&] {
          const Element* e = list();
          return e == nullptr || e->windows > windows;
        },
        seconds);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = list();
    // The window has to start exactly where the gathered rows end; a row inserted above in the
    // meantime shifts it, and joining it would leave a gap or repeat rows. An empty window also
    // ends the attempt, as the loop would make no progress.
    if (!came || e == nullptr || e->first != all.size() || e->rows.empty()) return std::nullopt;
    all.insert(all.end(), e->rows.begin(), e->rows.end());
  }
}

std::string WireBrowser::Text(const std::string& path) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Element* e = Find(path);
  if (e == nullptr || !e->props.contains("text") || !e->props["text"].is_string()) return {};
  return e->props["text"].get<std::string>();
}

// Holds the texts since the last reset; reading them does not clear them.
std::vector<std::string> WireBrowser::MessageBoxes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return messageBoxes_;
}

size_t WireBrowser::OpenDialogs(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(dialogOrder_.begin(), dialogOrder_.end(), [&](const std::string& id) {
    auto it = elements_.find(id);
    return it != elements_.end() && it->second.props.value("name", "") == name;
  }));
}

std::string WireBrowser::LastUrl() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return url_;
}

// Takes an element's id, not a path; IdOf gives the id for a path.
std::string WireBrowser::UploadUrl(const std::string& id) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = uploadUrls_.find(id);
  return it == uploadUrls_.end() ? std::string() : it->second;
}

// Returns false without sending unless the path leads to a button that a user could press now.
bool WireBrowser::Click(const std::string& path) {
  std::string id;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = Find(path);
    if (e == nullptr || e->kind != "button" || !IsReachable(*e)) return false;
    id = e->id;
    // Disabled here at once, without waiting for the server, so a second click is refused until
    // the server enables the button again.
    if (e->props.value("autoDisable", false)) elements_[id].props["enabled"] = false;
  }
  SendEvent(id, "Action");
  return true;
}

// Changes the local copy first, as typing does on a screen, then reports the new value with no
// event attached. It checks neither the kind nor whether the element can be reached; Type does
// that.
void WireBrowser::TypeInto(const std::string& id, const std::string& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = elements_.find(id);
    if (it != elements_.end()) it->second.props["text"] = text;
  }
  Send(Json{{"type", "event"},
            {"changes", Json::array({Json{{"id", id}, {"values", Json{{"text", text}}}}})},
            {"event", nullptr}});
}

bool WireBrowser::Type(const std::string& path, const std::string& text) {
  std::string id;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = Find(path);
    if (e == nullptr || (e->kind != "textfield" && e->kind != "textarea") || !IsReachable(*e)) return false;
    id = e->id;
  }
  TypeInto(id, text);
  return true;
}

// Shared by SetChecked and Select: the kind guards against a path that leads to another sort of
// element, and the local property changes together with the report to the server.
bool WireBrowser::SendValue(const std::string& path, const char* kind, const char* property, const Json& value) {
  std::string id;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = Find(path);
    if (e == nullptr || e->kind != kind || !IsReachable(*e)) return false;
    id = e->id;
    elements_[id].props[property] = value;
  }
  Send(Json{{"type", "event"},
            {"changes", Json::array({Json{{"id", id}, {"values", Json{{property, value}}}}})},
            {"event", nullptr}});
  return true;
}

bool WireBrowser::SetChecked(const std::string& path, bool on) { return SendValue(path, "checkbox", "value", on); }

bool WireBrowser::Select(const std::string& path, int index) { return SendValue(path, "listbox", "listIndex", index); }

bool WireBrowser::CloseDialog(const std::string& path) {
  std::string id;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const Element* e = Find(path);
    if (e == nullptr || e->kind != "dialog" || !e->open) return false;
    id = e->id;
    // Closed locally before the server is told, so lookups stop finding the dialog's contents at
    // once and a second call returns false.
    elements_[id].open = false;
    dialogOrder_.erase(std::remove(dialogOrder_.begin(), dialogOrder_.end(), id), dialogOrder_.end());
  }
  SendEvent(id, "CloseBox");
  return true;
}

void WireBrowser::SendEvent(const std::string& id, const std::string& name, const Json& args) {
  Send(Json{{"type", "event"}, {"changes", Json::array()}, {"event", Json{{"id", id}, {"name", name}, {"args", args}}}});
}

// The check runs with mutex_ held and may call methods that lock it again, as the mutex is
// recursive. Waiting releases only one level, so a caller that already holds mutex_ would keep the
// I/O thread out and wait in vain. It must not run on the I/O thread either, which delivers the
// changes it waits for.
bool WireBrowser::WaitUntil(const std::function<bool()>& check, double seconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  while (!check()) {
    // Without a connection nothing more will arrive, so the result is decided now instead of at
    // the deadline.
    if (!connected_) return check();
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) return check();
  }
  return true;
}

bool WireBrowser::WaitForPage(const std::string& name, double seconds) const {
  return WaitUntil([&] { return CurrentPage() == name; }, seconds);
}

// Each of the three waits gets the full limit, so a login can take up to three times the seconds
// given.
bool WireBrowser::LogIn(const std::string& login, const std::string& password, double seconds) {
  if (!WaitForPage("LoginPage", seconds)) return false;
  if (!Type("Login", login)) return false;
  // The Login button follows the login's text.
  if (!WaitUntil([&] { return Reachable("LoginButton"); }, seconds)) return false;
  if (!Type("Passwort", password) || !Click("LoginButton")) return false;
  // The check calls CurrentPage twice, but both see the same page, since WaitUntil holds the lock
  // throughout.
  return WaitUntil([&] { return CurrentPage() == "AdminPage" || CurrentPage() == "UserPage"; }, seconds);
}

}  // namespace kzq::bench
