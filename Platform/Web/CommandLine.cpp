/*
 * Turns the program's arguments into settings and finds the machine address an interface index
 * stands for. Parse walks the arguments once, keeping the raw pairs in options and converting the
 * keys it knows into typed fields, with a line in errors for a number, size or proxy list it can't
 * read. Has and Value search the raw pairs, so keys Parse has no field for can still be asked for.
 * The address functions work apart from Parse: one lists the IPv4 addresses, the other picks from
 * a fresh list and words the reason when it can't.
 */
#include "CommandLine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "Host/CLocale.h"

namespace kzq {

namespace {

bool SameKey(std::string_view a, std::string_view b) { return EqualsAsciiNoCase(a, b); }

// A whole decimal number within [low, high].
std::optional<int> Number(const std::string& text, int low, int high) {
  int value = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // std::from_chars takes a leading minus but no plus and no blanks, so the plus is stepped over
  // here: "+80" gives 80, " 80" is refused.
  if (begin != end && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The test of ptr against end refuses trailing text such as "80x"; a number too large for int
  // comes back as an error in ec.
  if (ec != std::errc() || ptr != end || begin == end || value < low || value > high) return std::nullopt;
  return value;
}

// A whole number of bytes, or of KiB, MiB or GiB with K, M or G (either
// case) after it; at most 2^62.
std::optional<int64_t> ByteCount(const std::string& text) {
  std::string digits = text;
  // The suffix becomes a shift, so "8G" is 8 << 30 = 8589934592 bytes. A suffix with no digits
  // before it leaves an empty text, which is refused below.
  int shift = 0;
  if (!digits.empty()) {
    switch (AsciiLower(digits.back())) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      default: break;
    }
    if (shift != 0) digits.pop_back();
  }
  int64_t value = 0;
  const char* begin = digits.data();
  const char* end = begin + digits.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The bound is tested before shifting, because the shifted value could overflow: with G the
  // number may be at most 2^32, which gives exactly 2^62.
  if (ec != std::errc() || ptr != end || begin == end || value < 0 || value > (int64_t{1} << (62 - shift))) {
    return std::nullopt;
  }
  return value << shift;
}

}  // namespace

WebArguments WebArguments::Parse(const std::vector<std::string>& args) {
  WebArguments result;
  for (const std::string& arg : args) {
    // Arguments without the dashes, and a bare "--", are passed over without an error.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) continue;
    std::string body = arg.substr(2);
    // Only the first equals sign parts key from value, so "--a=b=c" has the value "b=c".
    size_t equals = body.find('=');
    std::string key = equals == std::string::npos ? body : body.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : body.substr(equals + 1);
    if (key.empty()) continue;
    // The pair is recorded before its value is examined, so options also holds pairs whose value
    // ends up in errors.
    result.options.emplace_back(key, value);

    // A number of the key's range, or a line in errors naming what it must be.
    auto number = [&](std::optional<int>& setting, int low, int high, const char* what) {
      // The assignment replaces whatever an earlier argument set: "--port=80 --port=abc" leaves
      // the port unset and adds one error.
      setting = Number(value, low, high);
      if (!setting) {
        result.errors.push_back("\"" + arg + "\": " + what + " must be a whole number from " + std::to_string(low) +
                                " to " + std::to_string(high));
      }
    };
    if (SameKey(key, "port")) {
      number(result.port, 0, 65535, "the port");
    } else if (SameKey(key, "secureport")) {
      number(result.securePort, 0, 65535, "the secure port");
    } else if (SameKey(key, "certificate")) {
      result.certificate = value;
    } else if (SameKey(key, "maxsockets")) {
      number(result.maxSockets, 0, 1 << 20, "the number of connections");
    } else if (SameKey(key, "maxsecuresockets")) {
      number(result.maxSecureSockets, 0, 1 << 20, "the number of secure connections");
    } else if (SameKey(key, "maxsocketsperaddress")) {
      number(result.maxSocketsPerAddress, 0, 1 << 20, "the number of connections from one address");
    } else if (SameKey(key, "maxqueuedoutput")) {
      number(result.maxQueuedOutput, 0, 1 << 20, "the MiB of output waiting for the browsers");
    } else if (SameKey(key, "NetworkInterfaceIndex")) {
      number(result.networkInterfaceIndex, -1, 1 << 16, "the interface index");
    } else if (SameKey(key, "SecureNetworkInterfaceIndex")) {
      number(result.secureNetworkInterfaceIndex, -1, 1 << 16, "the interface index");
    } else if (SameKey(key, "storequota")) {
      result.storeQuota = ByteCount(value);
      if (!result.storeQuota) {
        result.errors.push_back("\"" + arg +
                                "\": the store quota must be a whole number of bytes, with K, M or G after it for "
                                "KiB, MiB or GiB");
      }
    } else if (SameKey(key, "trustedproxy")) {
      std::string why;
      result.trustedProxies = web::TrustedProxies::Parse(value, &why);
      if (!result.trustedProxies) {
        result.errors.push_back("\"" + arg + "\": " + why + "; a trusted proxy is an IPv4 or IPv6 address, or a network "
                                "as ADDRESS/BITS, several parted by commas");
      }
    } else if (SameKey(key, "logging")) {
      // A bare "--logging" has an empty value and so turns logging on; only these four words turn
      // it off.
      result.logging = !(value == "0" || SameKey(value, "false") || SameKey(value, "off") || SameKey(value, "no"));
    }
  }
  return result;
}

// Tells a key given without a value from an absent one, which Value can't, as both give it an
// empty string.
bool WebArguments::Has(std::string_view key) const {
  for (const auto& [k, v] : options) {
    if (SameKey(k, key)) return true;
  }
  return false;
}

std::string WebArguments::Value(std::string_view key) const {
  std::string found;
  for (const auto& [k, v] : options) {
    // The search runs on past a match so that the last argument of the key wins, as it does in
    // Parse.
    if (SameKey(k, key)) found = v;
  }
  return found;
}

std::optional<std::vector<InterfaceAddress>> IPv4Addresses(std::string* why) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    // errno is saved at once, since later library calls may change it.
    const int error = errno;
    if (why != nullptr) *why = std::strerror(error);
    return std::nullopt;
  }
  std::vector<InterfaceAddress> result;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is tested before its
    // family is read. Skipped entries take no place in the result, so an index counts IPv4
    // addresses and not interfaces; an interface with two addresses takes two places.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* in = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    result.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "", text});
  }
  // The entries' names were copied into strings above, so nothing in result points into the freed
  // list.
  freeifaddrs(list);
  return result;
}

std::optional<std::string> NetworkInterfaceAddress(int index, std::string* why) {
  std::string reason;
  const auto addresses = IPv4Addresses(&reason);
  if (!addresses) {
    if (why != nullptr) *why = "the machine's IPv4 addresses cannot be listed: " + reason;
    return std::nullopt;
  }
  // The sign is tested before the cast, which would turn -1 into a huge number. A negative index
  // gets the same answer as one past the end.
  if (index >= 0 && static_cast<size_t>(index) < addresses->size()) return (*addresses)[static_cast<size_t>(index)].address;
  if (why != nullptr) {
    std::string list;
    for (size_t i = 0; i < addresses->size(); ++i) {
      const InterfaceAddress& a = (*addresses)[i];
      list += (i == 0 ? "" : ", ") + std::to_string(i) + ": " + a.address + " (" + a.interface + ")";
    }
    *why = "no IPv4 address of this machine has the index " + std::to_string(index) +
           (addresses->empty() ? std::string("; the machine has none") : "; its IPv4 addresses are " + list);
  }
  return std::nullopt;
}

}  // namespace kzq
