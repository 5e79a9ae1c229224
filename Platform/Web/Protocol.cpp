#include "Protocol.h"

#include <algorithm>
#include <cmath>

namespace kzq::web {

// Bytes that are not valid UTF-8 are written as U+FFFD; with the library's default handler they
// would throw. Other non-ASCII text stays UTF-8, which JsonForScript relies on when it looks for
// byte sequences.
std::string DumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The last argument turns exceptions off, so malformed text comes back as a discarded value. The
// text "null" is valid and gives a null Json, not nullopt.
std::optional<Json> ParseJson(std::string_view text) {
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string JsonForScript(const Json& value) {
  std::string text = DumpJson(value);
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. JavaScript before ES2019 took them
      // as line ends, which broke a string literal holding one.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Both kinds of quote are escaped, so the result fits element text and quoted attribute values
// alike. Text that is already escaped is escaped again: "&lt;" becomes "&amp;lt;".
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes once and never fails: "%41" gives 'A' (4 * 16 + 1 = 65), "%2541" gives "%41", and an
// incomplete or non-hex escape such as "100%" or "%zz" stays as it is.
std::string UrlDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Pairs are split before they are decoded, so an encoded & or = stays part of its name or value. A
// repeated name keeps its last value: "a=1&a=2&b" gives a = "2" and b = "".
std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    // The last pair needs its own case: npos + 1 wraps to 0, and substr(0) would give the same
    // body again without end.
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    std::string name = UrlDecode(pair.substr(0, equals), true);
    std::string value = equals == std::string_view::npos ? std::string() : UrlDecode(pair.substr(equals + 1), true);
    fields[name] = value;
  }
  return fields;
}

// The limit counts bytes, not characters. Text over it is refused whole, not cut.
std::optional<std::string> TextValue(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxTextValue) return std::nullopt;
  return text;
}

// Nothing is converted: 0, 1 and "true" give nullopt.
template <>
std::optional<bool> DecodeValue(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

namespace {

std::optional<int32_t> Int32Value(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The library counts unsigned values as integers too, so they are tested first. Read as int64_t,
  // 18446744073709551615 would turn into -1 and pass the range check below.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(u);
  }
  const int64_t n = value.get<int64_t>();
  if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(n);
}

}  // namespace

template <>
std::optional<int32_t> DecodeValue(const Json& value) {
  return Int32Value(value);
}

template <>
std::optional<std::string> DecodeValue(const Json& value) {
  return TextValue(value);
}

// Exactly two whole numbers. Negative ones pass, so [-1, 4] gives row -1; whether the cell exists
// is for the caller to check.
template <>
std::optional<GridCell> DecodeValue(const Json& value) {
  if (!value.is_array() || value.size() != 2) return std::nullopt;
  std::optional<int32_t> row = Int32Value(value[0]), column = Int32Value(value[1]);
  if (!row || !column) return std::nullopt;
  return GridCell{*row, *column};
}

// ---- server to browser ----------------------------------------------------------

namespace op {

Json Reset() { return Json{{"op", "reset"}}; }
Json Config(int32_t pingMilliseconds, int32_t lostMilliseconds) {
  return Json{{"op", "config"}, {"ping", pingMilliseconds}, {"lost", lostMilliseconds}};
}
Json Pong(int64_t seen) { return Json{{"op", "pong"}, {"seen", seen}}; }
Json Styles(const std::string& css) { return Json{{"op", "styles"}, {"css", css}}; }

// A missing parent is written as an explicit null, while a missing before leaves its member out.
Json Create(const std::string& id, const char* kind, const std::string& parent, Json props, const std::string& before) {
  Json operation{{"op", "create"},
                 {"id", id},
                 {"kind", kind},
                 {"parent", parent.empty() ? Json(nullptr) : Json(parent)},
                 {"props", std::move(props)}};
  if (!before.empty()) operation["before"] = before;
  return operation;
}

// The doubled braces matter: a list of pairs that each begin with a string becomes an object, here
// {property: value}.
Json Set(const std::string& id, const char* property, Json value) {
  return Json{{"op", "set"}, {"id", id}, {"props", Json{{property, std::move(value)}}}};
}
Json Remove(const std::string& id) { return Json{{"op", "remove"}, {"id", id}}; }
Json Show(const std::string& pageID) { return Json{{"op", "show"}, {"id", pageID}}; }
Json Dialog(const std::string& id, bool open) { return Json{{"op", "dialog"}, {"id", id}, {"open", open}}; }
Json MsgBox(const std::string& text) { return Json{{"op", "msgbox"}, {"text", text}}; }
Json Script(const std::string& code) { return Json{{"op", "script"}, {"code", code}}; }
Json Focus(const std::string& id) { return Json{{"op", "focus"}, {"id", id}}; }

Json Url(const std::string& url, bool newWindow, bool download) {
  Json operation{{"op", "url"}, {"url", url}};
  // The flags are written only when true, so a plain link carries op and url alone.
  if (newWindow) operation["newWindow"] = true;
  if (download) operation["download"] = true;
  return operation;
}

Json Cookies(const std::string& url) { return Json{{"op", "cookies"}, {"url", url}}; }
Json Console(const std::string& text) { return Json{{"op", "console"}, {"text", text}}; }
Json Quit(const std::string& text) { return Json{{"op", "quit"}, {"text", text}}; }

Json Control(const std::string& id, const char* name, Json data) {
  return Json{{"op", "control"}, {"id", id}, {"name", name}, {"data", std::move(data)}};
}

}  // namespace op

