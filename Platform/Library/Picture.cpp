/*
 * Turns PNG and JPEG bytes into RGBA pictures and back, using libpng and libjpeg. Recognize picks
 * the format, then one of two paths decodes: FromData is lenient and accepts what the libraries
 * can recover, while Decode and ReadSize share strict readers that give up on the first JPEG
 * warning and reject a PNG that caused one. Library errors come back by longjmp to a setjmp in the
 * reading or encoding function. The state that must survive such a jump is therefore kept in
 * structs owned by the caller, and the frames jumped over must hold no objects with destructors to
 * run.
 */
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

// Applies to FromData; Decode takes its limits from the caller. At 16384 x 16384 the RGBA pixels
// already take 1 GiB.
constexpr uint32_t kMaxSide = 16384;

const unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

Ref<Picture> DecodePNG(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return nullptr;
  // The size is checked before pixel memory is allocated. From here on image holds libpng's
  // reading state, which an early return must free.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  auto picture = New<Picture>(int32_t(image.width), int32_t(image.height));
  // A row stride of 0 means tightly packed rows, which is how Pixels() is laid out: width * 4
  // bytes each.
  if (png_image_finish_read(&image, nullptr, picture->Pixels().data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return nullptr;
  }
  return picture;
}

// base must stay the first member: libjpeg knows only the jpeg_error_mgr, and JpegErrorExit casts
// its address back to the whole struct.
struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process; the jump turns the
// error into a false result instead.
void JpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Replaces the default output, which prints to stderr.
void JpegSilence(j_common_ptr) {}

struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::vector<uint8_t> rgb;
  uint32_t width = 0, height = 0;
};

