// The JSON operation protocol between a session and its browser, and the
// text helpers the framework's pages need.
//
// Server to browser: {"ops": [op, ...]}, applied in order. Each op is an
// object with "op": "reset", "config" (ping, lost), "pong" (seen), "styles" (css), "create" (id,
// kind, parent, props, and "before": the sibling it goes beneath), "set"
// (id, props), "remove" (id), "show" (id of a page), "dialog" (id, open),
// "msgbox" (text), "script" (code), "focus" (id), "url" (url, newWindow,
// download: the address serves an attachment, saved without leaving the page),
// "cookies" (url), "console" (text), "quit" (text) and "control" (id, name,
// data: an operation of the control's own kind). The builders below make
// every one of them; an OutgoingQueue keeps them as values until it is
// flushed. A value that goes to many browsers at once (a list's row, for
// one) is encoded once (EncodeShared): each queue's operation refers to
// those bytes, and the batch is written around them (OutgoingMessage).
//
// Browser to server: objects with "type" and "token": "hello" (session,
// width, height, time, timezoneOffset, language, resume), "ping", "resize"
// (width, height, changes, seq) and "event" (changes, event: {id, name,
// args}, seq); changes are [{id, values: {property: value}}], the values of
// controls that changed before the event. "seq" numbers what the user did,
// from 1 in each page load; a message sent again after the channel was lost
// keeps its number, so that the session acts on it once ("pong" tells the
// highest it has taken; "resume" in a hello says the numbers go on from the
// page's earlier channel). DecodeBrowserMessage is the one reader of these
// messages: it checks their shape once and hands out checked values.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Web/OutgoingMessage.h"

