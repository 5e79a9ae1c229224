/*
 * Recognises PNG, JPEG and GIF data by its leading bytes and reads the pixel size from the headers
 * without decoding the picture. The constructors pass their data through Detected before storing
 * it, so the MIME type follows from the bytes and not from a file name or requested format. Width
 * and Height parse the stored data on each call.
 */
#include "Web/WebPicture.h"

#include <limits>

#include "Library/RuntimeExceptions.h"
#include "Library/Streams.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebPicture, "WebPicture", KZQ_GETTER("Width", Width), KZQ_GETTER("Height", Height))

namespace {

const char* const kOctetStream = "application/octet-stream";

// The cast matters where char is signed: 0xFF would otherwise widen to a negative number and spoil
// the shifts and comparisons. No bounds are checked here; callers test the length first.
uint8_t At(std::string_view b, size_t i) { return static_cast<uint8_t>(b[i]); }
uint32_t BigEndian16(std::string_view b, size_t i) { return (uint32_t(At(b, i)) << 8) | At(b, i + 1); }
// The bytes 00 00 01 2C give 300; LittleEndian16 reads 2C 01 as the same number.
uint32_t BigEndian32(std::string_view b, size_t i) { return (BigEndian16(b, i) << 16) | BigEndian16(b, i + 2); }
uint32_t LittleEndian16(std::string_view b, size_t i) { return (uint32_t(At(b, i + 1)) << 8) | At(b, i); }

bool IsPNG(std::string_view b) { return b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8); }
bool IsJPEG(std::string_view b) { return b.size() >= 3 && At(b, 0) == 0xFF && At(b, 1) == 0xD8 && At(b, 2) == 0xFF; }
bool IsGIF(std::string_view b) { return b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"); }

// On failure width and height stay untouched. The upper limit matters for PNG's 32-bit fields, as
// 16-bit sizes can't reach it.
bool Fits(uint32_t w, uint32_t h, int32_t& width, int32_t& height) {
  constexpr uint32_t kMax = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
  if (w == 0 || h == 0 || w > kMax || h > kMax) return false;
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

// The frame header of a JPEG: the markers are walked up to the first
// start-of-frame, whose segment holds the height and width.
bool JPEGSize(std::string_view b, int32_t& width, int32_t& height) {
  // Skips the two-byte start marker that IsJPEG has already matched.
  size_t i = 2;
  while (i + 1 < b.size()) {
    if (At(b, i) != 0xFF) return false;
    uint8_t marker = At(b, i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    i += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no segment
    if (marker == 0xD9 || marker == 0xDA) return false;                     // image data before any frame
    if (i + 2 > b.size()) return false;
    // The length counts its own two bytes, so adding it to i lands on the next marker: a segment
    // with its length at 4 and a value of 16 leads to 20.
    uint32_t length = BigEndian16(b, i);
    if (length < 2) return false;
    // C4, C8 and CC lie within the range but don't start a frame.
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (i + 7 > b.size() || length < 7) return false;
      // After the length (2 bytes) and the precision (1 byte) comes the height, then the width,
      // which is why the offsets run 5, 3.
      return Fits(BigEndian16(b, i + 5), BigEndian16(b, i + 3), width, height);
    }
    i += length;
  }
  return false;
}

String Detected(const String& data) {
  String type = WebPicture::MIMETypeOfData(data.Bytes());
  if (type == String(kOctetStream)) throw UnsupportedFormatException("The data is not a PNG, JPEG or GIF picture");
  return type;
}

}  // namespace

WebPicture::WebPicture(const String& data, const String& name) {
  SetMIMEType(Detected(data));
  SetData(data);
  SetFilename(name);
}

// A nil block becomes empty data, which matches no signature, so it raises
// UnsupportedFormatException and not NilObjectException.
WebPicture::WebPicture(const Ref<MemoryBlock>& data, const String& name)
    : WebPicture(data ? data->ToString() : String(), name) {}

WebPicture::WebPicture(const Ref<kzq::Picture>& picture, const String& format) {
  if (!picture) throw NilObjectException();
  // Case doesn't matter but the spelling does: "IMAGE/PNG" is accepted, "image/jpg" is refused.
  String lower = Lowercase(format);
  kzq::Picture::Format encoding;
  if (lower == String("image/png")) encoding = kzq::Picture::Format::PNG;
  else if (lower == String("image/jpeg")) encoding = kzq::Picture::Format::JPEG;
  else throw UnsupportedFormatException("Pictures are offered as image/png or image/jpeg");
  String data = picture->GetData(encoding);
  SetMIMEType(Detected(data));
  SetData(data);
}

WebPicture::WebPicture(const Ref<FolderItem>& file) {
  if (!file) throw NilObjectException();
  Ref<BinaryStream> stream = BinaryStream::Open(file);  // IOException when it cannot be read
  String data = stream->ReadAll();
  stream->Close();
  SetMIMEType(Detected(data));
  SetData(data);
  SetFilename(file->Name());
  // Called last, once type, data and name are in place.
  ServeToEverySession();
}

int32_t WebPicture::Width() const {
  int32_t width = 0, height = 0;
  // 0 when the header can't be read; Height then gives 0 too, since SizeOfData fails for both
  // together.
  return SizeOfData(Data().Bytes(), width, height) ? width : 0;
}

int32_t WebPicture::Height() const {
  int32_t width = 0, height = 0;
  return SizeOfData(Data().Bytes(), width, height) ? height : 0;
}

String WebPicture::MIMETypeOfData(std::string_view bytes) {
  if (IsPNG(bytes)) return "image/png";
  if (IsJPEG(bytes)) return "image/jpeg";
  if (IsGIF(bytes)) return "image/gif";
  return kOctetStream;
}

bool WebPicture::SizeOfData(std::string_view b, int32_t& width, int32_t& height) {
  if (IsPNG(b)) {
    // The first chunk is IHDR: width and height, 4 bytes each, big-endian.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return false;
    // The width sits at 16, after the signature (8), the chunk length (4) and the chunk type (4);
    // the height ends at 24, the least size accepted.
    return Fits(BigEndian32(b, 16), BigEndian32(b, 20), width, height);
  }
  if (IsGIF(b)) {
    if (b.size() < 10) return false;
    // This is the logical screen size, directly after the six signature bytes.
    return Fits(LittleEndian16(b, 6), LittleEndian16(b, 8), width, height);
  }
  if (IsJPEG(b)) return JPEGSize(b, width, height);
  return false;
}

}  // namespace kzq
