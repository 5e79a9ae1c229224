/*
 * Moves a dialog between Hidden, Shown and Hiding and keeps the session's record of open dialogs
 * in step. Show attaches the dialog to a page if it has no parent, opens it and has the browser
 * display it. Hide only asks a connected browser to take it away; the browser's "Dismissed" event
 * then leads to Dismiss, which completes the change and raises Event_Dismissed. Close uses the
 * same path with closing_ set, so that Dismiss also removes the dialog from its parent.
 */
#include "Web/WebDialog.h"

#include <nlohmann/json.hpp>

#include "Web/Endpoints.h"
#include "Web/Protocol.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebDialog, "WebDialog", KZQ_GETTER("Title", Title), KZQ_GETTER("Type", DialogType),
                KZQ_GETTER("VerticalCenter", VerticalCenter), KZQ_GETTER("HorizontalCenter", HorizontalCenter),
                KZQ_GETTER("IsShown", IsShown))

struct WebDialog::Wire {
  // Each entry ties a key in the props to the field it is read from. Setters pass a single entry
  // to PropertyChanged, while Describe walks the array, so a new property must be added to the
  // array too or a rendering would omit it.
  static constexpr web::WireProperty title{"title", web::Send<&WebDialog::title_>};
  static constexpr web::WireProperty type{"type", web::Send<&WebDialog::type_>};
  static constexpr web::WireProperty vcenter{"vcenter", web::Send<&WebDialog::vcenter_>};
  static constexpr web::WireProperty hcenter{"hcenter", web::Send<&WebDialog::hcenter_>};
  static constexpr const web::WireProperty* all[] = {&title, &type, &vcenter, &hcenter};
};

WebDialog::WebDialog() {
  // The base setters are called directly because the overrides of SetLeft and SetTop would set
  // placed_. The -1 stands for a side that has no position yet.
  WebControl::SetWidth(300);
  WebControl::SetHeight(200);
  WebControl::SetLeft(-1);
  WebControl::SetTop(-1);
}

void WebDialog::Setup(const Settings& settings) {
  NameAfterClass();
  SetTitle(settings.title);
  SetType(settings.type);
  SetWidth(settings.width);
  SetHeight(settings.height);
  SetResizable(settings.resizable);
  SetMinWidth(settings.minWidth);
  SetMinHeight(settings.minHeight);
}

void WebDialog::SetTitle(const String& title) {
  title_ = title;
  PropertyChanged(Wire::title);
}

void WebDialog::SetType(int32_t type) {
  // Any value other than sheet or palette is stored as modal.
  type_ = (type == TypeSheet || type == TypePalette) ? type : TypeModal;
  PropertyChanged(Wire::type);
}

// An explicit center wins, then a set position, then the middle of the page. Top 100 with height
// 200 gives 200; an unplaced dialog on a page 600 high gives 300. The Top() test is needed because
// placed_ is also set by SetLeft alone, which leaves Top at -1.
int32_t WebDialog::VerticalCenter() const {
  if (vcenter_) return *vcenter_;
  if (placed_ && Top() >= 0) return Top() + Height() / 2;
  Ref<WebPage> page = Page();
  return page ? page->Height() / 2 : Height() / 2;
}

int32_t WebDialog::HorizontalCenter() const {
  if (hcenter_) return *hcenter_;
  if (placed_ && Left() >= 0) return Left() + Width() / 2;
  Ref<WebPage> page = Page();
  return page ? page->Width() / 2 : Width() / 2;
}

void WebDialog::SetVerticalCenter(int32_t v) {
  vcenter_ = v;
  PropertyChanged(Wire::vcenter);
}

void WebDialog::SetHorizontalCenter(int32_t v) {
  hcenter_ = v;
  PropertyChanged(Wire::hcenter);
}

void WebDialog::SetLeft(int32_t v) {
  placed_ = true;
  // An explicit center would override the new position, so it is dropped and the browser told. The
  // vertical center is untouched.
  if (hcenter_) {
    hcenter_.reset();
    PropertyChanged(Wire::hcenter);
  }
  WebControl::SetLeft(v);
}

void WebDialog::SetTop(int32_t v) {
  placed_ = true;
  if (vcenter_) {
    vcenter_.reset();
    PropertyChanged(Wire::vcenter);
  }
  WebControl::SetTop(v);
}

bool WebDialog::AcceptsEvents() const { return Enabled() && Visible() && state_ == State::Shown; }

