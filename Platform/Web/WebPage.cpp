/*
 * Ties a page to its session and keeps the browser's copy in step. Setters store a value and
 * announce it through the wire table, from which Describe also builds the full description. Show
 * takes a page through permission, attachment, opening and the swap of the current page, in that
 * order; Close takes it out again. Handlers run in the middle of these steps and may show or close
 * pages themselves, so the methods hold references and check the state again afterwards.
 */
#include "Web/WebPage.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Web/AsciiText.h"
#include "Web/Endpoints.h"
#include "Web/Protocol.h"
#include "Web/WebFile.h"
#include "Web/WebSession.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebPage, "WebPage", KZQ_GETTER("Title", Title), KZQ_GETTER("MinWidth", MinWidth),
                KZQ_GETTER("MinHeight", MinHeight), KZQ_PROPERTY(_ImplicitInstance))

struct WebPage::Wire {
  // Each entry serves twice: its setter passes it to PropertyChanged, and Describe walks all[], so
  // an entry missing there would be left out of the description.
  static constexpr web::WireProperty title{"title", web::Send<&WebPage::title_>};
  static constexpr web::WireProperty minWidth{"minWidth", web::Send<&WebPage::minWidth_>};
  static constexpr web::WireProperty minHeight{"minHeight", web::Send<&WebPage::minHeight_>};
  static constexpr const web::WireProperty* all[] = {&title, &minWidth, &minHeight};
};

WebPage::WebPage() {
  WebControl::SetWidth(600);
  WebControl::SetHeight(400);
}

void WebPage::Setup(const Settings& settings) {
  NameAfterClass();
  SetTitle(settings.title);
  SetWidth(settings.width);
  SetHeight(settings.height);
  SetMinWidth(settings.minWidth);
  SetMinHeight(settings.minHeight);
}

void WebPage::SetTitle(const String& title) {
  title_ = title;
  PropertyChanged(Wire::title);
}

void WebPage::SetMinWidth(int32_t v) {
  minWidth_ = std::max(0, v);
  PropertyChanged(Wire::minWidth);
}

void WebPage::SetMinHeight(int32_t v) {
  minHeight_ = std::max(0, v);
  PropertyChanged(Wire::minHeight);
}

int32_t WebPage::Width() const {
  Ref<WebSession> session = OwnerSession();
  // 0 stands for a size not known yet, and then the design width is returned without applying the
  // minimum. With minWidth_ 600, a browser width of 500 gives 600 and one of 1024 gives 1024.
  const int32_t browser = session ? web::ControlsOf(*session).BrowserWidth() : 0;
  if (browser > 0) return std::max(browser, minWidth_);
  return WebControl::Width();
}

int32_t WebPage::Height() const {
  Ref<WebSession> session = OwnerSession();
  const int32_t browser = session ? web::ControlsOf(*session).BrowserHeight() : 0;
  if (browser > 0) return std::max(browser, minHeight_);
  return WebControl::Height();
}

void WebPage::Show() {
  Ref<WebSession> session = OwnerSession();
  if (!session) session = Ref<WebSession>(WebSession::CurrentOrNull());
  if (!session || session->HasEnded()) return;
  // AllowShow and the handlers below may close the page, so this reference keeps it alive to the
  // end.
  Ref<WebPage> keep(this);
  if (!AllowShow()) return;
  session->AddControl(keep);
  if (!IsOpened()) RaiseOpenTree();
  WebPage* old = web::ControlsOf(*session).MakeCurrent(*this);
  // Showing the current page again raises Shown but no Hidden.
  if (old != nullptr && old != this) {
    Ref<WebPage> keepOld(old);
    old->Raise([old] { old->Event_Hidden(); });
  }
  ShowChildrenWithPage();
  // The Shown handler may show another page or end the session, hence the conditions on the layout
  // check that follows.
  Raise([this] { Event_Shown(); });
  // Shown at a size other than the one it was last laid out at.
  if (IsCurrent() && !session->HasEnded()) CheckLayoutSize();
}

void WebPage::Close() {
  Ref<WebSession> session = OwnerSession();
  if (!session) return;
  Ref<WebPage> keep(this);
  bool wasCurrent = false;
  // A second Close stops here. wasCurrent has to come from DropPage, since the page is no longer
  // in the session when Hidden is raised.
  if (!web::ControlsOf(*session).DropPage(*this, wasCurrent)) return;
  // Its dialogs go with it, without an answer from the browser.
  DetachTree();
  ForgetBrowser();
  if (wasCurrent) Raise([this] { Event_Hidden(); });
}

bool WebPage::IsCurrent() const {
  Ref<WebSession> session = OwnerSession();
  return session && session->CurrentPage().get() == this;
}

void WebPage::CheckLayoutSize() {
  if (!laidOut_) {
    laidOut_ = true;
    laidOutWidth_ = DesignWidth();
    laidOutHeight_ = DesignHeight();
  }
  int32_t width = Width(), height = Height();
  if (width == laidOutWidth_ && height == laidOutHeight_) return;
  // Stored before the event, so a handler that leads back here at the same size raises nothing
  // more.
  laidOutWidth_ = width;
  laidOutHeight_ = height;
  Ref<WebPage> keep(this);
  Raise([this] { Event_Resized(); });
}

void WebPage::MsgBox(const String& text) { SendOperation(web::op::MsgBox(text.ToUTF8())); }

void WebPage::ShowURL(const String& url, bool newWindow) {
  std::string target = url.ToUTF8();
  std::string lower = web::LowerASCII(target);
  // A script or data address would run in the application's origin.
  size_t colon = lower.find(':');
  // A colon after the first slash belongs to a path: "docs/a:b" has its slash at 4 and its colon
  // at 6, so it counts as relative.
  size_t slash = lower.find('/');
  bool hasScheme = colon != std::string::npos && (slash == std::string::npos || colon < slash);
  if (hasScheme && lower.rfind("http:", 0) != 0 && lower.rfind("https:", 0) != 0 && lower.rfind("mailto:", 0) != 0)
    return;
  // A file served as an attachment is saved while the page stays.
  Ref<WebSession> session = OwnerSession();
  bool download = !newWindow && session && WebFile::ServesAttachment(*session, target);
  SendOperation(web::op::Url(target, newWindow, download));
}

void WebPage::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

bool WebPage::HandleEvent(const std::string&, const web::EventArguments&) { return false; }

bool WebPage::AllowShow() { return true; }

bool WebPage::AllowEvents(WebControl&) { return true; }

bool WebPage::AdmitsEvents(WebControl& target) {
  // AllowEvents may close the page or remove the target, so both are held until the answer is
  // back.
  Ref<WebPage> keep(this);
  Ref<WebControl> keepTarget(&target);
  Ref<WebSession> session = OwnerSession();
  if (!session) return AllowEvents(target);
  // A failing check refuses, and its exception goes where a handler's goes.
  bool allowed = false;
  web::ControlsOf(*session).Run([&] { allowed = AllowEvents(target); });
  return allowed;
}

// An override that doesn't call this version keeps the handler set with SetShownHandler from
// running.
void WebPage::Event_Shown() {
  if (shown_) shown_(*this);
}
void WebPage::Event_Hidden() {
  if (hidden_) hidden_(*this);
}
void WebPage::Event_Resized() {
  if (resized_) resized_(*this);
}

}  // namespace kzq
