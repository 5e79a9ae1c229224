/*
 * Reads the cookies a browser sends and writes the header lines that set or remove them.
 * WebCookies keeps two things: the values as the application sees them, filled by Load, and the
 * lines waiting to be sent. Set changes both together, so a value can be read back before the
 * browser has answered; TakePending then hands the waiting lines over. Values are percent-encoded
 * on the way out and decoded on the way in, so text that a cookie can't carry survives the round
 * trip.
 */
#include "Cookies.h"

#include <ctime>

#include "Web/AsciiText.h"

namespace kzq {

namespace web {

namespace {

bool IsCookieOctet(unsigned char c) {
  // The gaps between the ranges leave out the double quote, comma, semicolon and backslash;
  // blanks, control characters and bytes above 0x7E fall outside too.
  return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) || (c >= 0x3C && c <= 0x5B) ||
         (c >= 0x5D && c <= 0x7E);
}

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  static const std::string_view separators = "()<>@,;:\\\"/[]?={}";
  return separators.find(static_cast<char>(c)) == std::string_view::npos;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Attribute values go into the header as they are: only token-like text.
bool IsAttributeValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c <= 0x20 || c >= 0x7F || c == ';' || c == ',') return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header) {
  std::vector<std::pair<std::string, std::string>> result;
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = TrimASCII(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
    size_t equals = pair.find('=');
    // A piece without an equals sign is dropped and the rest still read: "a=1; junk; b=2" gives a
    // and b. Repeated names are kept in the order sent.
    if (equals == std::string_view::npos) continue;
    std::string_view name = TrimASCII(pair.substr(0, equals));
    std::string_view value = TrimASCII(pair.substr(equals + 1));
    // The quotes come off before decoding, so an encoded quote (%22) at either end stays part of
    // the value.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!IsCookieName(name)) continue;
    result.emplace_back(std::string(name), DecodeCookieValue(value));
  }
  return result;
}

bool IsCookieName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::string EncodeCookieValue(std::string_view value) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    // The percent sign is allowed in a cookie but is encoded as well, otherwise decoding would
    // take a literal "%41" for "A". For example, "50%;" becomes "50%25%3B".
    if (IsCookieOctet(c) && c != '%') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string DecodeCookieValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A percent sign without two hexadecimal digits after it is kept as it stands, so "100%" stays
    // "100%", while "%3B" gives 3 * 16 + 11 = 59, the semicolon.
    if (value[i] == '%' && i + 2 < value.size()) {
      int high = HexValue(value[i + 1]);
      int low = HexValue(value[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(value[i]);
  }
  return out;
}

std::string HttpDate(CookieTime time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&t, &parts);
  // Fixed tables keep the names English in any locale, which strftime would not. Time 0 gives
  // "Thu, 01 Jan 1970 00:00:00 GMT".
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday], parts.tm_mday,
                months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

// The name is written unchecked, so the caller must have passed it through IsCookieName, as Set
// does. An empty path or domain, or one that IsAttributeValue refuses, is left out of the line.
std::string SetCookieLine(std::string_view name, std::string_view value, const CookieAttributes& attributes) {
  std::string line(name);
  line += '=';
  line += EncodeCookieValue(value);
  if (!attributes.path.empty() && IsAttributeValue(attributes.path)) line += "; Path=" + attributes.path;
  if (!attributes.domain.empty() && IsAttributeValue(attributes.domain)) line += "; Domain=" + attributes.domain;
  if (attributes.expires) {
    line += "; Expires=" + HttpDate(*attributes.expires);
    // Max-Age counts from the moment of receipt, so it doesn't depend on the browser's clock being
    // right. A time already past gives 0, which makes the browser drop the cookie.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*attributes.expires -
                                                                    std::chrono::system_clock::now())
                       .count();
    line += "; Max-Age=" + std::to_string(seconds > 0 ? seconds : 0);
  }
  line += attributes.sameSite == SameSite::Strict ? "; HttpOnly; SameSite=Strict" : "; HttpOnly; SameSite=Lax";
  if (attributes.secure) line += "; Secure";
  return line;
}

}  // namespace web

// Replaces the values held so far; the lines waiting to be sent stay.
void WebCookies::Load(std::string_view cookieHeader) { values_ = web::ParseCookieHeader(cookieHeader); }

// Names are compared with their letter case, and the first of repeated names is returned. An
// absent cookie and an empty one both give an empty string.
std::string WebCookies::Value(std::string_view name) const {
  for (const auto& [n, v] : values_) {
    if (n == name) return v;
  }
  return {};
}

std::string WebCookies::Name(int index) const {
  if (index < 0 || index >= Count()) return {};
  return values_[static_cast<size_t>(index)].first;
}

void WebCookies::Store(std::string_view name, std::string_view value, bool present) {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (it->first == name) {
      if (present) it->second = std::string(value);
      else values_.erase(it);
      // Erasing invalidates the iterator, so the loop must end here.
      return;
    }
  }
  if (present) values_.emplace_back(std::string(name), std::string(value));
}

bool WebCookies::Set(std::string_view name, std::string_view value, std::optional<CookieTime> expires,
                     std::string_view domain, std::string_view path, web::SameSite sameSite) {
  // A refused name changes neither the values nor the waiting lines.
  if (!web::IsCookieName(name)) return false;
  web::CookieAttributes attributes;
  attributes.expires = expires;
  attributes.domain = std::string(domain);
  attributes.path = path.empty() ? std::string("/") : std::string(path);
  attributes.secure = secure_;
  attributes.sameSite = sameSite;
  pending_.push_back(web::SetCookieLine(name, value, attributes));
  // A time at or before now means removal, so the value is taken out here too. Without an expiry
  // the cookie counts as present.
  bool expired = expires && *expires <= std::chrono::system_clock::now();
  Store(name, value, !expired);
  return true;
}

bool WebCookies::Remove(std::string_view name, std::string_view domain, std::string_view path) {
  // Time 0 makes Set write Max-Age=0 and erase the value. A browser matches cookies by name,
  // domain and path, so both must be those the cookie was set with; an empty path means "/" in
  // either call.
  return Set(name, "", std::chrono::system_clock::from_time_t(0), domain, path);
}

std::vector<std::string> WebCookies::TakePending() {
  std::vector<std::string> out;
  // The swap empties the waiting list, so each line is handed out once.
  out.swap(pending_);
  return out;
}

}  // namespace kzq
