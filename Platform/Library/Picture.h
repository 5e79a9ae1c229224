// Picture: an image of 8-bit RGBA pixels, read from PNG or JPEG file bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Library/Introspection.h"
#include "Library/MemoryBlock.h"
#include "Library/Text.h"

namespace kzq {

class Picture : public Object {
  KZQ_OBJECT(Picture, Object)
  enum class Format { PNG, JPEG };

  // A transparent picture of the given size (each side at least 1).
  Picture(int32_t width, int32_t height);
  // Decodes PNG or JPEG bytes; nil when they are neither, or broken, or the
  // picture is larger than 16384 pixels a side.
  static Ref<Picture> FromData(const Ref<MemoryBlock>& data);
  static Ref<Picture> FromData(const String& bytes);
  // The format the bytes announce (PNG signature or JPEG start-of-image),
  // without decoding; false when neither.
  static bool Recognize(std::string_view bytes, Format& format);

  // For bytes from outside, which anyone may have made: decodes PNG or JPEG
  // bytes in full and strictly. Nil unless they are one whole picture of at
  // least 1 x 1 and at most maxWidth x maxHeight pixels, with nothing cut
  // short, no corrupt data the decoder would pass over and no image data
  // beyond the picture's rows. The size is taken from the header before any
  // pixel memory is allocated; a PNG's ancillary chunks but transparency
  // (text, profiles, ...) are checksummed and skipped, never inflated; a JPEG
  // may have at most kMaxScans scans. So the work is bounded by the bytes'
  // length and the size allowed.
  static constexpr int32_t kMaxScans = 100;
  static Ref<Picture> Decode(std::string_view bytes, int32_t maxWidth, int32_t maxHeight);
  // The width and height the header of PNG or JPEG bytes gives, read as
  // Decode reads it, up to where the image data begins; false when the bytes
  // are neither or that much of them is broken or cut short.
  static bool ReadSize(std::string_view bytes, int32_t& width, int32_t& height);

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  // RGBA, row by row, 4 bytes a pixel.
  const std::vector<uint8_t>& Pixels() const { return pixels_; }
  std::vector<uint8_t>& Pixels() { return pixels_; }
  Color Pixel(int32_t x, int32_t y) const;  // alpha as 255 minus opacity, as the platform's colours

  // The picture as PNG or JPEG file bytes (quality 0 to 100 for JPEG).
  String GetData(Format format, int32_t quality = 90) const;

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
};

}  // namespace kzq
