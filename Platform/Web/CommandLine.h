// The framework's command-line arguments: every argument that begins with
// "--" is a key with a value ("--key=value") or a key alone ("--key", empty
// value). Keys compare without regard to letter case; a later argument of
// the same key wins. A value of the framework's own keys that cannot be read
// ("--port=abc", a port out of range) leaves its setting unset and is listed
// in errors, and the application does not start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Web/TrustedProxies.h"

namespace kzq {

struct WebArguments {
  std::vector<std::pair<std::string, std::string>> options;  // every "--" argument, in order

  std::optional<int> port;
  std::optional<int> securePort;
  std::optional<std::string> certificate;
  std::optional<int> maxSockets;
  std::optional<int> maxSecureSockets;
  // "maxsocketsperaddress": connections one remote address may have on each server.
  std::optional<int> maxSocketsPerAddress;
  // "maxqueuedoutput": MiB of output all browsers' channels may hold together (0: no limit).
  std::optional<int> maxQueuedOutput;
  std::optional<int> networkInterfaceIndex;
  std::optional<int> secureNetworkInterfaceIndex;
  bool logging = false;
  // "storequota": the bytes an application may keep in its store (Inkvale's
  // pictures); a whole number, with K, M or G after it for KiB, MiB or GiB.
  std::optional<int64_t> storeQuota;
  // "trustedproxy": the reverse proxies whose forwarding fields are believed
  // ("127.0.0.1,10.0.0.0/8,::1"; see Web/TrustedProxies.h).
  std::optional<web::TrustedProxies> trustedProxies;
  // One line for each value that could not be read, in the order given.
  std::vector<std::string> errors;

  static WebArguments Parse(const std::vector<std::string>& args);
  bool Has(std::string_view key) const;
  std::string Value(std::string_view key) const;  // empty when absent
};

// One IPv4 address of the machine: the interface that has it, and the address.
struct InterfaceAddress {
  std::string interface;  // "lo", "eth0", ...
  std::string address;    // "127.0.0.1"
};

// The machine's IPv4 addresses in the order the system lists them
// (getifaddrs, as `ip -4 -o address` shows them): what an interface index
// ("--NetworkInterfaceIndex") counts, the loopback's usually 0. Nullopt, with
// the reason in *why, when they cannot be listed.
std::optional<std::vector<InterfaceAddress>> IPv4Addresses(std::string* why);

// The address at `index` (0 or more) of that list. Nullopt, with the reason
// in *why, when the index names none (the reason names the index and the
// addresses there are) or when the addresses cannot be listed.
std::optional<std::string> NetworkInterfaceAddress(int index, std::string* why);

}  // namespace kzq
