// The browser side of the signature control: its markup (a div holding one
// canvas whose mouse and touch attributes call the control's script) and its
// script, nine functions under XojoCustom.SignatureControlKZQ that record
// strokes on the canvas, paint the empty canvas (border, background, guide
// line) and send the picture to the server as a data URL in the control's
// "Changed" event.
#pragma once

#include <cstdint>

#include "Library/Text.h"

namespace kzq::inkvale {

// The control's markup: the div (id: the control's id; a disabled control's
// div also gets a black border and half opacity) and its canvas (id: the
// control's id and "_canvas") of width by height pixels.
String SignatureMarkup(const String& controlID, int32_t width, int32_t height, bool enabled);

// The control's script. It defines the functions only; it begins with an
// empty line and ends with a line end.
String SignatureScript();

}  // namespace kzq::inkvale
