/*
 * Works out who is on the far end of a request that may have come through proxies: the client's
 * address, whether it used https, and the host it asked for. A list of networks is parsed once
 * into 16-byte prefixes, with IPv4 held in its IPv6-mapped form so that one bitwise comparison
 * serves both families. Forwarding headers are read only when the direct peer lies in one of those
 * networks. Address lists are then walked from the right, past trusted proxies, to the first entry
 * that is not one. Whatever the headers do not settle keeps the value of the connection itself.
 */
#include "Web/TrustedProxies.h"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "Web/AsciiText.h"

namespace kzq::web {

namespace asio = boost::asio;
namespace http = boost::beast::http;

namespace {

std::optional<asio::ip::address> ParseAddress(std::string_view text) {
  boost::system::error_code ec;
  // The error_code overload reports bad text through ec, where the one without it would throw on
  // header text.
  auto address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return address;
}

// An address of a list, with or without its port: "192.0.2.1",
// "192.0.2.1:8080", "2001:db8::1", "[2001:db8::1]", "[2001:db8::1]:8080".
std::optional<asio::ip::address> AddressWithPort(std::string_view text) {
  text = TrimASCII(text);
  if (text.empty()) return std::nullopt;
  if (text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    auto address = ParseAddress(text.substr(1, close - 1));
    if (!address || !address->is_v6()) return std::nullopt;
    return address;
  }
  // The whole text is tried first, so a bare "2001:db8::1" is taken here and its colons are never
  // read as the start of a port.
  if (auto address = ParseAddress(text)) return address;
  // IPv4 with a port: one colon only (an IPv6 address has several).
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  auto address = ParseAddress(text.substr(0, colon));
  if (!address || !address->is_v4()) return std::nullopt;
  return address;
}

std::array<std::uint8_t, 16> Bytes16(const asio::ip::address& address) {
  if (address.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
  return address.to_v6().to_bytes();
}

std::string AddressText(const asio::ip::address& address) {
  // A mapped address is written as plain IPv4, so one client has one spelling whichever way it was
  // given.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// The values of every field of a name, in order, as one comma-parted list.
std::string Joined(const http::fields& head, std::string_view name) {
  std::string joined;
  bool any = false;
  for (auto [it, end] = head.equal_range(boost::beast::string_view(name.data(), name.size())); it != end; ++it) {
    // The flag, not joined.empty(), decides on the comma, so a first field with an empty value
    // still counts as an element of its own.
    if (any) joined += ',';
    joined.append(it->value().data(), it->value().size());
    any = true;
  }
  return joined;
}

bool HasField(const http::fields& head, std::string_view name) {
  return head.find(boost::beast::string_view(name.data(), name.size())) != head.end();
}

// The elements of a comma-parted list, commas in quoted strings kept.
std::vector<std::string_view> ListElements(std::string_view list) {
  std::vector<std::string_view> elements;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i < list.size(); ++i) {
    char c = list[i];
    if (quoted) {
      // An escaped character is stepped over, so \" does not end the quoted string.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      elements.push_back(TrimASCII(list.substr(start, i - start)));
      start = i + 1;
    }
  }
  elements.push_back(TrimASCII(list.substr(start)));
  return elements;
}

// The right-most element of a comma-parted list that is not empty.
std::string_view LastElement(std::string_view list) {
  std::vector<std::string_view> elements = ListElements(list);
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
    if (!it->empty()) return *it;
  }
  return {};
}

// One element of Forwarded: its for=, proto= and host= (unquoted).
struct ForwardedElement {
  std::string forValue, proto, host;
};

// Walks the pairs parted by semicolons. Key names match in any letter case, unknown keys are
// dropped, and a repeated key keeps its last value.
ForwardedElement ParseForwardedElement(std::string_view element) {
  ForwardedElement result;
  size_t i = 0;
  while (i < element.size()) {
    size_t equals = element.find('=', i);
    size_t semicolon = element.find(';', i);
    if (equals == std::string_view::npos || (semicolon != std::string_view::npos && semicolon < equals)) {
      if (semicolon == std::string_view::npos) break;
      i = semicolon + 1;
      continue;
    }
    std::string key = LowerASCII(TrimASCII(element.substr(i, equals - i)));
    size_t at = equals + 1;
    while (at < element.size() && (element[at] == ' ' || element[at] == '\t')) ++at;
    std::string value;
    // A quoted value is read character by character, so a semicolon inside it does not end it, and
    // a backslash gives way to the character it escapes.
    if (at < element.size() && element[at] == '"') {
      for (++at; at < element.size() && element[at] != '"'; ++at) {
        if (element[at] == '\\' && at + 1 < element.size()) ++at;
        value += element[at];
      }
      at = element.find(';', at);
    } else {
      size_t end = element.find(';', at);
      value = std::string(TrimASCII(element.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
      at = end;
    }
    if (key == "for") result.forValue = value;
    else if (key == "proto") result.proto = value;
    else if (key == "host") result.host = value;
    if (at == std::string_view::npos) break;
    i = at + 1;
  }
  return result;
}

// A host as Host carries it: a name or an address, a port after it; no
// blanks, no control characters, nothing a URL would part it at.
bool PlausibleHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  for (char c : host) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == ',' || c == '"') {
      return false;
    }
  }
  return true;
}

// A scheme: 1 for https, 0 for http, -1 for anything else.
int SchemeOf(std::string_view proto) {
  std::string lower = LowerASCII(TrimASCII(proto));
  if (lower == "https") return 1;
  if (lower == "http") return 0;
  return -1;
}

}  // namespace

