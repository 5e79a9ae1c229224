// Cookies of a session: the values the browser sent, changed by Set and
// Remove, and the Set-Cookie lines that carry the changes to the browser.
// The framework sets every cookie HttpOnly and SameSite=Lax (or Strict when
// asked), and Secure when the session came over TLS. Values are percent-encoded where a byte is not
// a cookie octet (and '%' itself), and decoded when read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kzq {

using CookieTime = std::chrono::system_clock::time_point;

namespace web {

std::vector<std::pair<std::string, std::string>> ParseCookieHeader(std::string_view header);
bool IsCookieName(std::string_view name);
std::string EncodeCookieValue(std::string_view value);
std::string DecodeCookieValue(std::string_view value);
// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string HttpDate(CookieTime time);

// Strict: the browser sends the cookie only with requests its own pages make,
// never with one that another site starts (a link followed, a form posted).
enum class SameSite { Lax, Strict };

struct CookieAttributes {
  std::optional<CookieTime> expires;  // none: a cookie for the browser's session
  std::string domain;
  std::string path = "/";
  bool secure = false;
  SameSite sameSite = SameSite::Lax;
};
std::string SetCookieLine(std::string_view name, std::string_view value, const CookieAttributes& attributes);

}  // namespace web

class WebCookies {
 public:
  // The request's Cookie header (replaces what was known).
  void Load(std::string_view cookieHeader);
  void SetSecure(bool secure) { secure_ = secure; }

  // The cookie's value as the browser will have it; empty when absent.
  std::string Value(std::string_view name) const;
  int Count() const { return static_cast<int>(values_.size()); }
  std::string Name(int index) const;

  // False (and nothing sent) for a name that is not a cookie token.
  bool Set(std::string_view name, std::string_view value, std::optional<CookieTime> expires = std::nullopt,
           std::string_view domain = {}, std::string_view path = "/", web::SameSite sameSite = web::SameSite::Lax);
  // Empty value with an expiry in the past.
  bool Remove(std::string_view name, std::string_view domain = {}, std::string_view path = "/");

  bool HasPending() const { return !pending_.empty(); }
  // The Set-Cookie lines not yet sent, in order; the list is emptied.
  std::vector<std::string> TakePending();

 private:
  void Store(std::string_view name, std::string_view value, bool present);
  std::vector<std::pair<std::string, std::string>> values_;
  std::vector<std::string> pending_;
  bool secure_ = false;
};

}  // namespace kzq
