/*
 * Serves yielding, message boxes, font encodings and picture drawing without a user interface: a
 * call is counted or recorded, and the functions at the end hand the records back as copies. The
 * yield counter is atomic; the hook and the other records are shared under one mutex.
 */
#include "Host/Runtime.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "Host/Host.h"
#include "Host/HostStrings.h"

namespace kzq {

namespace {

std::atomic<int64_t> gYields{0};
std::mutex gMutex;  // guards the hook and the records below
std::function<void()> gYieldHook;
int64_t gMessageBoxes = 0;
MessageBoxRecord gLastMessageBox;
PicturePrimitiveCall gLastPrimitive;

void YieldToRB() {
  gYields.fetch_add(1, std::memory_order_relaxed);
  // The hook is copied and run after the mutex is released. It may itself call SetYieldHook or
  // LastMessageBox, which would deadlock on a mutex still held by this thread.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    hook = gYieldHook;
  }
  if (hook) hook();
}

// Does not wait for an answer: the message goes to stderr and the result is 1 for any set of
// buttons. The record copies both texts, so it outlives the strings passed in.
int32_t MsgBox(REALstring message, int32_t buttons, REALstring title) {
  MessageBoxRecord r;
  r.message = std::string(StringBytes(message));
  r.title = std::string(StringBytes(title));
  r.buttons = buttons;
  std::fprintf(stderr, "%s\n", r.message.c_str());
  std::fflush(stderr);
  std::lock_guard<std::mutex> lock(gMutex);
  ++gMessageBoxes;
  gLastMessageBox = r;
  return 1;
}

// Every font of this host shows text in UTF-8.
uint32_t FontEncoding(const char*) { return 0x08000100; }

// Stores the bare pointers without taking references, so they serve for comparison and may outlive
// their objects.
void DrawPicturePrimitive(REALobject graphics, REALobject picture, const void* primitive, int32_t flags) {
  std::lock_guard<std::mutex> lock(gMutex);
  gLastPrimitive.graphics = graphics;
  gLastPrimitive.picture = picture;
  gLastPrimitive.primitive = primitive;
  gLastPrimitive.flags = flags;
  ++gLastPrimitive.count;
}

}  // namespace

void SetYieldHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gMutex);
  gYieldHook = std::move(hook);
}

int64_t YieldCount() { return gYields.load(std::memory_order_relaxed); }

int64_t MessageBoxCount() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gMessageBoxes;
}

MessageBoxRecord LastMessageBox() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLastMessageBox;
}

PicturePrimitiveCall LastPicturePrimitive() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLastPrimitive;
}

void InstallRuntimeServices(Host& host) {
  host.Provide("REALYieldToRB", reinterpret_cast<void*>(&YieldToRB));
  host.Provide("RuntimeMsgBox", reinterpret_cast<void*>(&MsgBox));
  host.Provide("REALGetFontEncoding", reinterpret_cast<void*>(&FontEncoding));
  host.Provide("REALDrawPicturePrimitive", reinterpret_cast<void*>(&DrawPicturePrimitive));
}

}  // namespace kzq
