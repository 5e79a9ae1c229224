// Hex decoding of any text, the round trip of any bytes, and the hex dump
// with a layout taken from the input.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "Hex.h"

using namespace kzq::strings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string decoded = DecodeHex(in);
  KZQ_FUZZ_CHECK(decoded.size() == (size < 2 ? 0 : size / 2));
  KZQ_FUZZ_CHECK(DecodeHex(EncodeHex(in)) == in);

  if (size >= 4) {
    // hexlen and linelen from the first two bytes, the texts from the rest.
    const int32_t hexlen = static_cast<int8_t>(data[0]);
    const int32_t linelen = static_cast<int8_t>(data[1]);
    const std::string_view rest = in.substr(4);
    const size_t cut = rest.size() / 4;
    HexDumpLayout layout{hexlen, linelen, rest.substr(0, data[2] % 3), rest.substr(0, data[3] % 2),
                         rest.substr(cut, 1), rest.substr(2 * cut, data[2] % 4)};
    try {
      const std::string dump = HexDump(rest.substr(3 * cut), layout);
      if (hexlen <= 0 || linelen <= 0 || rest.size() == 3 * cut) KZQ_FUZZ_CHECK(dump.empty());
    } catch (const std::bad_alloc&) {
    }
  }
  return 0;
}