namespace kzq::web {

using Json = nlohmann::json;

// The longest text a browser may send as a control's value.
inline constexpr size_t kMaxTextValue = 1024 * 1024;
// Most changes and event arguments one message may carry.
inline constexpr size_t kMaxChangesPerMessage = 1000;
inline constexpr size_t kMaxEventArguments = 64;
// The most one browser message may be: its bytes, how deep its arrays and
// objects nest, how many values (members and items, at any depth) it holds.
// Text beyond them is refused before it is parsed, so that no message holds
// up the event loop for more than a few milliseconds.
inline constexpr size_t kMaxMessageBytes = 4 * 1024 * 1024;
inline constexpr size_t kMaxMessageDepth = 64;
inline constexpr size_t kMaxMessageElements = 10000;

// JSON text; bytes that are not UTF-8 become U+FFFD.
std::string DumpJson(const Json& value);
// The value, or nothing when the text is not JSON.
std::optional<Json> ParseJson(std::string_view text);
// JSON safe inside a <script> element: "<", ">", "&" and the line separators escaped.
std::string JsonForScript(const Json& value);
std::string HtmlEscape(std::string_view text);

std::string UrlDecode(std::string_view text, bool plusIsSpace);
// application/x-www-form-urlencoded fields (the last of a name wins).
std::map<std::string, std::string> ParseForm(std::string_view body);

// The text of a JSON string value, or nothing for another type or an over-long text.
std::optional<std::string> TextValue(const Json& value);

// A cell of a grid of choices, as the browser names it: [row, column].
struct GridCell {
  int32_t row = 0, column = 0;
};

// A changed value of a control's property (see Change), decoded as the type
// the property has: a Boolean, a whole number within int32_t, a text no
// longer than kMaxTextValue, a cell [row, column] of whole numbers within
// int32_t. Nothing when the value is another type: the change is refused
// before it reaches the control. Controls name their properties' types in
// their wire tables (WireProperties.h), which call these.
template <class T>
std::optional<T> DecodeValue(const Json& value);
template <>
std::optional<bool> DecodeValue(const Json& value);
template <>
std::optional<int32_t> DecodeValue(const Json& value);
template <>
std::optional<std::string> DecodeValue(const Json& value);
template <>
std::optional<GridCell> DecodeValue(const Json& value);

// ---- server to browser ----------------------------------------------------------

// The operations, one builder each. An empty parent or before is none.
namespace op {
Json Reset();
// ping: how often the browser pings; lost: how long after a ping without any
// answer it takes the channel as lost.
Json Config(int32_t pingMilliseconds, int32_t lostMilliseconds);
// The answer to a ping: the highest "seq" the session has taken.
Json Pong(int64_t seen);
Json Styles(const std::string& css);
Json Create(const std::string& id, const char* kind, const std::string& parent, Json props,
            const std::string& before = std::string());
Json Set(const std::string& id, const char* property, Json value);
Json Remove(const std::string& id);
Json Show(const std::string& pageID);
Json Dialog(const std::string& id, bool open);
Json MsgBox(const std::string& text);
Json Script(const std::string& code);
Json Focus(const std::string& id);
Json Url(const std::string& url, bool newWindow, bool download = false);
Json Cookies(const std::string& url);
Json Console(const std::string& text);
Json Quit(const std::string& text);
Json Control(const std::string& id, const char* name, Json data);
}  // namespace op

// Items of a list box's "rows" operation for a list that the browser gets
// a window at a time (the list box names the other items itself).
namespace listrows {
// ["w", count, first, rows]: the list has count rows; rows (each an array of
// texts, or {"c": texts, "s": style classes}) are those from row first on,
// and the browser's window from now on.
Json Window(int64_t count, int64_t first, Json rows);
// ["n", more]: more rows added at the end, outside the browser's window.
Json Appended(int64_t more);
// Adds more to an Appended item; false for any other item.
bool AddToAppended(Json& item, int64_t more);
// Whether the item is one of those that only style rules travel in ("css").
bool IsStyleRules(const Json& item);
}  // namespace listrows

// A value's JSON text (as DumpJson writes it), made once for the queues of
// many browsers to refer to (OutgoingQueue::Refer).
SharedBytes EncodeShared(const Json& value);

// The operations waiting for a browser, in order, as values; serialised
// only when taken.
class OutgoingQueue {
 public:
  void Push(Json operation) { ops_.push_back(std::move(operation)); }
  // Puts the operation before those waiting.
  void PushFront(Json operation) { ops_.insert(ops_.begin(), std::move(operation)); }
  bool Empty() const { return ops_.empty(); }
  size_t Size() const { return ops_.size(); }
  void Clear() {
    ops_.clear();
    shared_.clear();
  }
  const std::vector<Json>& Operations() const { return ops_; }
  // Adds item to the data array of the last operation when that is control
  // id's own operation `name` (op::Control); false otherwise, and the caller
  // pushes an operation of its own. Lets a control send a run of changes as
  // one operation while nothing else comes between them.
  bool ExtendLastControlOperation(const std::string& id, const char* name, const Json& item);
  // The data array of the last operation when that is control id's own
  // operation `name`, to amend in place; null otherwise.
  Json* LastControlData(const std::string& id, const char* name);
  // A stand-in for shared bytes (EncodeShared), to put in an operation of
  // this queue where the value they encode goes: the batch carries the bytes
  // there, by reference, exactly as if the value itself stood there. The
  // queue holds them until it is taken or cleared.
  Json Refer(SharedBytes bytes);
  // The batch {"ops": [...]} as the pieces a channel writes: the text of its
  // own around the shared bytes its operations refer to. The queue is empty
  // afterwards.
  OutgoingMessage TakeMessage();
  // The same batch as one text.
  std::string Take() { return TakeMessage().Text(); }
  // A batch of one operation, as text.
  static std::string Single(Json operation);

 private:
  // Writes a value of an operation, with the shared bytes it refers to.
  void Write(const Json& value, OutgoingMessage& out) const;

  std::vector<Json> ops_;
  std::vector<SharedBytes> shared_;  // by the index their stand-ins carry
};

// ---- browser to server ------------------------------------------------------------

// The most a message may carry. Further limits on what the decoder accepts
// belong here.
struct MessageLimits {
  size_t changes = kMaxChangesPerMessage;
  size_t eventArguments = kMaxEventArguments;
  size_t bytes = kMaxMessageBytes;
  size_t depth = kMaxMessageDepth;
  size_t elements = kMaxMessageElements;
};

// Whether a JSON text stays within the limits' bytes, depth and elements: a
// scan of its bytes, without parsing it (the text need not be valid JSON).
bool WithinMessageLimits(std::string_view text, const MessageLimits& limits);

// How a mouse button was pressed, as an event argument {button, shift, control, alt, meta}.
struct MouseDetails {
  int32_t button = 0;  // 0 the main button, 1 the middle, 2 the secondary
  bool shift = false, control = false, alt = false, meta = false;
};

// An event argument of any type, for controls whose arguments are their
// script's own: nothing (null, NaN or an infinity, or past the end), a
// Boolean, a whole number (an unsigned one beyond int64_t as a number), a
// finite number, a text; an array or object comes as its JSON text.
using AnyValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

// The arguments of an event: a JSON array of at most MessageLimits::eventArguments
// values, with readers that give nothing for an argument of another type.
class EventArguments {
 public:
  EventArguments();
  explicit EventArguments(const Json& array);  // an array (anything else reads as none)

