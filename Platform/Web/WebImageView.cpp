#include "Web/WebImageView.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "Web/WebSession.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebImageView, "WebImageView", KZQ_GETTER("Picture", Picture), KZQ_GETTER("URL", URL),
                KZQ_GETTER("ProtectImage", ProtectImage), KZQ_GETTER("AlignHorizontal", AlignHorizontal),
                KZQ_GETTER("AlignVertical", AlignVertical))

namespace {

// An address an image element may load: http(s), an image data URL, a blob,
// or one without a scheme (relative to the application).
bool AcceptableImageAddress(const std::string& url) {
  std::string lower;
  for (char c : url) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t colon = lower.find(':');
  size_t end = lower.find_first_of("/?#");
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
  PropertyChanged("src", Source());
}

void WebImageView::SetPicture(const Ref<kzq::Picture>& picture) {
  SetPicture(picture ? New<WebPicture>(picture) : Ref<WebPicture>());
}

void WebImageView::SetURL(const String& url) {
  url_ = url;
  PropertyChanged("src", Source());
}

void WebImageView::SetProtectImage(bool on) {
  protect_ = on;
  PropertyChanged("protect", on);
}

void WebImageView::SetAlignHorizontal(int32_t value) {
  alignHorizontal_ = value;
  PropertyChanged("alignH", value);
}

void WebImageView::SetAlignVertical(int32_t value) {
  alignVertical_ = value;
  PropertyChanged("alignV", value);
}

std::string WebImageView::Source() const {
  if (picture_) return picture_->URLIn(OwnerSession().get()).ToUTF8();
  std::string url = url_.ToUTF8();
  return AcceptableImageAddress(url) ? url : std::string();
}

void WebImageView::Describe(web::Json& props) const {
  WebControl::Describe(props);
  props["src"] = Source();
  props["protect"] = protect_;
  props["alignH"] = alignHorizontal_;
  props["alignV"] = alignVertical_;
}

}  // namespace kzq
