// Two small byte containers: PascalString, a length-prefixed copy of at most
// 255 bytes, and the byte accumulator, a growable byte buffer that ends as a
// host string.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Support/HostInterface.h"

// data: a zeroed block of length + 8 bytes, byte 0 the length, bytes 1 to
// length the bytes, so also zero-terminated. Empty: null data, length 0.
struct PascalString {
  PascalString();
  // At most 255 of the bytes; null bytes give the empty value.
  PascalString(const void* bytes, int64_t length);
  // The bytes of a host string as it holds them.
  explicit PascalString(REALstring s);
  // The bytes up to the zero byte; null gives the empty value.
  explicit PascalString(const char* text);
  ~PascalString();
  PascalString(const PascalString&) = delete;
  PascalString& operator=(const PascalString&) = delete;

  unsigned char* data;
  int32_t length;

 private:
  void Assign(const void* bytes, int64_t length);
};

// The byte accumulator, owned through one pointer (null when there is none).
// Allocation failures are swallowed: creation leaves the pointer null and an
// append that cannot grow loses its bytes.
struct ByteAccumulator;
void ByteAccumulatorCreate(ByteAccumulator** accumulator, int64_t capacity);
// Creates the accumulator first, with 1 MiB reserved, when there is none.
void ByteAccumulatorAppend(ByteAccumulator** accumulator, const void* bytes, int64_t length);
// A host string of the bytes with encoding 0xFFFF (ASCII when every byte is
// below 0x80), owned; nil for no accumulator or no bytes.
REALstring ByteAccumulatorToString(const ByteAccumulator* accumulator);
// ByteAccumulatorToString, then ByteAccumulatorDestroy.
REALstring ByteAccumulatorFinish(ByteAccumulator** accumulator);
void ByteAccumulatorDestroy(ByteAccumulator** accumulator);
