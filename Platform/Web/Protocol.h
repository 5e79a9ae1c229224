// The JSON operation protocol between a session and its browser, and the
// text helpers the framework's pages need.
//
// Server to browser: {"ops": [op, ...]}, applied in order. Each op is an
// object with "op": "reset", "config", "styles", "create" (id, kind, parent,
// props), "set" (id, props), "remove" (id), "show" (id of a page), "dialog"
// (id, open), "msgbox" (text), "script" (code), "focus" (id), "url" (url),
// "cookies" (url), "console" (text), "quit" (text).
//
// Browser to server: objects with "type" and "token": "hello" (session,
// width, height, time, timezoneOffset, language), "ping", "resize" (width,
// height, changes) and "event" (changes, event: {id, name, args}); changes
// are [{id, values: {property: value}}], the values of controls that
// changed before the event.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kzq::web {

using Json = nlohmann::json;

// The longest text a browser may send as a control's value.
inline constexpr size_t kMaxTextValue = 1024 * 1024;
// Most changes and event arguments one message may carry.
inline constexpr size_t kMaxChangesPerMessage = 1000;
inline constexpr size_t kMaxEventArguments = 64;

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

}  // namespace kzq::web
