// The commands of kzqhost.
#pragma once

#include <string>
#include <vector>

#include "Host.h"

namespace kzq::console {

int List(Host& host, const std::vector<std::string>& libraries);
int Describe(Host& host, const std::vector<std::string>& libraries);
// LIB... -- KEY ARG... [--hex]
int Call(Host& host, const std::vector<std::string>& arguments);

}  // namespace kzq::console
