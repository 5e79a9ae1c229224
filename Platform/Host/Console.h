// The commands of kzqhost.
#pragma once

#include <string>
#include <vector>

#include "Host/Host.h"

namespace kzq::console {

int List(Host& host, const std::vector<std::string>& libraries);
int Describe(Host& host, const std::vector<std::string>& libraries);
// LIB... -- KEY ARG... [--hex]: binds the global or shared member filed under
// KEY and calls it. Arguments are read by the declaration's types: strings as
// UTF-8 text or hex:414243 for raw bytes, memory blocks as mb:HEX (or nil),
// integers in decimal or after &h/0x, doubles, true/false; omitted trailing
// arguments take the declaration's defaults. A string or text result is
// printed as its bytes and a line end (upper-case hex with --hex, given before
// "--" or as the last argument, whatever parameters are left to their
// defaults; a last string argument that is "--hex" itself is written
// hex:2D2D686578), a memory block as hex, a string array one
// element a line, nil objects as "nil". A raised exception goes to standard
// error as "ClassName: message", with exit status 3; a key nobody registered
// gives "can't find plugin method KEY" and status 1, an argument that cannot
// be read status 2.
int Call(Host& host, const std::vector<std::string>& arguments);

}  // namespace kzq::console
