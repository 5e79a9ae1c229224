// Styled text data: StyleDataKZQ, one run of a styled text with its font,
// size, style bits, colour and text, StyleDataListKZQ, the runs of one text,
// and the decoders of the two binary style layouts that make such lists.
#pragma once

#include "Support/Definitions.h"
#include "Support/HostInterface.h"

namespace kzq::main {

REALclassDefinition& StyleDataClass();
REALclassDefinition& StyleDataListClass();

// A new StyleDataListKZQ with one entry per run, or nil. Neither decoder
// reads outside the text or the style data: runs cut off by the end of the
// data are left out, and texts outside the text stay nil.
REALobject DecompileMacStyleData(REALstring text, REALstring styles);
REALobject DecompileWinStyleData(REALstring text, REALstring styles);

}  // namespace kzq::main