  size_t Count() const { return args_->size(); }
  AnyValue Any(size_t index) const;

  // A text no longer than kMaxTextValue.
  std::optional<std::string> Text(size_t index) const;
  // Whether the argument is a whole number, of any size.
  bool IsWholeNumber(size_t index) const;
  // A whole number within int64_t.
  std::optional<int64_t> Integer(size_t index) const;
  // A whole number within [low, high]; nothing for one outside.
  std::optional<int64_t> Integer(size_t index, int64_t low, int64_t high) const;
  // Any finite number, brought into [low, high]; `absent` when there is no
  // argument at index. NaN and the infinities are no number.
  std::optional<double> Number(size_t index, double low, double high,
                               std::optional<double> absent = std::nullopt) const;
  // Mouse details; the default details when there is no argument at index.
  std::optional<MouseDetails> Mouse(size_t index) const;

 private:
  const Json& At(size_t index) const;  // null past the end
  const Json* args_;
};

// The highest row index a list holds (its rows are counted in int32_t).
inline constexpr int64_t kMaxRowIndex = INT32_MAX;

// A list box's browser asks for a window of its rows: event "Window" with
// [first, count], whole numbers, first from 0 and count from 1, each at most
// kMaxRowIndex (so that first + count cannot overflow). A first row past the
// list's end is the list's to answer (with what it has).
struct RowWindowRequest {
  int64_t first = 0;
  int64_t count = 0;
};
std::optional<RowWindowRequest> DecodeRowWindowRequest(const EventArguments& args);

// The latest time a browser's clock can tell: ms since 1970, the end of
// the range of a script's Date.
inline constexpr double kMaxBrowserTime = 8.64e15;

// The browser's first message on a channel, its values checked. A number
// that is not finite counts as none given.
struct Hello {
  std::string session;
  int32_t width = 0, height = 0;            // 0 to 100000
  std::optional<double> time;               // the browser's clock, ms since 1970, above 0 up to kMaxBrowserTime
  double timezoneOffset = 0;                // minutes, -1440 to 1440
  std::optional<std::string> language;      // at most 35 bytes
  bool resume = false;                      // the page's numbering goes on from an earlier channel
};

// Values a control changed in the browser.
struct Change {
  std::string id;
  Json values;  // an object: property -> value
};

struct BrowserEvent {
  std::string id;
  std::string name;
  Json args = Json::array();  // an array within the limit
  EventArguments Arguments() const { return EventArguments(args); }
};

// A part of a message that is refused, and what it concerned.
struct Refusal {
  const char* what;
  std::string detail;
};

struct BrowserMessage {
  enum class Type { Hello, Ping, Resize, Event, Other };
  Type type = Type::Other;
  std::string typeName;  // as sent
  std::string token;     // empty when there was none
  Hello hello;           // Type::Hello
  int32_t width = 0, height = 0;   // Type::Resize, 0 to 100000 (0: none given)
  std::vector<Change> changes;     // Type::Resize and Type::Event, in order
  std::optional<BrowserEvent> event;  // Type::Event; none for a message that only carries changes
  int64_t seq = 0;                 // Type::Resize and Type::Event: from 1 up to 2^53, 0 when none given
  std::vector<Refusal> refused;    // malformed parts, left out of the above
};

// The message, checked; nothing when the text is not a JSON object or goes
// beyond the limits' bytes, depth or elements.
std::optional<BrowserMessage> DecodeBrowserMessage(std::string_view text, const MessageLimits& limits = {});

}  // namespace kzq::web
