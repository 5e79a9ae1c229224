#include "HostStrings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Host.h"

namespace kzq {

namespace {
std::atomic<int64_t> gLiveStrings{0};
constexpr size_t kTrailingZeros = 4;
}  // namespace

REALstring NewString(const void* bytes, size_t length, uint32_t encoding) {
  if (length == 0) return nullptr;
  if (bytes == nullptr || length > 0x7FFFFFFF) return nullptr;
  const size_t total = sizeof(REALstringStruct) + 1 + length + kTrailingZeros;
  void* memory = std::malloc(total);
  if (memory == nullptr) return nullptr;
  auto* s = static_cast<REALstringStruct*>(memory);
  new (&s->refCount) std::atomic<intptr_t>(1);
  s->beforeText = static_cast<unsigned char*>(memory) + sizeof(REALstringStruct);
  s->beforeText[0] = 0;
  s->capacity = static_cast<intptr_t>(length);
  s->length = static_cast<intptr_t>(length);
  s->encoding = static_cast<intptr_t>(encoding);
  std::memcpy(s->Text(), bytes, length);
  std::memset(s->Text() + length, 0, kTrailingZeros);
  ++gLiveStrings;
  return s;
}

REALstring NewString(std::string_view bytes, uint32_t encoding) { return NewString(bytes.data(), bytes.size(), encoding); }

void LockString(REALstring s) {
  if (s != nullptr) s->refCount.fetch_add(1, std::memory_order_relaxed);
}

void UnlockString(REALstring s) {
  if (s == nullptr) return;
  if (s->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    --gLiveStrings;
    std::free(s);
  }
}

std::string_view StringBytes(REALstring s) {
  if (s == nullptr) return {};
  return {reinterpret_cast<const char*>(s->Text()), static_cast<size_t>(s->length)};
}

uint32_t StringEncoding(REALstring s) { return s != nullptr ? static_cast<uint32_t>(s->encoding) : kNoEncoding; }

void SetStringEncoding(REALstring s, uint32_t encoding) {
  if (s != nullptr) s->encoding = static_cast<intptr_t>(encoding);
}

int64_t LiveStrings() { return gLiveStrings.load(); }

namespace {

REALstring BuildString(const void* bytes, int32_t length) {
  return length > 0 ? NewString(bytes, static_cast<size_t>(length), kNoEncoding) : nullptr;
}
REALstring BuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding) {
  return length > 0 ? NewString(bytes, static_cast<size_t>(length), encoding) : nullptr;
}
void SetEncoding(REALstring s, uint32_t encoding) { SetStringEncoding(s, encoding); }
uint32_t GetEncoding(REALstring s) { return StringEncoding(s); }
void Lock(REALstring s) { LockString(s); }
void Unlock(REALstring s) { UnlockString(s); }
const char* CString(REALstring s) { return s != nullptr ? reinterpret_cast<const char*>(s->Text()) : ""; }

}  // namespace

void InstallStringServices(Host& host) {
  host.Provide("REALBuildString", reinterpret_cast<void*>(&BuildString));
  host.Provide("REALBuildStringWithEncoding", reinterpret_cast<void*>(&BuildStringWithEncoding));
  host.Provide("REALSetStringEncoding", reinterpret_cast<void*>(&SetEncoding));
  host.Provide("REALGetStringEncoding", reinterpret_cast<void*>(&GetEncoding));
  host.Provide("REALLockString", reinterpret_cast<void*>(&Lock));
  host.Provide("REALUnlockString", reinterpret_cast<void*>(&Unlock));
  host.Provide("StringGetCString", reinterpret_cast<void*>(&CString));
}

}  // namespace kzq