namespace listrows {

Json Window(int64_t count, int64_t first, Json rows) { return Json::array({"w", count, first, std::move(rows)}); }
Json Appended(int64_t more) { return Json::array({"n", more}); }

// Joins two counts: ["n", 3] with 2 more becomes ["n", 5]. The size is tested before the elements
// are read, since indexing a non-const array past its end would make it grow. On false the item is
// unchanged.
bool AddToAppended(Json& item, int64_t more) {
  if (!item.is_array() || item.size() != 2 || item[0] != "n" || !item[1].is_number_integer()) return false;
  item[1] = item[1].get<int64_t>() + more;
  return true;
}

bool IsStyleRules(const Json& item) { return item.is_array() && !item.empty() && item[0] == "css"; }

}  // namespace listrows

// Adds to the newest operation only. Joining an older one would move the item ahead of operations
// queued in between, so on false the caller has to queue an operation of its own.
bool OutgoingQueue::ExtendLastControlOperation(const std::string& id, const char* name, const Json& item) {
  Json* data = LastControlData(id, name);
  if (data == nullptr) return false;
  data->push_back(item);
  return true;
}

// The pointer leads into ops_ and holds only until the queue changes. Null when the queue is
// empty, the newest operation is not this control's operation of that name, or its data is not an
// array.
Json* OutgoingQueue::LastControlData(const std::string& id, const char* name) {
  if (ops_.empty()) return nullptr;
  Json& last = ops_.back();
  auto field = [&](const char* key) -> const Json* {
    auto it = last.find(key);
    return it == last.end() ? nullptr : &*it;
  };
  const Json* kind = field("op");
  const Json* target = field("id");
  const Json* operation = field("name");
  if (kind == nullptr || *kind != "control" || target == nullptr || *target != id || operation == nullptr ||
      *operation != name) {
    return nullptr;
  }
  auto data = last.find("data");
  if (data == last.end() || !data->is_array()) return nullptr;
  return &*data;
}

SharedBytes EncodeShared(const Json& value) { return std::make_shared<const std::string>(DumpJson(value)); }

namespace {

// A stand-in for a queue's shared bytes: a binary value of this content,
// whose subtype is the bytes' index in the queue. Nothing else the server
// sends holds binary values.
const Json::binary_t::container_type& StandInTag() {
  static const Json::binary_t::container_type tag{'k', 'z', 'q', '-', 's', 'h', 'a', 'r', 'e', 'd'};
  return tag;
}

std::optional<size_t> StandInIndex(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const Json::binary_t& binary = value.get_binary();
  if (!binary.has_subtype() || static_cast<const Json::binary_t::container_type&>(binary) != StandInTag()) {
    return std::nullopt;
  }
  return static_cast<size_t>(binary.subtype());
}

bool HoldsStandIn(const Json& value) {
  if (value.is_binary()) return StandInIndex(value).has_value();
  if (value.is_array() || value.is_object()) {
    for (const Json& item : value) {
      if (HoldsStandIn(item)) return true;
    }
  }
  return false;
}

}  // namespace

Json OutgoingQueue::Refer(SharedBytes bytes) {
  shared_.push_back(std::move(bytes));
  return Json::binary(StandInTag(), static_cast<std::uint64_t>(shared_.size() - 1));
}

