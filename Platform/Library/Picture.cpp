#include "Library/Picture.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "Library/Array.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

namespace {

constexpr uint32_t kMaxSide = 16384;

const unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Ref<Picture> DecodePNG(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return nullptr;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  auto picture = New<Picture>(int32_t(image.width), int32_t(image.height));
  if (png_image_finish_read(&image, nullptr, picture->Pixels().data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return nullptr;
  }
  return picture;
}

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void JpegSilence(j_common_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::vector<uint8_t> rgb;
  uint32_t width = 0, height = 0;
};

// Fills d->rgb; false when the bytes are no readable JPEG.
bool DecodeJPEGInto(JpegDecoder* d, std::string_view bytes) {
  d->cinfo.err = jpeg_std_error(&d->err.base);
  d->err.base.error_exit = &JpegErrorExit;
  d->err.base.output_message = &JpegSilence;
  if (setjmp(d->err.jump) != 0) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_create_decompress(&d->cinfo);
  jpeg_mem_src(&d->cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  if (d->cinfo.image_width == 0 || d->cinfo.image_height == 0 || d->cinfo.image_width > kMaxSide ||
      d->cinfo.image_height > kMaxSide) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  d->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->cinfo);
  d->width = d->cinfo.output_width;
  d->height = d->cinfo.output_height;
  d->rgb.assign(size_t(d->width) * d->height * 3, 0);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = d->rgb.data() + size_t(d->cinfo.output_scanline) * d->width * 3;
    jpeg_read_scanlines(&d->cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d->cinfo);
  jpeg_destroy_decompress(&d->cinfo);
  return true;
}

Ref<Picture> DecodeJPEG(std::string_view bytes) {
  auto d = std::make_unique<JpegDecoder>();
  if (!DecodeJPEGInto(d.get(), bytes)) return nullptr;
  auto picture = New<Picture>(int32_t(d->width), int32_t(d->height));
  std::vector<uint8_t>& px = picture->Pixels();
  for (size_t i = 0, n = size_t(d->width) * d->height; i < n; ++i) {
    px[i * 4] = d->rgb[i * 3];
    px[i * 4 + 1] = d->rgb[i * 3 + 1];
    px[i * 4 + 2] = d->rgb[i * 3 + 2];
    px[i * 4 + 3] = 255;
  }
  return picture;
}

struct JpegEncoder {
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row;
};

bool EncodeJPEGInto(JpegEncoder* e, const Picture& p, int quality) {
  e->cinfo.err = jpeg_std_error(&e->err.base);
  e->err.base.error_exit = &JpegErrorExit;
  e->err.base.output_message = &JpegSilence;
  if (setjmp(e->err.jump) != 0) {
    jpeg_destroy_compress(&e->cinfo);
    return false;
  }
  jpeg_create_compress(&e->cinfo);
  jpeg_mem_dest(&e->cinfo, &e->out, &e->size);
  e->cinfo.image_width = JDIMENSION(p.Width());
  e->cinfo.image_height = JDIMENSION(p.Height());
  e->cinfo.input_components = 3;
  e->cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, quality, TRUE);
  jpeg_start_compress(&e->cinfo, TRUE);
  e->row.assign(size_t(p.Width()) * 3, 0);
  const std::vector<uint8_t>& px = p.Pixels();
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    const size_t y = e->cinfo.next_scanline;
    for (size_t x = 0; x < size_t(p.Width()); ++x) {
      const uint8_t* s = px.data() + (y * size_t(p.Width()) + x) * 4;
      // Transparent pixels are laid over white.
      const unsigned a = s[3];
      for (int c = 0; c < 3; ++c) e->row[x * 3 + c] = uint8_t((s[c] * a + 255 * (255 - a)) / 255);
    }
    JSAMPROW r = e->row.data();
    jpeg_write_scanlines(&e->cinfo, &r, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  return true;
}

}  // namespace

Picture::Picture(int32_t width, int32_t height)
    : width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height), pixels_(size_t(width_) * size_t(height_) * 4, 0) {}

bool Picture::Recognize(std::string_view bytes, Format& format) {
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPNGSignature, 8) == 0) {
    format = Format::PNG;
    return true;
  }
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8 &&
      static_cast<unsigned char>(bytes[2]) == 0xFF) {
    format = Format::JPEG;
    return true;
  }
  return false;
}

Ref<Picture> Picture::FromData(const String& bytes) {
  Format format;
  if (!Recognize(bytes.Bytes(), format)) return nullptr;
  return format == Format::PNG ? DecodePNG(bytes.Bytes()) : DecodeJPEG(bytes.Bytes());
}

Ref<Picture> Picture::FromData(const Ref<MemoryBlock>& data) {
  if (!data) return nullptr;
  return FromData(data->ToString());
}

Color Picture::Pixel(int32_t x, int32_t y) const {
  if (x < 0 || x >= width_) RaiseOutOfBoundsException(x, width_ - 1);
  if (y < 0 || y >= height_) RaiseOutOfBoundsException(y, height_ - 1);
  const uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
  return Color(p[0], p[1], p[2], uint8_t(255 - p[3]));
}

String Picture::GetData(Format format, int32_t quality) const {
  if (format == Format::PNG) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width_);
    image.height = png_uint_32(height_);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels_.data(), 0, nullptr) == 0) return String();
    std::string out(size, '\0');
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels_.data(), 0, nullptr) == 0) return String();
    out.resize(size);
    return String::FromBytes(out);
  }
  auto e = std::make_unique<JpegEncoder>();
  const bool ok = EncodeJPEGInto(e.get(), *this, quality < 0 ? 0 : quality > 100 ? 100 : quality);
  String out = ok ? String::FromBytes(std::string_view(reinterpret_cast<const char*>(e->out), e->size)) : String();
  std::free(e->out);
  return out;
}

KZQ_DEFINE_TYPE(Picture, "Picture", KZQ_GETTER("Width", Width), KZQ_GETTER("Height", Height))

}  // namespace kzq
