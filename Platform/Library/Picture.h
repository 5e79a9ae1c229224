// Picture: an image of 8-bit RGBA pixels, read from PNG or JPEG file bytes.
#pragma once

#include <cstdint>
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
