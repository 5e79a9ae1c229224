// The reverse proxies a server believes, and what a request that came
// through them says of the browser behind them.
//
// A server behind a proxy sees the proxy as the peer of every connection.
// The proxies named as trusted ("--trustedproxy=127.0.0.1,10.0.0.0/8,::1")
// tell the browser's address in X-Forwarded-For (or Forwarded, RFC 7239),
// and the scheme and host the browser used in X-Forwarded-Proto and
// X-Forwarded-Host (or Forwarded's proto= and host=). Of a list of
// addresses (each proxy appends the peer it heard from), the client is the
// right-most address that is not itself a trusted proxy: what lies left of
// it was written by a party that is not trusted. Where a request carries
// both kinds, the X-Forwarded- fields are read (a proxy that sends
// Forwarded in their place must not pass a browser's X-Forwarded-For on).
// A request from any other peer is taken as it came: these fields change
// nothing.
#pragma once

#include <array>
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kzq::web {

class TrustedProxies {
 public:
  // A list of "ADDRESS[/BITS]" parted by commas (blanks around each are
  // allowed; an IPv6 address may stand in brackets). Nothing when the text
  // cannot be read, with the reason in error.
  static std::optional<TrustedProxies> Parse(std::string_view text, std::string* error);

  bool Empty() const { return networks_.empty(); }
  // Whether an address (as text; an IPv4-mapped IPv6 address counts as its
  // IPv4 address) lies in one of the networks.
  bool Contains(std::string_view address) const;

 private:
  struct Network {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as IPv4-mapped IPv6
    int bits = 0;
  };
  std::vector<Network> networks_;
};

// What a request says of its browser: its address, whether it used HTTPS,
// and the host (with its port, as in Host) it asked for, empty when the
// request's Host is that.
struct ClientView {
  std::string address;
  bool secure = false;
  std::string host;
};

// The browser behind a request that came from `peer` on a connection that
// is TLS (`secure`) or not.
ClientView ViewOfClient(const std::string& peer, bool secure, const boost::beast::http::fields& head,
                        const TrustedProxies& trusted);

// An address as the server writes it: IPv4 dotted, IPv6 in its shortest
// form, an IPv4-mapped address as its IPv4 address; a port after it (and
// the brackets of "[v6]:port") left off. Empty when the text is no address.
std::string CanonicalAddress(std::string_view text);

}  // namespace kzq::web
