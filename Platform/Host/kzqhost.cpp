// kzqhost: the host runtime's console. Loads plug-in libraries as an
// application would and shows or calls what they registered.
//
//   kzqhost [options] list LIB...        every registered key, in order
//   kzqhost [options] describe LIB...    record versions, modules and classes
//   kzqhost [options] call LIB... -- KEY [ARG...] [--hex]
//                                        binds a global or shared member by its
//                                        key and calls it (see Console.h); a
//                                        last --hex is always the option, a
//                                        string "--hex" is hex:2D2D686578
//
// Options: --host-version V (what REALGetRBVersion reports), --no-host-version
// (the host lacks REALGetRBVersion), --not-runtime (not a built application),
// --withhold SERVICE (the resolver answers null for it; repeatable).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Host/CLocale.h"
#include "Host/Console.h"
#include "Host/Host.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kzqhost [--host-version V] [--no-host-version] [--not-runtime] [--withhold SERVICE]...\n"
               "               list LIB... | describe LIB... | call LIB... -- KEY [ARG...] [--hex]\n"
               "               (a last --hex prints strings in hex; a string argument \"--hex\" is written hex:2D2D686578)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kzq::Host& host = kzq::Host::Get();
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--host-version" && i + 1 < argc) {
      host.Options().version = kzq::ParseDoubleC(argv[++i]);
    } else if (a == "--no-host-version") {
      host.Options().reportVersion = false;
    } else if (a == "--not-runtime") {
      host.Options().runtime = false;
    } else if (a == "--withhold" && i + 1 < argc) {
      host.Withhold(argv[++i]);
    } else {
      break;
    }
  }
  if (i >= argc) return Usage();
  std::string command = argv[i++];
  std::vector<std::string> rest(argv + i, argv + argc);
  if (command == "list") return kzq::console::List(host, rest);
  if (command == "describe") return kzq::console::Describe(host, rest);
  if (command == "call") return kzq::console::Call(host, rest);
  return Usage();
}