// As DumpJson writes the value (compact: no blanks, members in their
// order), with each stand-in replaced by its bytes.
void OutgoingQueue::Write(const Json& value, OutgoingMessage& out) const {
  if (std::optional<size_t> index = StandInIndex(value)) {
    // An index out of range or a null pointer still has to give a value: writing nothing would
    // leave "data": without one and spoil the whole message.
    if (*index < shared_.size() && shared_[*index]) out.Append(shared_[*index]);
    else out.Append(std::string_view("null"));
    return;
  }
  if (!HoldsStandIn(value)) {
    out.Append(DumpJson(value));
    return;
  }
  bool first = true;
  if (value.is_array()) {
    out.Append(std::string_view("["));
    for (const Json& item : value) {
      if (!first) out.Append(std::string_view(","));
      first = false;
      Write(item, out);
    }
    out.Append(std::string_view("]"));
    return;
  }
  out.Append(std::string_view("{"));
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!first) out.Append(std::string_view(","));
    first = false;
    // The key is dumped as a Json string to get its quotes and escapes.
    out.Append(DumpJson(Json(it.key())));
    out.Append(std::string_view(":"));
    Write(it.value(), out);
  }
  out.Append(std::string_view("}"));
}

OutgoingMessage OutgoingQueue::TakeMessage() {
  OutgoingMessage batch;
  if (shared_.empty()) {
    // Every operation is the queue's own: one text, its size known before it is joined.
    std::vector<std::string> texts;
    texts.reserve(ops_.size());
    // The opening {"ops":[ takes 8 bytes and the closing ]} 2. Each operation adds its own size
    // and a comma, one more than is written: operations of 20 and 30 bytes reserve 62 for a text
    // of 61.
    size_t size = 10;
    for (const Json& operation : ops_) {
      texts.push_back(DumpJson(operation));
      size += texts.back().size() + 1;
    }
    std::string text;
    text.reserve(size);
    text += "{\"ops\":[";
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) text += ',';
      text += texts[i];
    }
    text += "]}";
    batch = OutgoingMessage(std::move(text));
  } else {
    batch.Append(std::string_view("{\"ops\":["));
    for (size_t i = 0; i < ops_.size(); ++i) {
      if (i > 0) batch.Append(std::string_view(","));
      Write(ops_[i], batch);
    }
    batch.Append(std::string_view("]}"));
  }
  ops_.clear();
  shared_.clear();
  return batch;
}

std::string OutgoingQueue::Single(Json operation) {
  OutgoingQueue queue;
  queue.Push(std::move(operation));
  return queue.Take();
}

// ---- browser to server ------------------------------------------------------------

