// The trusted proxies' list, and the browser a request's forwarding fields
// name: believed from a trusted peer only, the right-most address that is
// not itself trusted.
#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>

#include "Web/CommandLine.h"
#include "Web/TrustedProxies.h"

namespace kzq::web {
namespace {

// Parses a list that the calling test needs to be readable. A refusal is recorded as a failure
// with the list and the reason, and a default list is returned instead, so the test runs on and
// its later checks may fail as well. ASSERT_TRUE could not stand here: it leaves the function
// without a value, and this one has to return one.
TrustedProxies Trusted(const char* text) {
  std::string error;
  auto parsed = TrustedProxies::Parse(text, &error);
  EXPECT_TRUE(parsed) << text << ": " << error;
  return parsed.value_or(TrustedProxies());
}

TEST(TrustedProxiesTest, ListsThatCannotBeReadAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;  // nullptr: read
  };
  // The upper limit for the bits follows the family of the address: 33 is refused for IPv4 with "0
  // to 32", while 104 is fine for an address written as IPv6. "/-1" is a number and fails on its
  // range; "/" and "/x" hold no number and fail with the other message.
  const Case cases[] = {
      {"127.0.0.1", nullptr},
      {" 127.0.0.1 , ::1 ", nullptr},
      {"10.0.0.0/8,2001:db8::/32", nullptr},
      {"[::1]", nullptr},
      {"::ffff:10.0.0.0/104", nullptr},
      {"0.0.0.0/0", nullptr},
      {"", nullptr},
      {"localhost", "\"localhost\" is not an IPv4 or IPv6 address"},
      {"127.0.0.1,10.0.0.300", "\"10.0.0.300\" is not an IPv4 or IPv6 address"},
      {"10.0.0.0/33", "\"10.0.0.0/33\" has a number of bits out of range (0 to 32)"},
      {"::/129", "\"::/129\" has a number of bits out of range (0 to 128)"},
      {"10.0.0.0/", "\"10.0.0.0/\" is not an address with a number of bits after \"/\""},
      {"10.0.0.0/x", "\"10.0.0.0/x\" is not an address with a number of bits after \"/\""},
      {"10.0.0.0/-1", "\"10.0.0.0/-1\" has a number of bits out of range (0 to 32)"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto parsed = TrustedProxies::Parse(c.text, &error);
    // A value and a reason exclude each other: the parse must succeed exactly where the row gives
    // no reason.
    EXPECT_EQ(parsed.has_value(), c.reason == nullptr) << c.text;
    if (c.reason != nullptr) {
      EXPECT_EQ(error, c.reason) << c.text;
    }
  }
}

TEST(TrustedProxiesTest, AnAddressIsTrustedWithinItsNetworksOnly) {
  const TrustedProxies trusted = Trusted("10.0.0.0/8, ::1, 2001:db8::/32, 192.0.2.5, ::ffff:198.51.100.0/120");
  struct Case {
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.1.2.3", true},          {"10.255.255.255", true},  {"11.0.0.1", false},
      {"9.255.255.255", false},    {"::ffff:10.9.9.9", true},  // IPv4-mapped: its IPv4 address
      {"::1", true},               {"::2", false},             {"2001:db8:1::5", true},
      {"2001:db9::", false},       {"192.0.2.5", true},        {"192.0.2.6", false},
      {"198.51.100.77", true},     {"198.51.101.1", false},    {"garbage", false},
      {"", false},                 {"10.1.2.3:8080", true},    {"[::1]:80", true},
  };
  for (const Case& c : cases) EXPECT_EQ(trusted.Contains(c.address), c.inside) << c.address;
  // A default list trusts nobody, not even the loopback address.
  EXPECT_FALSE(TrustedProxies().Contains("127.0.0.1"));
  // Every IPv4 address is not every address.
  EXPECT_TRUE(Trusted("0.0.0.0/0").Contains("203.0.113.1"));
  EXPECT_FALSE(Trusted("0.0.0.0/0").Contains("2001:db8::1"));
  // The bits past the prefix do not matter.
  EXPECT_TRUE(Trusted("10.1.2.3/8").Contains("10.200.0.1"));
}

TEST(TrustedProxiesTest, TheClientIsTheRightMostAddressThatIsNotTrusted) {
  const TrustedProxies trusted = Trusted("127.0.0.1,10.0.0.0/8");
  struct Case {
    const char* name;
    std::string peer;
    bool tls;
    // Pairs in a vector rather than a map, since a field may occur twice and the order of its
    // occurrences decides which address is right-most.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string address;
    bool secure;
    std::string host;
  };
  const Case cases[] = {
      {"a peer not trusted", "192.0.2.1", false,
       {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "https"}, {"X-Forwarded-Host", "console.example"},
        {"Forwarded", "for=198.51.100.1;proto=https;host=evil.example"}},
       "192.0.2.1", false, ""},
      {"a trusted peer without fields", "127.0.0.1", false, {}, "127.0.0.1", false, ""},
      {"a TLS peer keeps its scheme", "127.0.0.1", true, {}, "127.0.0.1", true, ""},
      {"one address", "127.0.0.1", false, {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9", false, ""},
      {"what the client wrote before it", "127.0.0.1", false, {{"X-Forwarded-For", "1.1.1.1, 203.0.113.9"}},
       "203.0.113.9", false, ""},
      {"a trusted inner proxy", "127.0.0.1", false, {{"X-Forwarded-For", "6.6.6.6,203.0.113.9 , 10.0.0.5"}},
       "203.0.113.9", false, ""},
      {"several fields in order", "127.0.0.1", false,
       {{"X-Forwarded-For", "1.1.1.1"}, {"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9", false, ""},
      {"all of them trusted", "127.0.0.1", false, {{"X-Forwarded-For", "10.0.0.7, 10.0.0.5"}}, "10.0.0.7", false, ""},
      {"no address", "127.0.0.1", false, {{"X-Forwarded-For", "unknown"}}, "127.0.0.1", false, ""},
      {"an empty field", "127.0.0.1", false, {{"X-Forwarded-For", ""}}, "127.0.0.1", false, ""},
      {"an address with its port", "127.0.0.1", false, {{"X-Forwarded-For", "203.0.113.9:4711"}}, "203.0.113.9",
       false, ""},
      {"IPv6 with its port", "127.0.0.1", false, {{"X-Forwarded-For", "[2001:DB8::1]:80"}}, "2001:db8::1", false, ""},
      {"IPv4-mapped", "127.0.0.1", false, {{"X-Forwarded-For", "::ffff:203.0.113.9"}}, "203.0.113.9", false, ""},
      {"a mapped peer", "::ffff:127.0.0.1", false, {{"X-Forwarded-For", "203.0.113.9"}}, "203.0.113.9", false, ""},
      {"scheme and host", "127.0.0.1", false,
       {{"X-Forwarded-For", "203.0.113.9"}, {"X-Forwarded-Proto", "HTTPS"}, {"X-Forwarded-Host", "console.example:8443"}},
       "203.0.113.9", true, "console.example:8443"},
      {"http behind a TLS hop", "127.0.0.1", true, {{"X-Forwarded-Proto", "http"}}, "127.0.0.1", false, ""},
      {"the right-most scheme and host", "127.0.0.1", false,
       {{"X-Forwarded-Proto", "http, https"}, {"X-Forwarded-Host", "evil.example, console.example"}}, "127.0.0.1", true,
       "console.example"},
      {"a scheme and hosts that are none", "127.0.0.1", true,
       {{"X-Forwarded-Proto", "gopher"}, {"X-Forwarded-Host", "a b"}}, "127.0.0.1", true, ""},
      {"a host with a path", "127.0.0.1", false, {{"X-Forwarded-Host", "evil.example/x"}}, "127.0.0.1", false, ""},
      {"Forwarded", "127.0.0.1", false, {{"Forwarded", "for=192.0.2.60;proto=https;host=console.example"}},
       "192.0.2.60", true, "console.example"},
      {"Forwarded, IPv6 quoted with its port", "127.0.0.1", false,
       {{"Forwarded", "For=\"[2001:db8:cafe::17]:4711\""}}, "2001:db8:cafe::17", false, ""},
      {"Forwarded, what the client wrote before it", "127.0.0.1", false,
       {{"Forwarded", "for=1.1.1.1;proto=http, for=192.0.2.60;proto=https"}}, "192.0.2.60", true, ""},
      {"Forwarded, the client's element past a trusted hop", "127.0.0.1", false,
       {{"Forwarded", "for=192.0.2.60;proto=https;host=\"console.example\", for=10.0.0.5;proto=http;host=inner"}},
       "192.0.2.60", true, "console.example"},
      {"Forwarded, unknown", "127.0.0.1", false, {{"Forwarded", "for=unknown;proto=https"}}, "127.0.0.1", true, ""},
      {"Forwarded, obfuscated", "127.0.0.1", false, {{"Forwarded", "for=_hidden, for=10.0.0.5"}}, "127.0.0.1", false,
       ""},
      {"X-Forwarded-For before Forwarded", "127.0.0.1", false,
       {{"X-Forwarded-For", "203.0.113.9"}, {"Forwarded", "for=1.1.1.1;proto=https"}}, "203.0.113.9", true, ""},
  };
  for (const Case& c : cases) {
    boost::beast::http::fields head;
    // Insert adds a further field under a name already present, where set would replace it; the
    // row with two X-Forwarded-For fields depends on this.
    for (const auto& [name, value] : c.fields) head.insert(name, value);
    // The view starts from the peer and its own TLS state, and the fields change it only if the
    // peer is in the list.
    ClientView view = ViewOfClient(c.peer, c.tls, head, trusted);
    EXPECT_EQ(view.address, c.address) << c.name;
    EXPECT_EQ(view.secure, c.secure) << c.name;
    EXPECT_EQ(view.host, c.host) << c.name;
  }
}

TEST(TrustedProxiesTest, TheCommandLineNamesThem) {
  WebArguments none = WebArguments::Parse({"--port=1"});
  EXPECT_FALSE(none.trustedProxies);
  // The option is written in mixed case here and in lower case further down, and both are
  // recognised.
  WebArguments given = WebArguments::Parse({"--TrustedProxy=127.0.0.1,::1"});
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(given.trustedProxies);
  EXPECT_TRUE(given.trustedProxies->Contains("::1"));
  EXPECT_FALSE(given.trustedProxies->Contains("127.0.0.2"));
  EXPECT_TRUE(given.errors.empty());
  // A list that cannot be read leaves the option unset instead of keeping a part of it, and the
  // failure goes to the errors.
  WebArguments bad = WebArguments::Parse({"--trustedproxy=proxy.example"});
  EXPECT_FALSE(bad.trustedProxies);
  ASSERT_EQ(bad.errors.size(), 1u);
  // The message is built from three parts: the argument as typed, the reason in the words of the
  // list's parser, and a hint on the accepted form. A change to the parser's wording therefore
  // breaks this test as well as the first one.
  EXPECT_EQ(bad.errors[0],
            "\"--trustedproxy=proxy.example\": \"proxy.example\" is not an IPv4 or IPv6 address; a trusted proxy is an "
            "IPv4 or IPv6 address, or a network as ADDRESS/BITS, several parted by commas");
}

}  // namespace
}  // namespace kzq::web