// Reads a started decompression's rows into rgb (3 bytes a pixel), then
// finishes and destroys it.
void ReadRGBRows(jpeg_decompress_struct& cinfo, uint32_t width, uint32_t height, std::vector<uint8_t>& rgb) {
  rgb.assign(size_t(width) * height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, so the target moves along with it: at width
    // 100, row 2 starts at byte 600.
    JSAMPROW row = rgb.data() + size_t(cinfo.output_scanline) * width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// Fills d->rgb; false when the bytes are no readable JPEG.
bool DecodeJPEGInto(JpegDecoder* d, std::string_view bytes) {
  // The error manager and the jump target must be ready before jpeg_create_decompress, which can
  // itself report an error.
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
  // Must come between jpeg_read_header, which sets the default output colours, and
  // jpeg_start_decompress, which fixes them. A grey file would otherwise give one byte a pixel
  // where ReadRGBRows expects three.
  d->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->cinfo);
  d->width = d->cinfo.output_width;
  d->height = d->cinfo.output_height;
  ReadRGBRows(d->cinfo, d->width, d->height, d->rgb);
  return true;
}

// A picture of the decoder's RGB rows, opaque.
Ref<Picture> FromRGB(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb) {
  auto picture = New<Picture>(int32_t(width), int32_t(height));
  std::vector<uint8_t>& px = picture->Pixels();
  // Pixel 2, for example, goes from rgb bytes 6 to 8 into px bytes 8 to 10, and its alpha into
  // byte 11.
  for (size_t i = 0, n = size_t(width) * height; i < n; ++i) {
    px[i * 4] = rgb[i * 3];
    px[i * 4 + 1] = rgb[i * 3 + 1];
    px[i * 4 + 2] = rgb[i * 3 + 2];
    px[i * 4 + 3] = 255;
  }
  return picture;
}

Ref<Picture> DecodeJPEG(std::string_view bytes) {
  // make_unique zeroes cinfo, so destroying it is harmless even when its creation failed.
  auto d = std::make_unique<JpegDecoder>();
  if (!DecodeJPEGInto(d.get(), bytes)) return nullptr;
  return FromRGB(d->width, d->height, d->rgb);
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
  // Given a null out, libjpeg allocates the buffer with malloc and replaces it as it fills. out
  // and size have their final values once jpeg_finish_compress has run.
  jpeg_mem_dest(&e->cinfo, &e->out, &e->size);
  e->cinfo.image_width = JDIMENSION(p.Width());
  e->cinfo.image_height = JDIMENSION(p.Height());
  e->cinfo.input_components = 3;
  e->cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; they also set a quality, so
  // jpeg_set_quality comes after.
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
      // Colour 200 at alpha 128 gives (200 * 128 + 255 * 127) / 255 = 227; alpha 255 keeps the
      // colour and alpha 0 gives white.
      for (int c = 0; c < 3; ++c) e->row[x * 3 + c] = uint8_t((s[c] * a + 255 * (255 - a)) / 255);
    }
    JSAMPROW r = e->row.data();
    jpeg_write_scanlines(&e->cinfo, &r, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  jpeg_destroy_compress(&e->cinfo);
  return true;
}

// ---- strict reading, for bytes from outside ----------------------------------------

// libpng's progressive reader: unlike the sequential one it stops at image
// data beyond the last row (which a small file can deflate to hundreds of
// megabytes) instead of inflating it all.
struct PngReading {
  uint32_t maxWidth = 0, maxHeight = 0;
  // Stops the reading in PngHeader, once the size is known.
  bool headerOnly = false;
  uint32_t width = 0, height = 0;
  bool sized = false;  // the header was read
  bool ended = false;  // IEND was reached
  // Set by PngWarned; reading goes on, but ReadPNGStrictly then reports failure.
  bool warned = false;
  // RGBA rows; malloc'd, as nothing may throw through libpng.
  unsigned char* pixels = nullptr;
  ~PngReading() { std::free(pixels); }
};

// The callbacks reach their PngReading through the pointer given to png_set_progressive_read_fn.
PngReading& ReadingOf(png_structp png) { return *static_cast<PngReading*>(png_get_progressive_ptr(png)); }

// libpng requires its error handler not to return; this jumps to the setjmp in ReadPNGStrictly and
// drops the message.
void PngStop(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Uses the error pointer, which is set when the read struct is created and so is there before the
// progressive one.
void PngWarned(png_structp png, png_const_charp) { static_cast<PngReading*>(png_get_error_ptr(png))->warned = true; }

// libpng calls this when the image data begins. It records the size, refuses what is not wanted,
// and sets up the conversion to 8-bit RGBA and the memory that PngRow fills.
void PngHeader(png_structp png, png_infop info) {
  PngReading& r = ReadingOf(png);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.sized = true;
  // The size is stored before this stop, so ReadSize can use it although the reading counts as
  // failed.
  if (r.headerOnly || r.width > r.maxWidth || r.height > r.maxHeight) png_error(png, "not to be decoded");
  // Together these bring every PNG layout to four bytes a pixel: palettes, low bit depths and
  // transparency chunks are expanded, 16-bit samples cut to 8, grey tripled, and opaque alpha
  // added where there is none.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the conversions above to info; only afterwards does png_get_rowbytes give the
  // converted row length.
  png_read_update_info(png, info);
  // PngRow places rows width * 4 bytes apart, so another row length would run over its neighbour
  // or the end of the buffer.
  if (png_get_rowbytes(png, info) != size_t(r.width) * 4) png_error(png, "not RGBA");
  r.pixels = static_cast<unsigned char*>(std::calloc(size_t(r.width) * r.height, 4));
  if (r.pixels == nullptr) png_error(png, "out of memory");
}

void PngRow(png_structp png, png_bytep row, png_uint_32 number, int) {
  PngReading& r = ReadingOf(png);
  // For an interlaced image libpng passes a null row when the pass brings nothing new for it.
  if (row != nullptr && number < r.height) {
    // Merges the pixels of this pass into those of earlier passes, which is why the whole image is
    // kept in r.pixels.
    png_progressive_combine_row(png, r.pixels + size_t(number) * r.width * 4, row);
  }
}

void PngEnd(png_structp png, png_infop) { ReadingOf(png).ended = true; }

// True when the bytes were read to their end without a warning; r holds what
// was read, the header's size also when reading stopped after it.
bool ReadPNGStrictly(PngReading* r, std::string_view bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, &PngStop, &PngWarned);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // png and info are set before setjmp and not changed between it and a jump, so their values are
  // still defined here.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Any size a PNG can give is read; the caller's limits apply after the header.
  png_set_user_limits(png, 0x7FFFFFFFu, 0x7FFFFFFFu);
  // Every chunk but the image's own and its transparency is checksummed and
  // dropped: no text or profile is inflated.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_progressive_read_fn(png, r, &PngHeader, &PngRow, &PngEnd);
  png_process_data(png, info, reinterpret_cast<png_bytep>(const_cast<char*>(bytes.data())), bytes.size());
  png_destroy_read_struct(&png, &info, nullptr);
  // The progressive reader does not treat running out of input as an error; a file cut short shows
  // by ended staying false.
  return r->ended && !r->warned;
}

struct StrictJpeg {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  uint32_t maxWidth = 0, maxHeight = 0;
  bool headerOnly = false;
  uint32_t width = 0, height = 0;
  // Set once width and height come from the header; it tells a deliberate stop from a broken
  // header.
  bool sized = false;
  std::vector<uint8_t> rgb;
};

// A warning is corrupt or missing data that libjpeg would pass over (a cut
// short file gets a made-up end): here it ends the reading.
void JpegRefuseWarnings(j_common_ptr cinfo, int level) {
  // Warnings have level -1; levels from 0 up are trace messages and are ignored.
  if (level < 0) (*cinfo->err->error_exit)(cinfo);
}

// Each scan costs a pass over the coefficients, and a scan can be a dozen
// bytes: tens of thousands of them would hold the thread for a second.
void JpegLimitScans(j_common_ptr cinfo) {
  // Scan 100 still passes; reaching scan 101 ends the reading through JpegErrorExit.
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > Picture::kMaxScans) {
    (*cinfo->err->error_exit)(cinfo);
  }
}

