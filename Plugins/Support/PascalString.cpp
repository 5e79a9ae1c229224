/*
 * Copies bytes into two kinds of owned storage. The PascalString constructors start empty and pass
 * their source to Assign, which cuts it to 255 bytes. The accumulator functions share one
 * caller-held pointer: append creates or grows the buffer, and finish turns it into a host string
 * and clears the pointer.
 */
#include "Support/PascalString.h"

#include <cstring>

#include "Support/HostStrings.h"
#include "Support/Memory.h"

PascalString::PascalString() : data(nullptr), length(0) {}

PascalString::PascalString(const void* bytes, int64_t n) : data(nullptr), length(0) { Assign(bytes, n); }

PascalString::PascalString(REALstring s) : data(nullptr), length(0) {
  rbData bytes;
  bytes.SetString(s);
  Assign(bytes.data, bytes.length);
}

PascalString::PascalString(const char* text) : data(nullptr), length(0) {
  if (text != nullptr) Assign(text, static_cast<int64_t>(std::strlen(text)));
}

PascalString::~PascalString() { FreeAndClear(&data); }

// Runs once, on an object the constructor has just made empty: it overwrites data without freeing
// it, and its early returns leave the empty value in place.
void PascalString::Assign(const void* bytes, int64_t n) {
  if (bytes == nullptr) return;
  if (n < 0) n = 0;
  if (n > 255) n = 255;
  // One length byte, n bytes and 7 zero bytes behind them, so 255 bytes take a block of 263. An n
  // of 0 from a non-null source still gets a block of 8.
  data = static_cast<unsigned char*>(AllocateMemory(n + 8));
  if (data == nullptr) return;
  data[0] = static_cast<unsigned char>(n);
  std::memcpy(data + 1, bytes, static_cast<size_t>(n));
  length = static_cast<int32_t>(n);
}

struct ByteAccumulator {
  unsigned char* bytes;
  int64_t size;
  int64_t capacity;
};

namespace {
constexpr int64_t kDefaultCapacity = 0x100000;
constexpr int64_t kLargestString = 0x7FFFFFFF;

bool Reserve(ByteAccumulator* a, int64_t capacity) {
  if (capacity <= a->capacity) return true;
  if (capacity > kLargestString) return false;
  void* grown = ReallocateMemory(a->bytes, capacity);
  // A failed realloc leaves the old buffer valid, so the fields change only after success and the
  // bytes gathered so far survive.
  if (grown == nullptr) return false;
  a->bytes = static_cast<unsigned char*>(grown);
  a->capacity = capacity;
  return true;
}
}  // namespace

void ByteAccumulatorCreate(ByteAccumulator** accumulator, int64_t capacity) {
  if (accumulator == nullptr) return;
  // The zero fill matters: null bytes, size 0 and capacity 0 are the state from which Reserve
  // makes the first buffer.
  auto* a = static_cast<ByteAccumulator*>(AllocateMemory(sizeof(ByteAccumulator)));
  if (a != nullptr && capacity > 0 && !Reserve(a, capacity)) {
    FreeMemory(a);
    a = nullptr;
  }
  *accumulator = a;
}

void ByteAccumulatorAppend(ByteAccumulator** accumulator, const void* bytes, int64_t length) {
  if (accumulator == nullptr || bytes == nullptr || length <= 0) return;
  if (*accumulator == nullptr) ByteAccumulatorCreate(accumulator, kDefaultCapacity);
  ByteAccumulator* a = *accumulator;
  if (a == nullptr) return;
  const int64_t needed = a->size + length;
  if (needed > a->capacity) {
    int64_t capacity = a->capacity > 0 ? a->capacity : kDefaultCapacity;
    while (capacity < needed && capacity <= kLargestString / 2) capacity *= 2;
    // Doubling takes 0x100000 to 0x400000 when 0x300000 bytes are needed. It stops once another
    // doubling would pass kLargestString, so from 0x40000000 a need of 0x50000000 is reserved
    // exactly.
    if (capacity < needed) capacity = needed;
    if (!Reserve(a, capacity)) return;
  }
  std::memcpy(a->bytes + a->size, bytes, static_cast<size_t>(length));
  a->size = needed;
}

REALstring ByteAccumulatorToString(const ByteAccumulator* accumulator) {
  if (accumulator == nullptr || accumulator->size == 0) return nullptr;
  return REALBuildUnicodeString(accumulator->bytes, accumulator->size, kzq::encoding::kBytes);
}

REALstring ByteAccumulatorFinish(ByteAccumulator** accumulator) {
  if (accumulator == nullptr) return nullptr;
  // The string is built before the destroy call frees the bytes it reads.
  REALstring s = ByteAccumulatorToString(*accumulator);
  ByteAccumulatorDestroy(accumulator);
  return s;
}

void ByteAccumulatorDestroy(ByteAccumulator** accumulator) {
  if (accumulator == nullptr || *accumulator == nullptr) return;
  FreeMemory((*accumulator)->bytes);
  FreeAndClear(accumulator);
}
