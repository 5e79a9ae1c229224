// WebPicture: a WebFile that holds a picture file (PNG, JPEG or GIF), made
// from the file's bytes with a name, from a Picture (encoded as PNG or
// JPEG), or from a picture file on disk, which every session serves. Its MIME type comes from the bytes' signature; Width and Height are
// read from the file's header without decoding the picture. Image views show
// it from its URL.
#pragma once

#include <cstdint>
#include <string_view>

#include "Library/Picture.h"
#include "Web/WebFile.h"

namespace kzq {

class WebPicture : public WebFile {
  KZQ_OBJECT(WebPicture, WebFile)
  // From picture file bytes, offered under the name. Bytes that are not a
  // PNG, JPEG or GIF file raise UnsupportedFormatException.
  WebPicture(const String& data, const String& name);
  WebPicture(const Ref<MemoryBlock>& data, const String& name);
  // From a picture, encoded as "image/png" (the default) or "image/jpeg";
  // named "Untitled". A nil picture raises NilObjectException, another
  // format UnsupportedFormatException.
  explicit WebPicture(const Ref<kzq::Picture>& picture, const String& format = "image/png");
  // From a picture file, read now and named after it; it belongs to no one
  // session: every session serves it under its own address, so one picture
  // object can be shown to all. A nil item raises NilObjectException, an
  // item that cannot be read IOException, a file that is not a PNG, JPEG or
  // GIF UnsupportedFormatException.
  explicit WebPicture(const Ref<FolderItem>& file);

  // Pixel size from the file's header; 0 when the header does not tell.
  int32_t Width() const;
  int32_t Height() const;

  // The MIME type of picture file bytes by their signature: "image/png",
  // "image/jpeg", "image/gif", else "application/octet-stream".
  static String MIMETypeOfData(std::string_view bytes);
  // Width and height from a PNG, GIF or JPEG header; false when unknown.
  static bool SizeOfData(std::string_view bytes, int32_t& width, int32_t& height);
};

}  // namespace kzq
