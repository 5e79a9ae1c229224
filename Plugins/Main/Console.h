// The console classes: StdinKZQ reads the process's standard input and
// StdoutKZQ writes its standard output, through shared methods.
#pragma once

#include "Support/Definitions.h"

namespace kzq::main {

REALclassDefinition& StdoutClass();
REALclassDefinition& StdinClass();

}  // namespace kzq::main
