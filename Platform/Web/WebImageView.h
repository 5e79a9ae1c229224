// WebImageView: shows a picture — a WebPicture served from the view's
// session, or an image at URL when it has no picture — at its natural size,
// placed inside the view by AlignHorizontal and AlignVertical and clipped to
// the view. ProtectImage keeps the user from dragging the image out or
// saving it through the context menu. Setting a new picture or URL updates
// the browser at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Library/Picture.h"
#include "Web/WebControl.h"
#include "Web/WebPicture.h"

namespace kzq {

class WebImageView : public WebControl {
  KZQ_OBJECT(WebImageView, WebControl)
  WebImageView();

  // Alignment values: 0 (default) centres, as 2 does.
  enum : int32_t {
    AlignDefault = 0,
    AlignLeft = 1,
    AlignCenter = 2,
    AlignRight = 3,
    AlignTop = 1,
    AlignMiddle = 2,
    AlignBottom = 3,
  };

  // The picture shown; nil for none. The view keeps it alive while it holds
  // it. A file that belongs to no session yet is bound to the view's.
  Ref<WebPicture> Picture() const { return picture_; }
  void SetPicture(const Ref<WebPicture>& picture);
  // A Picture is shown as a PNG WebPicture made from it.
  void SetPicture(const Ref<kzq::Picture>& picture);
  void SetPicture(std::nullptr_t) { SetPicture(Ref<WebPicture>()); }

  // An image address (http, https, data:image or relative), shown while the
  // view has no picture. Other schemes are not shown.
  String URL() const { return url_; }
  void SetURL(const String& url);

  bool ProtectImage() const { return protect_; }
  void SetProtectImage(bool on);

  int32_t AlignHorizontal() const { return alignHorizontal_; }
  void SetAlignHorizontal(int32_t value);
  int32_t AlignVertical() const { return alignVertical_; }
  void SetAlignVertical(int32_t value);

  const char* Kind() const override { return "imageview"; }
  void Describe(web::Json& props) const override;

 private:
  struct Wire;
  // The address the browser loads: the picture's URL in this view's
  // session, else URL when it is an acceptable image address, else empty.
  std::string Source() const;

  Ref<WebPicture> picture_;
  String url_;
  bool protect_ = false;
  int32_t alignHorizontal_ = AlignDefault;
  int32_t alignVertical_ = AlignDefault;
};

}  // namespace kzq
