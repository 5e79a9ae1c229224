// Run-time services of the host: yielding to the host's pending work
// (REALYieldToRB), message boxes (RuntimeMsgBox), font encodings
// (REALGetFontEncoding) and picture primitives (REALDrawPicturePrimitive).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Host/HostTypes.h"

namespace kzq {

// Work the host runs at every yield (the application's event loop plugs in
// here); none by default.
void SetYieldHook(std::function<void()> hook);
// Yields since the process started, from any thread.
int64_t YieldCount();

// What RuntimeMsgBox shows, in order; the last one is kept. A message box
// writes its text and a line end to standard error and answers 1 (OK).
struct MessageBoxRecord {
  std::string message;
  std::string title;
  int32_t buttons = 0;
};
int64_t MessageBoxCount();
MessageBoxRecord LastMessageBox();

// The last call of REALDrawPicturePrimitive, for tests.
struct PicturePrimitiveCall {
  REALobject graphics = nullptr;
  REALobject picture = nullptr;
  const void* primitive = nullptr;
  int32_t flags = -1;
  int64_t count = 0;
};
PicturePrimitiveCall LastPicturePrimitive();

}  // namespace kzq