bool ReadJPEGStrictly(StrictJpeg* d, std::string_view bytes) {
  d->cinfo.err = jpeg_std_error(&d->err.base);
  d->err.base.error_exit = &JpegErrorExit;
  d->err.base.output_message = &JpegSilence;
  d->err.base.emit_message = &JpegRefuseWarnings;
  if (setjmp(d->err.jump) != 0) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  jpeg_create_decompress(&d->cinfo);
  d->progress.progress_monitor = &JpegLimitScans;
  // Must follow jpeg_create_decompress, which clears cinfo except for a few fields such as err.
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d->cinfo, TRUE);  // a file without an image is an error
  d->width = d->cinfo.image_width;
  d->height = d->cinfo.image_height;
  d->sized = true;
  // Both cases return false with sized set: ReadSize looks at sized, Decode at the result.
  if (d->headerOnly || d->width > d->maxWidth || d->height > d->maxHeight) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  d->cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d->cinfo);
  // ReadRGBRows sizes its buffer for width * 3 bytes a row, so any other output shape would write
  // outside it.
  if (d->cinfo.output_width != d->width || d->cinfo.output_height != d->height || d->cinfo.output_components != 3) {
    jpeg_destroy_decompress(&d->cinfo);
    return false;
  }
  ReadRGBRows(d->cinfo, d->width, d->height, d->rgb);
  return true;
}

}  // namespace

Ref<Picture> Picture::Decode(std::string_view bytes, int32_t maxWidth, int32_t maxHeight) {
  Format format = Format::PNG;
  if (maxWidth < 1 || maxHeight < 1 || !Recognize(bytes, format)) return nullptr;
  if (format == Format::PNG) {
    PngReading r;
    r.maxWidth = uint32_t(maxWidth);
    r.maxHeight = uint32_t(maxHeight);
    if (!ReadPNGStrictly(&r, bytes)) return nullptr;
    auto picture = New<Picture>(int32_t(r.width), int32_t(r.height));
    // Both buffers hold width * height * 4 bytes in the same RGBA order.
    std::memcpy(picture->Pixels().data(), r.pixels, picture->Pixels().size());
    return picture;
  }
  auto d = std::make_unique<StrictJpeg>();
  d->maxWidth = uint32_t(maxWidth);
  d->maxHeight = uint32_t(maxHeight);
  if (!ReadJPEGStrictly(d.get(), bytes)) return nullptr;
  return FromRGB(d->width, d->height, d->rgb);
}

bool Picture::ReadSize(std::string_view bytes, int32_t& width, int32_t& height) {
  Format format = Format::PNG;
  if (!Recognize(bytes, format)) return false;
  uint32_t w = 0, h = 0;
  if (format == Format::PNG) {
    PngReading r;
    r.headerOnly = true;
    // The result is ignored: with headerOnly the reading ends in false even for a good file, and
    // sized tells whether the header was read.
    ReadPNGStrictly(&r, bytes);
    if (!r.sized) return false;
    w = r.width;
    h = r.height;
  } else {
    auto d = std::make_unique<StrictJpeg>();
    d->headerOnly = true;
    ReadJPEGStrictly(d.get(), bytes);
    if (!d->sized) return false;
    w = d->width;
    h = d->height;
  }
  // Keeps the casts to int32_t from turning negative; width and height are left untouched on every
  // false return.
  if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

// width_ and height_ are declared before pixels_, so the buffer is sized from the raised sides:
// Picture(0, -5) is 1 x 1 with 4 bytes.
Picture::Picture(int32_t width, int32_t height)
    : width_(width < 1 ? 1 : width), height_(height < 1 ? 1 : height), pixels_(size_t(width_) * size_t(height_) * 4, 0) {}

// format is written only when the result is true.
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

// A damaged JPEG that libjpeg only warns about still gives a picture here, while Decode returns
// nil for it.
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
  // Rows are packed: in a picture 10 wide, x = 3 and y = 2 lie at byte (2 * 10 + 3) * 4 = 92.
  const uint8_t* p = pixels_.data() + (size_t(y) * size_t(width_) + size_t(x)) * 4;
  // Stored alpha is opacity and Color's is the reverse: 255 becomes 0, and 64 becomes 191.
  return Color(p[0], p[1], p[2], uint8_t(255 - p[3]));
}

// Encodes a copy of the pixels as a complete file; a failure in either library gives an empty
// String. PNG ignores quality, and JPEG flattens transparency onto white.
String Picture::GetData(Format format, int32_t quality) const {
  if (format == Format::PNG) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width_);
    image.height = png_uint_32(height_);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A null buffer makes libpng only work out the size; the second call writes the bytes and sets
    // size to the length used.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels_.data(), 0, nullptr) == 0) return String();
    std::string out(size, '\0');
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels_.data(), 0, nullptr) == 0) return String();
    out.resize(size);
    return String::FromBytes(out);
  }
  auto e = std::make_unique<JpegEncoder>();
  // Quality is held to 0 to 100, so 150 encodes as 100.
  const bool ok = EncodeJPEGInto(e.get(), *this, quality < 0 ? 0 : quality > 100 ? 100 : quality);
  String out = ok ? String::FromBytes(std::string_view(reinterpret_cast<const char*>(e->out), e->size)) : String();
  std::free(e->out);
  return out;
}

KZQ_DEFINE_TYPE(Picture, "Picture", KZQ_GETTER("Width", Width), KZQ_GETTER("Height", Height))

}  // namespace kzq
