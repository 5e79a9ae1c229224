// Cookies: reading the browser's header, encoding values, the Set-Cookie
// lines with expiry, removal and the framework's flags.
#include <gtest/gtest.h>

#include "Web/Cookies.h"

namespace kzq {
namespace {

using std::chrono::system_clock;

// Exercises cookies from the request header to the response lines. The free functions parse a
// header, encode and decode values, and build Set-Cookie lines. WebCookies keeps the state between
// them: Load fills it from a header, Set and Remove change what Value returns at once and queue a
// line, and TakePending hands over the queued lines and empties the queue.
TEST(CookiesTest, ParsesTheCookieHeader) {
  // Blanks around names and values and the quotes around a value are dropped. The parts with a
  // space in the name, with no name and with no "=" are skipped, which leaves four; "%zz" is no
  // valid escape and stays as it is.
  auto cookies = web::ParseCookieHeader(" a=1; b = two ;c=\"quoted\"; bad name=x; =novalue; flag; d=%41%42%zz");
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(cookies[0], std::make_pair(std::string("a"), std::string("1")));
  EXPECT_EQ(cookies[1], std::make_pair(std::string("b"), std::string("two")));
  EXPECT_EQ(cookies[2], std::make_pair(std::string("c"), std::string("quoted")));
  EXPECT_EQ(cookies[3], std::make_pair(std::string("d"), std::string("AB%zz")));
}

TEST(CookiesTest, ValuesSurviveEncodingAndDecoding) {
  const std::string values[] = {"plain", "with space", "semi;colon", "comma,quote\"back\\slash", "100%",
                                "Grüße ✔", std::string("nul\0byte", 8), ""};
  for (const std::string& v : values) {
    std::string encoded = web::EncodeCookieValue(v);
    for (unsigned char c : encoded) {
      // A raw ";" would end the value in the header, so an encoded value must consist of visible
      // ASCII without separators, quotes or backslashes.
      EXPECT_TRUE(c > 0x20 && c < 0x7F && c != ';' && c != ',' && c != '"' && c != '\\' && c != ' ') << encoded;
    }
    EXPECT_EQ(web::DecodeCookieValue(encoded), v);
  }
  EXPECT_EQ(web::EncodeCookieValue("a b"), "a%20b");
}

TEST(CookiesTest, SetCookieLines) {
  web::CookieAttributes session;
  EXPECT_EQ(web::SetCookieLine("Login", "anna", session), "Login=anna; Path=/; HttpOnly; SameSite=Lax");

  web::CookieAttributes secure;
  secure.secure = true;
  secure.domain = "example.org";
  EXPECT_EQ(web::SetCookieLine("k", "v", secure), "k=v; Path=/; Domain=example.org; HttpOnly; SameSite=Lax; Secure");
  secure.sameSite = web::SameSite::Strict;
  EXPECT_EQ(web::SetCookieLine("k", "v", secure), "k=v; Path=/; Domain=example.org; HttpOnly; SameSite=Strict; Secure");

  web::CookieAttributes expiring;
  expiring.expires = system_clock::from_time_t(1893456000);  // 2030-01-01 00:00:00 UTC
  std::string line = web::SetCookieLine("AutoLogin", "t", expiring);
  EXPECT_NE(line.find("; Expires=Tue, 01 Jan 2030 00:00:00 GMT"), std::string::npos) << line;
  EXPECT_NE(line.find("; Max-Age="), std::string::npos);
  // An age of 0 tells the browser to delete the cookie. The real age depends on the current time,
  // so no exact number is compared.
  EXPECT_EQ(line.find("; Max-Age=0;"), std::string::npos);

  web::CookieAttributes bad;
  bad.path = "/a; Secure=no";
  // The ";" in the path would start an attribute of its own, so Path is left out entirely instead
  // of falling back to "/".
  EXPECT_EQ(web::SetCookieLine("k", "v", bad), "k=v; HttpOnly; SameSite=Lax");
}

TEST(CookiesTest, HttpDate) {
  EXPECT_EQ(web::HttpDate(system_clock::from_time_t(784111777)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(web::HttpDate(system_clock::from_time_t(0)), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(CookiesTest, SessionCookiesSetAndRemove) {
  WebCookies cookies;
  cookies.Load("Login=anna; AutoLogin=abc");
  EXPECT_EQ(cookies.Value("Login"), "anna");
  EXPECT_EQ(cookies.Value("login"), "");  // names are exact
  EXPECT_EQ(cookies.Value("Missing"), "");
  EXPECT_FALSE(cookies.HasPending());

  auto inAYear = system_clock::now() + std::chrono::hours(24 * 365);
  EXPECT_TRUE(cookies.Set("Login", "bob smith", inAYear));
  EXPECT_EQ(cookies.Value("Login"), "bob smith");
  EXPECT_TRUE(cookies.Remove("AutoLogin"));
  EXPECT_EQ(cookies.Value("AutoLogin"), "");
  // A refused name queues nothing, which is why three lines are pending below and not four.
  EXPECT_FALSE(cookies.Set("bad name", "x"));
  // An expiry in the past is accepted but works as a removal: the call succeeds, a line is queued
  // and the value is gone.
  EXPECT_TRUE(cookies.Set("Expired", "x", system_clock::now() - std::chrono::hours(1)));
  EXPECT_EQ(cookies.Value("Expired"), "");

  auto lines = cookies.TakePending();
  ASSERT_EQ(lines.size(), 3u);
  // Compares the start of the line alone, because the expiry date moves with the clock.
  EXPECT_EQ(lines[0].rfind("Login=bob%20smith; Path=/; Expires=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("HttpOnly; SameSite=Lax"), std::string::npos);
  EXPECT_EQ(lines[1], "AutoLogin=; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0; HttpOnly; SameSite=Lax");
  EXPECT_FALSE(cookies.HasPending());

  // Applies to lines made from here on; those taken above had no Secure flag.
  cookies.SetSecure(true);
  cookies.Set("S", "1");
  EXPECT_EQ(cookies.TakePending().at(0), "S=1; Path=/; HttpOnly; SameSite=Lax; Secure");
}

}  // namespace
}  // namespace kzq
