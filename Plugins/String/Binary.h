// Bitwise operations of byte strings with a repeating mask, and concatenation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kzq::strings {

// out[i] = a[i] AND / OR mask[i mod k] for the n bytes of a; k >= 1.
void AndInto(const unsigned char* a, size_t n, const unsigned char* mask, size_t k, unsigned char* out);
void OrInto(const unsigned char* a, size_t n, const unsigned char* mask, size_t k, unsigned char* out);

// The mask position where an XOR starts: the offset taken modulo the mask
// length, rounded towards minus infinity, so that only mask bytes are read.
size_t MaskStart(int64_t offset, size_t k);

// out[i] = data[i] XOR mask[(start + i) mod k]; with `mixPosition` also XOR (i mod 256).
void XorInto(const unsigned char* data, size_t n, const unsigned char* mask, size_t k, size_t start, bool mixPosition,
             unsigned char* out);

std::string And(std::string_view a, std::string_view mask);
std::string Or(std::string_view a, std::string_view mask);
std::string Xor(std::string_view data, std::string_view mask, int32_t offset, bool mixPosition);
std::string Concat(std::initializer_list<std::string_view> parts);

}  // namespace kzq::strings
