// What a trusted proxy forwards, taken from any bytes: a list of trusted
// proxies, then fields (X-Forwarded-For, -Proto, -Host, Forwarded) one a
// line. Whatever they hold, the client is the peer or an address in its
// canonical form, its host a plausible Host, and the peer's own scheme
// stands unless a field names http or https.
#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Web/TrustedProxies.h"

using namespace kzq::web;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool tls = (data[0] & 1) != 0;
  size_t line = in.find('\n');
  std::string error;
  auto parsed = TrustedProxies::Parse(in.substr(0, line), &error);
  KZQ_FUZZ_CHECK(parsed.has_value() || !error.empty());
  // The peer is trusted always: the list read, and the loopback peer in it.
  TrustedProxies trusted = TrustedProxies::Parse("127.0.0.1", nullptr).value();
  if (parsed && parsed->Contains("127.0.0.1")) trusted = *parsed;

  static const char* const kNames[] = {"X-Forwarded-For", "X-Forwarded-Proto", "X-Forwarded-Host", "Forwarded"};
  boost::beast::http::fields head;
  size_t count = 0;
  while (line != std::string_view::npos && count++ < 64) {
    const size_t next = in.find('\n', line + 1);
    std::string_view field = in.substr(line + 1, next == std::string_view::npos ? std::string_view::npos : next - line - 1);
    if (!field.empty()) {
      const char* name = kNames[static_cast<unsigned char>(field.front()) % 4];
      field.remove_prefix(1);
      // Field values as a parser hands them on: no line breaks, no NUL.
      std::string value(field);
      for (char& c : value) {
        if (c == '\r' || c == '\0') c = ' ';
      }
      head.insert(name, value);
    }
    line = next;
  }

  const ClientView view = ViewOfClient("127.0.0.1", tls, head, trusted);
  KZQ_FUZZ_CHECK(view.address == "127.0.0.1" || CanonicalAddress(view.address) == view.address);
  for (char c : view.host) KZQ_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f);
  const bool namesScheme = head.find("X-Forwarded-Proto") != head.end() || head.find("Forwarded") != head.end();
  if (!namesScheme) KZQ_FUZZ_CHECK(view.secure == tls);
  return 0;
}
