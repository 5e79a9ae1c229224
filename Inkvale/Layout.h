// How the pages place their controls: a name, a fixed place and size, and
// the edges it keeps when the page grows (the left and top only, unless the
// page sets others afterwards).
#pragma once

#include <cstdint>

#include "Web/WebControl.h"

namespace kzq::inkvale {

inline void Place(WebControl& c, const char* name, int32_t left, int32_t top, int32_t width, int32_t height) {
  c.SetName(name);
  c.SetLeft(left);
  c.SetTop(top);
  c.SetWidth(width);
  c.SetHeight(height);
  c.SetLockLeft(true);
  c.SetLockTop(true);
  c.SetLockRight(false);
  c.SetLockBottom(false);
  c.SetLockHorizontal(false);
  c.SetLockVertical(false);
}

}  // namespace kzq::inkvale
