/*
 * Keeps an image view's picture, address, protection flag and alignment, and passes them to the
 * browser through one table of wire properties. Setters store the value first and then announce
 * its property; Describe sends the whole table for the element. Picture and URL share the single
 * "src" property, whose value Source works out from both.
 */
#include "Web/WebImageView.h"

#include <nlohmann/json.hpp>

#include "Web/AsciiText.h"
#include "Web/WebSession.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebImageView, "WebImageView", KZQ_GETTER("Picture", Picture), KZQ_GETTER("URL", URL),
                KZQ_GETTER("ProtectImage", ProtectImage), KZQ_GETTER("AlignHorizontal", AlignHorizontal),
                KZQ_GETTER("AlignVertical", AlignVertical))

struct WebImageView::Wire {
  // Bound to the method Source, so the address is worked out from picture_ and url_ when it is
  // sent.
  static constexpr web::WireProperty src{"src", web::Send<&WebImageView::Source>};
  static constexpr web::WireProperty protect{"protect", web::Send<&WebImageView::protect_>};
  static constexpr web::WireProperty alignH{"alignH", web::Send<&WebImageView::alignHorizontal_>};
  static constexpr web::WireProperty alignV{"alignV", web::Send<&WebImageView::alignVertical_>};
  static constexpr const web::WireProperty* all[] = {&src, &protect, &alignH, &alignV};
};

namespace {

// An address an image element may load: http(s), an image data URL, a blob,
// or one without a scheme (relative to the application).
bool AcceptableImageAddress(const std::string& url) {
  std::string lower = web::LowerASCII(url);
  size_t colon = lower.find(':');
  size_t end = lower.find_first_of("/?#");
  // A colon after the first slash, question mark or hash belongs to the path, not a scheme:
  // "pics/a:b.png" has its slash at 4 and its colon at 6, so it counts as relative.
  if (colon == std::string::npos || (end != std::string::npos && end < colon)) return true;
  return lower.rfind("http:", 0) == 0 || lower.rfind("https:", 0) == 0 || lower.rfind("data:image/", 0) == 0 ||
         lower.rfind("blob:", 0) == 0;
}

}  // namespace

WebImageView::WebImageView() {
  SetWidth(100);
  SetHeight(100);
}

void WebImageView::SetPicture(const Ref<WebPicture>& picture) {
  picture_ = picture;
  PropertyChanged(Wire::src);
}

void WebImageView::SetPicture(const Ref<kzq::Picture>& picture) {
  SetPicture(picture ? New<WebPicture>(picture) : Ref<WebPicture>());
}

void WebImageView::SetURL(const String& url) {
  url_ = url;
  PropertyChanged(Wire::src);
}

void WebImageView::SetProtectImage(bool on) {
  protect_ = on;
  PropertyChanged(Wire::protect);
}

void WebImageView::SetAlignHorizontal(int32_t value) {
  alignHorizontal_ = value;
  PropertyChanged(Wire::alignH);
}

void WebImageView::SetAlignVertical(int32_t value) {
  alignVertical_ = value;
  PropertyChanged(Wire::alignV);
}

std::string WebImageView::Source() const {
  // The picture wins even when URL is set; clearing it brings URL back.
  if (picture_) return picture_->URLIn(OwnerSession().get()).ToUTF8();
  std::string url = url_.ToUTF8();
  return AcceptableImageAddress(url) ? url : std::string();
}

void WebImageView::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

}  // namespace kzq