// The first bad item refuses the whole list and is named in error, which may be null. Empty items
// are passed over, so an empty text gives a list that contains nothing.
std::optional<TrustedProxies> TrustedProxies::Parse(std::string_view text, std::string* error) {
  TrustedProxies result;
  for (std::string_view item : ListElements(text)) {
    if (item.empty()) continue;
    auto fail = [&](const std::string& why) {
      if (error != nullptr) *error = "\"" + std::string(item) + "\" " + why;
      return std::nullopt;
    };
    std::string_view address = item;
    std::optional<int> bits;
    size_t slash = item.find('/');
    if (slash != std::string_view::npos) {
      address = TrimASCII(item.substr(0, slash));
      std::string_view digits = TrimASCII(item.substr(slash + 1));
      int value = -1;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The digits must be used up entirely, so "8x" is refused here. "-1" does parse, and is
      // refused by the range check below.
      if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return fail("is not an address with a number of bits after \"/\"");
      }
      bits = value;
    }
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
      address = address.substr(1, address.size() - 2);
    }
    auto parsed = ParseAddress(address);
    if (!parsed) return fail("is not an IPv4 or IPv6 address");
    // An IPv4-mapped network is its IPv4 network.
    const bool v4 = parsed->is_v4() || parsed->to_v6().is_v4_mapped();
    const int most = v4 ? 32 : 128;
    int prefix = bits.value_or(most);
    if (bits && parsed->is_v6() && v4) prefix -= 96;
    if (prefix < 0 || prefix > most) {
      return fail("has a number of bits out of range (0 to " + std::to_string(most) + ")");
    }
    Network network;
    network.bytes = Bytes16(*parsed);
    network.bits = v4 ? prefix + 96 : prefix;
    // The bits past the prefix do not matter: they are cleared.
    for (int i = network.bits; i < 128; ++i) network.bytes[i / 8] &= static_cast<std::uint8_t>(~(0x80u >> (i % 8)));
    result.networks_.push_back(network);
  }
  return result;
}

// The address may carry a port, which is ignored; text that is no address is in no network.
bool TrustedProxies::Contains(std::string_view address) const {
  if (networks_.empty()) return false;
  auto parsed = AddressWithPort(address);
  if (!parsed) return false;
  const auto bytes = Bytes16(*parsed);
  for (const Network& network : networks_) {
    bool inside = true;
    for (int i = 0; i < network.bits && inside; i += 8) {
      const int take = std::min(8, network.bits - i);
      // The mask keeps the top bits of the byte: for a take of 4, 0xff00 >> 4 is 0x0ff0, cut to
      // 0xf0; for 8 it is 0xff.
      const auto mask = static_cast<std::uint8_t>(0xff00u >> take);
      inside = (bytes[i / 8] & mask) == (network.bytes[i / 8] & mask);
    }
    if (inside) return true;
  }
  return false;
}

std::string CanonicalAddress(std::string_view text) {
  auto address = AddressWithPort(text);
  return address ? AddressText(*address) : std::string();
}

ClientView ViewOfClient(const std::string& peer, bool secure, const http::fields& head, const TrustedProxies& trusted) {
  ClientView view{peer, secure, {}};
  // Anyone can send these headers, so they count only when the peer itself is a trusted proxy.
  if (!trusted.Contains(peer)) return view;

  // Forwarded: the element that the proxy next to the client wrote, found
  // as the right-most one whose for= is not a trusted proxy.
  std::optional<ForwardedElement> forwarded;
  std::string forwardedClient;
  // Kept in a local because the elements below are views into it.
  const std::string forwardedList = Joined(head, "Forwarded");
  if (HasField(head, "Forwarded")) {
    std::vector<std::string_view> elements = ListElements(forwardedList);
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      if (it->empty()) continue;
      forwarded = ParseForwardedElement(*it);
      // "unknown", an obfuscated name or none: the proxy could not say,
      // and the client stays the proxy.
      forwardedClient = CanonicalAddress(forwarded->forValue);
      if (forwardedClient.empty() || !trusted.Contains(forwardedClient)) break;
    }
  }

  // When this field is present it alone decides the address, and Forwarded is not consulted for
  // it.
  if (HasField(head, "X-Forwarded-For")) {
    const std::string list = Joined(head, "X-Forwarded-For");
    std::vector<std::string_view> elements = ListElements(list);
    std::string client;
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
      if (it->empty()) continue;
      // What a trusted proxy wrote and is no address: the client stays the proxy.
      client = CanonicalAddress(*it);
      if (client.empty() || !trusted.Contains(client)) break;
    }
    if (!client.empty()) view.address = client;
  } else if (forwarded && !forwardedClient.empty()) {
    view.address = forwardedClient;
  }

  if (HasField(head, "X-Forwarded-Proto")) {
    const std::string list = Joined(head, "X-Forwarded-Proto");
    // The right-most entry is the one added last, by the nearest proxy. An unknown scheme gives -1
    // and leaves the connection's own value.
    int scheme = SchemeOf(LastElement(list));
    if (scheme >= 0) view.secure = scheme == 1;
  } else if (forwarded && SchemeOf(forwarded->proto) >= 0) {
    view.secure = SchemeOf(forwarded->proto) == 1;
  }

  if (HasField(head, "X-Forwarded-Host")) {
    const std::string list = Joined(head, "X-Forwarded-Host");
    std::string_view host = LastElement(list);
    if (PlausibleHost(host)) view.host = std::string(host);
  } else if (forwarded && PlausibleHost(forwarded->host)) {
    view.host = forwarded->host;
  }
  return view;
}

}  // namespace kzq::web
