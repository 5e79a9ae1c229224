// A browser over loopback for the Consolo bench: it loads the application
// page over HTTP, opens the channel (a WebSocket) from a source address of
// its own, keeps the elements the server creates (list boxes with their
// rows, each cell cut to a few hundred bytes), and clicks, types, checks and
// selects by sending the messages the browser runtime sends. What the server
// sends is read on a thread of the browser's own, so that a slow reader
// never holds the server up and a waiting caller has a time limit.
//
// Controls are found by name on the current page and its open dialogs:
// "Name", or "Parent.Name" for a control inside a named parent. The cookies
// the server sets (on the page and through the channel's cookie operation,
// which the browser fetches as the runtime does) are kept and sent with the
// page and the channel; a browser may start with another's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kzq::bench {

using Json = nlohmann::json;

// An answer to an HTTP request; status 0 when none came.
struct HttpAnswer {
  unsigned status = 0;
  std::string body;
  std::vector<std::string> setCookies;  // its Set-Cookie lines
};

// One request on a connection of its own from source; false headers are
// none. The answer within the time limit, or status 0.
HttpAnswer HttpRequest(int port, const std::string& source, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers,
                       double seconds = 30);

// A GET on a connection of its own from source whose body goes into the
// file at path, as a browser saves a download: the status (0 when no answer
// came), its Content-Disposition, the bytes written, and whether the body
// came whole within the time limit.
struct HttpDownload {
  unsigned status = 0;
  std::string disposition;
  uint64_t bytes = 0;
  bool whole = false;
};
HttpDownload HttpSave(int port, const std::string& source, const std::string& target, const std::string& path,
                      double seconds);

class WireBrowser {
 public:
  struct Element {
    std::string id, kind, parent;
    Json props = Json::object();
    std::vector<std::string> children;
    bool open = false;                           // a dialog on the screen
    std::vector<std::vector<std::string>> rows;  // a list box's rows, cells cut
    size_t rowsReceived = 0;                     // rows added or inserted since it was made
    // A long list comes a window at a time: rows are then those from row
    // first of the count the list has; windows counts the windows received.
    bool windowed = false;
    size_t first = 0, count = 0, windows = 0;
  };

  using Cookies = std::map<std::string, std::string>;

  WireBrowser(int port, std::string source, Cookies cookies = {});
  ~WireBrowser();
  WireBrowser(const WireBrowser&) = delete;
  WireBrowser& operator=(const WireBrowser&) = delete;

  // Loads the application page, connects and waits for the first page;
  // false when any of it was refused or did not come within the limit.
  bool Open(double seconds = 15);
  bool Connected() const { return connected_; }
  const std::string& SessionIdentifier() const { return session_; }
  const std::string& Token() const { return token_; }
  const std::string& Source() const { return source_; }
  int Port() const { return port_; }

  // What the browser shows.
  std::string CurrentPage() const;
  std::optional<std::string> IdOf(const std::string& path) const;
  bool Reachable(const std::string& path) const;
  // The rows a list box holds (of a long list, those of its window).
  std::vector<std::vector<std::string>> Rows(const std::string& path) const;
  size_t RowsReceived(const std::string& path) const;
  // The rows a list box has in all (a long list's too, of which it holds a window).
  size_t RowCount(const std::string& path) const;
  // Every row of a list box: for a long list, each window asked for in turn
  // as a user scrolling through it would. None when the list is not there
  // or a window did not come within seconds.
  std::optional<std::vector<std::vector<std::string>>> AllRows(const std::string& path, double seconds);
  // The text a control shows (a label's, a field's); empty when it has none.
  std::string Text(const std::string& path) const;
  std::vector<std::string> MessageBoxes() const;
  // The open dialogs of that name.
  size_t OpenDialogs(const std::string& name) const;
  // The url of the last "url" operation, and of the last upload operation of the control.
  std::string LastUrl() const;
  std::string UploadUrl(const std::string& id) const;
  // Bytes of messages received.
  size_t BytesReceived() const { return bytes_; }
  // The cookies the browser holds, by name (their values as sent).
  Cookies HeldCookies() const;
  // Reads nothing more from the channel after the message being read (the
  // browser still sends): the server's output piles up in the socket and
  // behind it, as with a browser that stopped reading.
  void StopReading();

  // What a user does; false when the control is not there or not reachable
  // (hidden, disabled, not on the current page or an open dialog).
  bool Click(const std::string& path);
  bool Type(const std::string& path, const std::string& text);
  bool SetChecked(const std::string& path, bool on);
  bool Select(const std::string& path, int index);
  // The close box of a palette dialog: the runtime hides it and tells the server.
  bool CloseDialog(const std::string& path);
  // Messages by id, whatever the page shows: a text change, an event.
  void TypeInto(const std::string& id, const std::string& text);
  void SendEvent(const std::string& id, const std::string& name, const Json& args = Json::array());

  // Waits until check holds (called under the browser's lock, so it may use
  // the readers above) or the browser is disconnected; false after seconds.
  bool WaitUntil(const std::function<bool()>& check, double seconds) const;
  bool WaitForPage(const std::string& name, double seconds) const;
  // Logs in on the login page: login and password typed, the Login button
  // clicked; true when the home page came.
  bool LogIn(const std::string& login, const std::string& password, double seconds = 15);

  // Messages larger than this are not read as operations.
  static constexpr size_t kReadLimit = 256 * 1024 * 1024;
  // Cells are kept up to this length; rows of a list beyond kMaxRows are counted only.
  static constexpr size_t kCellBytes = 256;
  static constexpr size_t kMaxRows = 200000;
  // The rows AllRows asks for at a time.
  static constexpr size_t kWindowRows = 1000;

 private:
  class Channel;
  void Send(Json message);
  // A value of a control of the kind, changed as the user changes it; false when it is not reachable.
  bool SendValue(const std::string& path, const char* kind, const char* property, const Json& value);
  void Apply(const Json& op);
  void ApplyRows(Element& list, const Json& items);
  void Remove(const std::string& id);
  const Element* Find(const std::string& path) const;
  const Element* FindIn(const std::string& root, const std::string& name) const;
  bool IsReachable(const Element& element) const;
  void Received(const std::string& text);
  void Closed();
  void KeepCookies(const std::vector<std::string>& lines);
  std::string CookieHeader() const;

  int port_;
  std::string source_, session_, token_;
  std::unique_ptr<Channel> channel_;
  mutable std::recursive_mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, Element> elements_;
  std::string currentPage_;
  std::vector<std::string> dialogOrder_;
  std::vector<std::string> messageBoxes_;
  std::map<std::string, std::string> uploadUrls_;
  std::string url_;
  Cookies cookies_;
  std::atomic<bool> connected_{false};
  std::atomic<size_t> bytes_{0};
};

}  // namespace kzq::bench