bool WebDialog::AcceptsEventOffScreen(const std::string& name) const {
  // Code may have shown another page before (or while) closing the dialog.
  return name == "Dismissed" && state_ == State::Hiding;
}

void WebDialog::Show() {
  Ref<WebSession> session = OwnerSession();
  if (!session) session = Ref<WebSession>(WebSession::CurrentOrNull());
  if (!session) return;
  Ref<WebDialog> keep(this);
  if (!Parent()) {
    Ref<WebPage> page = session->CurrentPage();
    if (!page) return;
    page->AddControl(keep);
  } else if (!OwnerSession()) {
    BindTree(session.get());
  }
  // Showing the dialog again cancels a Close that is still waiting for the browser's answer.
  closing_ = false;
  if (!IsOpened()) RaiseOpenTree();
  // Must be set before Render, since Rendered sends the open operation only in this state.
  state_ = State::Shown;
  web::ControlsOf(*session).DialogOpened(*this);
  if (!IsLive()) {
    Render();  // shows it too, when its page is in the browser
  } else {
    SendOperation(web::op::Dialog(ID(), true));
  }
  Raise([this] { Event_Shown(); });
}

void WebDialog::Rendered() {
  if (state_ == State::Shown) SendOperation(web::op::Dialog(ID(), true));
}

void WebDialog::Detached() {
  if (state_ == State::Hidden) return;
  state_ = State::Hidden;
  if (Ref<WebSession> session = OwnerSession()) web::ControlsOf(*session).DialogClosed(*this);
}

void WebDialog::HideUnanswered() {
  // Acts as if the browser had answered, and does nothing unless a Hide is pending.
  if (state_ == State::Hiding) Dismiss();
}

void WebDialog::MsgBox(const String& text) {
  Ref<WebSession> session = OwnerSession();
  if (!session) session = Ref<WebSession>(WebSession::CurrentOrNull());
  if (session) session->MsgBox(text);
}

bool WebDialog::InConnectedBrowser() const {
  Ref<WebSession> session = OwnerSession();
  return session && IsLive() && session->IsConnected();
}

void WebDialog::Hide() {
  if (state_ != State::Shown) return;
  if (!InConnectedBrowser()) {
    // No browser shows it: it is gone at once.
    Dismiss();
    return;
  }
  state_ = State::Hiding;
  SendOperation(web::op::Dialog(ID(), false));
}

// With a connected browser, removal waits until Dismiss; if a Hide is already pending, setting
// closing_ is enough. Without one, Dismiss runs at once. A dialog already hidden is simply
// removed, with no Event_Dismissed.
void WebDialog::Close() {
  if (closing_) return;
  if (state_ == State::Shown && InConnectedBrowser()) {
    closing_ = true;
    Hide();
    return;
  }
  if (state_ == State::Hiding) {
    closing_ = true;
    return;
  }
  Ref<WebDialog> keep(this);
  if (state_ == State::Shown) {
    closing_ = true;
    Dismiss();
    return;
  }
  RemoveFromParent();
}

void WebDialog::Dismiss() {
  Ref<WebDialog> keep(this);
  // The state changes before the event so that a handler may call Show again. Show then sets Shown
  // and clears closing_, and the test below leaves the dialog on its page. The local reference
  // keeps the object alive through the handler and the removal.
  state_ = State::Hidden;
  if (Ref<WebSession> session = OwnerSession()) web::ControlsOf(*session).DialogClosed(*this);
  Raise([this] { Event_Dismissed(); });
  if (closing_ && state_ == State::Hidden) RemoveFromParent();
  closing_ = false;
}

bool WebDialog::HandleEvent(const std::string& name, const web::EventArguments&) {
  if (name == "Dismissed") {
    // The browser's answer to Hide.
    if (state_ != State::Hiding) return false;
    Dismiss();
    return true;
  }
  if (name == "CloseBox") {
    // Only a shown palette accepts its close box. It goes straight to Dismiss without passing
    // through Hiding, so no further answer is awaited.
    if (state_ != State::Shown || type_ != TypePalette) return false;
    Dismiss();
    return true;
  }
  return false;
}

void WebDialog::Describe(web::Json& props) const {
  WebControl::Describe(props);
  web::DescribeWire(*this, Wire::all, props);
}

void WebDialog::Event_Dismissed() {
  if (dismissed_) dismissed_(*this);
}

void WebDialog::Event_Shown() {
  if (shown_) shown_(*this);
}

}  // namespace kzq