namespace {

// One static array, so that an EventArguments without arguments can point at something that
// outlives it.
const Json& NoArguments() {
  static const Json none = Json::array();
  return none;
}

// Null means the member is absent; a member that is JSON null gives a pointer to it. The pointer
// leads into object and lasts no longer.
const Json* Member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An absent member and one of another type both give "", so callers cannot tell them apart.
std::string StringMember(const Json& object, const char* key) {
  const Json* value = Member(object, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// A number as a double, when it is a finite one. JSON text holds no NaN or
// infinity (and a browser's JSON.stringify writes null for them), so one
// found in a value is read as no number at all.
std::optional<double> FiniteNumber(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<double> NumberMember(const Json& object, const char* key) {
  const Json* value = Member(object, key);
  return value == nullptr ? std::nullopt : FiniteNumber(*value);
}

int32_t Dimension(const Json& object, const char* key) {
  // Clamped before the cast, because converting a double outside int32_t's range is undefined.
  // 812.7 gives 812, -5 gives 0, and a missing or non-numeric member gives 0.
  return static_cast<int32_t>(std::clamp(NumberMember(object, key).value_or(0.0), 0.0, 100000.0));
}

void DecodeHello(const Json& message, Hello& hello) {
  hello.session = StringMember(message, "session");
  hello.width = Dimension(message, "width");
  hello.height = Dimension(message, "height");
  double time = NumberMember(message, "time").value_or(0.0);
  // A time outside the range leaves the field as it was, where the offset below is clamped
  // instead.
  if (time > 0 && time <= kMaxBrowserTime) hello.time = time;
  hello.timezoneOffset = std::clamp(NumberMember(message, "timezoneOffset").value_or(0.0), -1440.0, 1440.0);
  if (const Json* language = Member(message, "language"); language != nullptr && language->is_string()) {
    hello.language = language->get<std::string>().substr(0, 35);
  }
  const Json* resume = Member(message, "resume");
  // Only a literal true counts; 1 or "true" reads as false.
  hello.resume = resume != nullptr && resume->is_boolean() && resume->get<bool>();
}

// A message's number: a whole number from 1 to 2^53 (what a script counts
// exactly); 0 for none or any other value.
int64_t Sequence(const Json& message) {
  const Json* seq = Member(message, "seq");
  if (seq == nullptr) return 0;
  constexpr int64_t kMax = int64_t(1) << 53;
  // The parser stores whole numbers from 0 up as unsigned, so parsed sequence numbers take this
  // branch. 5.0 is stored as a float and gives 0.
  if (seq->is_number_unsigned()) {
    uint64_t value = seq->get<uint64_t>();
    return value >= 1 && value <= static_cast<uint64_t>(kMax) ? static_cast<int64_t>(value) : 0;
  }
  if (seq->is_number_integer()) {
    int64_t value = seq->get<int64_t>();
    return value >= 1 && value <= kMax ? value : 0;
  }
  return 0;
}

// A list that is too long or not an array is refused whole; within a good list a malformed change
// is refused alone and the others are kept, in their order.
void DecodeChanges(Json& message, BrowserMessage& decoded, const MessageLimits& limits) {
  auto it = message.find("changes");
  if (it == message.end()) return;
  if (!it->is_array() || it->size() > limits.changes) {
    decoded.refused.push_back({"changes", ""});
    return;
  }
  for (Json& change : *it) {
    const Json* id = change.is_object() ? Member(change, "id") : nullptr;
    auto values = change.is_object() ? change.find("values") : change.end();
    if (id == nullptr || !id->is_string() || values == change.end() || !values->is_object()) {
      decoded.refused.push_back({"change", ""});
      continue;
    }
    // The values are moved out of the message, which must not be read for them afterwards.
    decoded.changes.push_back(Change{id->get<std::string>(), std::move(*values)});
  }
}

void DecodeEvent(Json& message, BrowserMessage& decoded, const MessageLimits& limits) {
  auto it = message.find("event");
  // No event, or null, is not an error: the message then brings only its changes.
  if (it == message.end() || it->is_null()) return;
  Json& event = *it;
  const Json* id = event.is_object() ? Member(event, "id") : nullptr;
  const Json* name = event.is_object() ? Member(event, "name") : nullptr;
  if (id == nullptr || !id->is_string() || name == nullptr || !name->is_string()) {
    decoded.refused.push_back({"event", ""});
    return;
  }
  BrowserEvent result{id->get<std::string>(), name->get<std::string>()};
  if (auto args = event.find("args"); args != event.end()) {
    if (!args->is_array() || args->size() > limits.eventArguments) {
      // Bad arguments drop the whole event, so that no handler runs with part of them. Changes
      // decoded before it stay.
      decoded.refused.push_back({"arguments of", result.id});
      return;
    }
    result.args = std::move(*args);
  }
  decoded.event = std::move(result);
}

}  // namespace

EventArguments::EventArguments() : args_(&NoArguments()) {}

// Keeps a pointer, not a copy: the array must outlive this object, so never pass a temporary.
// Anything but an array reads as no arguments.
EventArguments::EventArguments(const Json& array) : args_(array.is_array() ? &array : &NoArguments()) {}

// An index past the end reads as null, so the typed readers need no bounds check; the library's
// own const indexing is undefined there.
const Json& EventArguments::At(size_t index) const {
  static const Json none;
  return index < args_->size() ? (*args_)[index] : none;
}

AnyValue EventArguments::Any(size_t index) const {
  const Json& value = At(index);
  switch (value.type()) {
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
      const uint64_t u = value.get<uint64_t>();
      // Above INT64_MAX the number becomes a double and may lose its last digits; wrapping would
      // have made it negative.
      if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
      return static_cast<double>(u);
    }
    case Json::value_t::number_float:
      // As JSON.stringify writes them: NaN and the infinities are null.
      if (!std::isfinite(value.get<double>())) return std::monostate();
      return value.get<double>();
    case Json::value_t::null:
    case Json::value_t::discarded:
      return std::monostate();
    default:
      // Arrays and objects are handed over as their JSON text.
      return DumpJson(value);
  }
}

std::optional<std::string> EventArguments::Text(size_t index) const { return TextValue(At(index)); }

// Goes by how the number is stored: 3 is whole, 3.0 is not. A number above INT64_MAX is whole here
// although Integer gives nullopt for it.
bool EventArguments::IsWholeNumber(size_t index) const { return At(index).is_number_integer(); }

std::optional<int64_t> EventArguments::Integer(size_t index) const {
  const Json& value = At(index);
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<int64_t>();
}

// A number out of range is refused here, while Number clamps it.
std::optional<int64_t> EventArguments::Integer(size_t index, int64_t low, int64_t high) const {
  std::optional<int64_t> value = Integer(index);
  if (!value || *value < low || *value > high) return std::nullopt;
  return value;
}

std::optional<double> EventArguments::Number(size_t index, double low, double high,
                                             std::optional<double> absent) const {
  // Three outcomes, shown for 0 to 10: a missing argument gives absent, "12" gives nullopt, and 12
  // gives 10. low must not exceed high.
  if (index >= Count()) return absent;
  std::optional<double> value = FiniteNumber(At(index));
  if (!value) return std::nullopt;
  return std::clamp(*value, low, high);
}

// A missing argument gives the default details and one that is no object gives nullopt. Inside an
// object, bad members fall back singly: the button to 0, a flag to false.
std::optional<MouseDetails> EventArguments::Mouse(size_t index) const {
  MouseDetails details;
  if (index >= Count()) return details;
  const Json& mouse = At(index);
  if (!mouse.is_object()) return std::nullopt;
  auto flag = [&](const char* key) {
    const Json* value = Member(mouse, key);
    return value != nullptr && value->is_boolean() && value->get<bool>();
  };
  details.button = static_cast<int32_t>(std::clamp(NumberMember(mouse, "button").value_or(0.0), 0.0, 16.0));
  details.shift = flag("shift");
  details.control = flag("control");
  details.alt = flag("alt");
  details.meta = flag("meta");
  return details;
}

std::optional<RowWindowRequest> DecodeRowWindowRequest(const EventArguments& args) {
  std::optional<int64_t> first = args.Integer(0, 0, kMaxRowIndex);
  std::optional<int64_t> count = args.Integer(1, 1, kMaxRowIndex);
  // Exactly two arguments: [0, 50] passes, while [0, 0] fails on its count and [0, 50, 1] on the
  // extra argument.
  if (args.Count() != 2 || !first || !count) return std::nullopt;
  return RowWindowRequest{*first, *count};
}

// Works on the raw text, so an oversized message is turned away before any Json is built.
// {"a":[1,2]} counts 3 elements (two brackets, one comma) at depth 2. Whether the text is valid
// JSON is left to the parser.
bool WithinMessageLimits(std::string_view text, const MessageLimits& limits) {
  if (text.size() > limits.bytes) return false;
  // Outside strings, each item or member but the first of its container
  // follows a comma, and each container opens with a bracket: counting both
  // counts the values (members as one) to within one per container.
  size_t depth = 0;
  size_t elements = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and commas or brackets
      // after it are not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > limits.depth) return false;
        [[fallthrough]];
      case ',':
        if (++elements > limits.elements) return false;
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take depth below 0, where it would wrap to a huge
        // number. The parser rejects such text later.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// Gives nullopt only for text over the limits, malformed JSON or a value that is no object. An
// unknown type still comes back, with typeName set and type at its default, for the caller to
// judge.
std::optional<BrowserMessage> DecodeBrowserMessage(std::string_view text, const MessageLimits& limits) {
  if (!WithinMessageLimits(text, limits)) return std::nullopt;
  std::optional<Json> parsed = ParseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Not const, because the decoders move changes and arguments out of it.
  Json& message = *parsed;
  BrowserMessage decoded;
  decoded.typeName = StringMember(message, "type");
  decoded.token = StringMember(message, "token");
  if (decoded.typeName == "hello") {
    decoded.type = BrowserMessage::Type::Hello;
    DecodeHello(message, decoded.hello);
  } else if (decoded.typeName == "ping") {
    decoded.type = BrowserMessage::Type::Ping;
  } else if (decoded.typeName == "resize") {
    decoded.type = BrowserMessage::Type::Resize;
    // A resize may bring changes as an event does, and is numbered the same way; hello and ping
    // carry neither.
    DecodeChanges(message, decoded, limits);
    decoded.width = Dimension(message, "width");
    decoded.height = Dimension(message, "height");
    decoded.seq = Sequence(message);
  } else if (decoded.typeName == "event") {
    decoded.type = BrowserMessage::Type::Event;
    DecodeChanges(message, decoded, limits);
    DecodeEvent(message, decoded, limits);
    decoded.seq = Sequence(message);
  }
  return decoded;
}

}  // namespace kzq::web
