/*
 * Keeps the server's tree of controls and mirrors it to the browser as queued operations. Three
 * states steer this: session_ (whose queue), live_ (the browser has the element) and opened_ (Open
 * was raised). AddChild binds the child, then renders it, then opens it, each step only as far as
 * the parent has come. Render sends a whole description once; after that PropertyChanged sends
 * single values. Parents own their children by reference, while parent_ and session_ are plain
 * pointers that must be cleared before their targets go.
 */
#include "Web/WebControl.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Library/RuntimeExceptions.h"
#include "Web/Protocol.h"
#include "Web/Endpoints.h"
#include "Web/WebApplication.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"
#include "Web/WebStyle.h"
#include "Web/WireProperties.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebControl, "WebControl", KZQ_GETTER("Name", Name), KZQ_GETTER("ControlID", ControlID),
                KZQ_GETTER("Left", Left), KZQ_GETTER("Top", Top), KZQ_GETTER("Width", Width),
                KZQ_GETTER("Height", Height), KZQ_GETTER("Enabled", Enabled), KZQ_GETTER("Visible", Visible),
                KZQ_GETTER("LockLeft", LockLeft), KZQ_GETTER("LockTop", LockTop), KZQ_GETTER("LockRight", LockRight),
                KZQ_GETTER("LockBottom", LockBottom), KZQ_GETTER("LockHorizontal", LockHorizontal),
                KZQ_GETTER("LockVertical", LockVertical), KZQ_GETTER("Style", Style), KZQ_GETTER("Parent", Parent))

namespace {
uint64_t gNextControl = 0;
}

// Ties each browser key to the member or method that supplies its value. Describe sends all of
// them when the element is created, and setters name one entry to send it alone.
struct WebControl::Wire {
  static constexpr web::WireProperty name{"name", web::Send<&WebControl::Name>};
  static constexpr web::WireProperty left{"left", web::Send<&WebControl::left_>};
  static constexpr web::WireProperty top{"top", web::Send<&WebControl::top_>};
  static constexpr web::WireProperty width{"width", web::Send<&WebControl::width_>};
  static constexpr web::WireProperty height{"height", web::Send<&WebControl::height_>};
  static constexpr web::WireProperty lock{"lock", web::Send<&WebControl::LockText>};
  static constexpr web::WireProperty enabled{"enabled", web::Send<&WebControl::enabled_>};
  static constexpr web::WireProperty visible{"visible", web::Send<&WebControl::visible_>};
  static constexpr web::WireProperty style{"style", web::Send<&WebControl::StyleOfControl>};
  static constexpr const web::WireProperty* all[] = {&name, &left,    &top,     &width, &height,
                                                     &lock, &enabled, &visible, &style};
  // Described only when set: most controls have neither.
  static constexpr web::WireProperty labelledBy{"labelledBy", web::Send<&WebControl::captionLabel_>};
  static constexpr web::WireProperty accessibleName{"accessibleName", web::Send<&WebControl::accessibleName_>};
};

WebControl::WebControl() : id_("c" + std::to_string(++gNextControl)) {
  // Without a current session the control stays unbound until BindTree gives it one, for instance
  // when it is added to a bound parent.
  if (WebSession* session = WebSession::CurrentOrNull()) BindTree(session);
}

WebControl::~WebControl() {
  // Children can outlive this control when someone else holds a reference, so their plain pointer
  // to it must be cleared.
  for (auto& child : children_) {
    if (child.get() != nullptr) child->parent_ = nullptr;
  }
  LeaveSession();
}

String WebControl::Name() const { return namedAfterClass_ ? Type().Name() : name_; }

void WebControl::SetName(const String& name) {
  name_ = name;
  namedAfterClass_ = false;
  PropertyChanged(Wire::name);
}

void WebControl::NameAfterClass() {
  name_ = String();
  namedAfterClass_ = true;
  PropertyChanged(Wire::name);
}

void WebControl::SetLeft(int32_t v) {
  left_ = v;
  PropertyChanged(Wire::left);
}
void WebControl::SetTop(int32_t v) {
  top_ = v;
  PropertyChanged(Wire::top);
}
void WebControl::SetWidth(int32_t v) {
  // A negative size becomes 0, so SetWidth(-5) stores and sends 0; Left and Top may be negative.
  width_ = v < 0 ? 0 : v;
  PropertyChanged(Wire::width);
}
void WebControl::SetHeight(int32_t v) {
  height_ = v < 0 ? 0 : v;
  PropertyChanged(Wire::height);
}

void WebControl::SetBounds(const Bounds& bounds) {
  // Goes through the virtual setters, so overrides in derived kinds take part; a live control
  // queues up to four separate changes.
  SetLeft(bounds.left);
  SetTop(bounds.top);
  SetWidth(bounds.width);
  SetHeight(bounds.height);
}

void WebControl::SetAnchors(Anchor anchors) {
  uint8_t before = locks_;
  // The mask drops bits outside the six locks. Anchor::All is 1 + 2 + 4 + 8 = 15, which LockText
  // sends as "ltrb".
  locks_ = static_cast<uint8_t>(anchors) & (kLockLeft | kLockTop | kLockRight | kLockBottom | kLockHorizontal | kLockVertical);
  if (locks_ != before) PropertyChanged(Wire::lock);
}

void WebControl::SetLock(uint8_t bit, bool on) {
  uint8_t before = locks_;
  // From the default 3 (left and top), turning on right (4) gives 7, sent as "ltr"; turning left
  // off after that gives 6, "tr".
  locks_ = on ? (locks_ | bit) : (locks_ & ~bit);
  if (locks_ != before) PropertyChanged(Wire::lock);
}

std::string WebControl::StyleOfControl() const { return style_ ? style_->ClassName() : std::string(); }

std::string WebControl::LockText() const {
  std::string text;
  if (LockLeft()) text += 'l';
  if (LockTop()) text += 't';
  if (LockRight()) text += 'r';
  if (LockBottom()) text += 'b';
  if (LockHorizontal()) text += 'h';
  if (LockVertical()) text += 'v';
  return text;
}

void WebControl::SetEnabled(bool on) {
  // An unchanged value queues nothing.
  if (enabled_ == on) return;
  enabled_ = on;
  PropertyChanged(Wire::enabled);
}

void WebControl::SetVisible(bool on) {
  if (visible_ == on) return;
  visible_ = on;
  PropertyChanged(Wire::visible);
}

Ref<WebStyle> WebControl::Style() const { return style_; }

void WebControl::SetStyle(const Ref<WebStyle>& style) {
  style_ = style;
  // The style goes ahead of the property that names its class. A control that is not live yet has
  // its style sent by Render instead.
  if (live_ && session_ != nullptr && style_) web::ControlsOf(*session_).SendStyle(*style_);
  PropertyChanged(Wire::style);
}

void WebControl::SetCaptionLabel(const WebControl* label) {
  // Keeps the label's ID, not a pointer, so the label may be destroyed without leaving a dangling
  // pointer here. Null clears it, and a live browser is then sent the empty text.
  captionLabel_ = label != nullptr ? label->id_ : std::string();
  PropertyChanged(Wire::labelledBy);
}

void WebControl::SetAccessibleName(const String& name) {
  accessibleName_ = name;
  PropertyChanged(Wire::accessibleName);
}

Ref<WebPage> WebControl::Page() const {
  // The walk starts at the control itself, which is how a page finds itself.
  for (const WebControl* c = this; c != nullptr; c = c->parent_) {
    if (const WebPage* page = c->AsPage()) return Ref<WebPage>(const_cast<WebPage*>(page));
  }
  return nullptr;
}

Ref<WebSession> WebControl::OwnerSession() const { return Ref<WebSession>(session_); }

Ref<WebControl> WebControl::ControlAtIndex(int32_t index) const {
  if (index < 0 || index >= ControlCount()) throw OutOfBoundsException();
  return children_[static_cast<size_t>(index)];
}

Ref<WebControl> WebControl::ControlWithName(const String& name) const {
  // Looks at direct children only, not at their descendants.
  for (const auto& child : children_) {
    if (SameText(child->Name(), name)) return child;
  }
  return nullptr;
}

int32_t WebControl::ZIndex() const {
  // A control without a parent also gives 0, the same as the bottom child.
  if (parent_ == nullptr) return 0;
  for (size_t i = 0; i < parent_->children_.size(); ++i) {
    if (parent_->children_[i].get() == this) return static_cast<int32_t>(i);
  }
  return 0;
}

void WebControl::ExecuteJavaScript(const String& script) {
  // Needs a session but not a live element, unlike SendControlOperation.
  SendOperation(web::op::Script(script.ToUTF8()));
}

void WebControl::Event_Open() {
  if (openHandler_) openHandler_(*this);
}

void WebControl::AddChild(const Ref<WebControl>& child, std::optional<int32_t> layer) {
  // Adding a control to the parent it already has changes nothing, not even its layer.
  if (child.get() == nullptr || child.get() == this || child->parent_ == this) return;
  for (WebControl* up = parent_; up != nullptr; up = up->parent_) {
    if (up == child.get()) return;  // a control cannot hold its own parent
  }
  // Holds the control while its old parent lets go of its own reference.
  Ref<WebControl> keep = child;
  if (child->parent_ != nullptr) child->parent_->RemoveChild(child.get());
  // Without a layer the child goes on top. With children of layers 1, 3 and none, a new one of
  // layer 1 goes to index 1, and one of layer 5 to index 2, just below the child that has no
  // layer.
  auto at = children_.end();
  if (layer) {
    // Above every child of a lower or equal layer, below the others and
    // below the children that have none.
    at = std::find_if(children_.begin(), children_.end(),
                      [&](const Ref<WebControl>& c) { return !c->layer_ || *c->layer_ > *layer; });
  }
  child->layer_ = layer;
  children_.insert(at, child);
  child->parent_ = this;
  // Binding comes first because Render needs the session. When this parent has no session, the
  // child keeps the one it had.
  if (session_ != nullptr) child->BindTree(session_);
  if (live_) child->Render();
  if (opened_) child->RaiseOpenTree();
}

void WebControl::RemoveChild(WebControl* child) {
  for (auto it = children_.begin(); it != children_.end(); ++it) {
    if (it->get() != child) continue;
    Ref<WebControl> keep = *it;
    // The hooks run while the child still has its parent and session, so an override of Detached
    // can still reach its page.
    child->DetachTree();
    // Must come before ForgetBrowser, which clears the live_ tested here. Only the root of the
    // removed subtree is named in the operation.
    if (session_ != nullptr && child->live_) web::ControlsOf(*session_).Enqueue(web::op::Remove(child->id_));
    // Clears live_ throughout the subtree, so that adding the control again creates its elements
    // anew.
    child->ForgetBrowser();
    child->parent_ = nullptr;
    // Searched for again because a Detached override may have changed children_, which would make
    // the loop's iterator invalid.
    children_.erase(std::find_if(children_.begin(), children_.end(), [child](const Ref<WebControl>& c) { return c.get() == child; }));
    return;
  }
}

void WebControl::RemoveFromParent() {
  if (parent_ != nullptr) parent_->RemoveChild(this);
}

void WebControl::Render() {
  // A control that is already live is not sent twice, and nothing is described for a session
  // without a browser.
  if (live_ || session_ == nullptr || !web::ControlsOf(*session_).HasBrowser()) return;
  if (parent_ != nullptr && !parent_->live_) return;  // comes with its parent
  Ref<WebControl> keep(this);
  if (style_) web::ControlsOf(*session_).SendStyle(*style_);
  web::Json props = web::Json::object();
  Describe(props);
  // A control added below others that the browser has already goes beneath them.
  std::string before;
  if (parent_ != nullptr) {
    const auto& siblings = parent_->children_;
    auto self = std::find_if(siblings.begin(), siblings.end(), [this](const Ref<WebControl>& c) { return c.get() == this; });
    // Finds the nearest sibling above that the browser has. With c4 and c5 live and this control,
    // c9, between them, before is "c5". When a parent is first rendered its children go in order,
    // so none above is live yet and before stays empty.
    auto above = std::find_if(self, siblings.end(), [](const Ref<WebControl>& c) { return c->live_; });
    if (self != siblings.end() && above != siblings.end()) before = (*above)->id_;
  }
  web::ControlsOf(*session_).Enqueue(web::op::Create(id_, Kind(), parent_ != nullptr ? parent_->id_ : std::string(), std::move(props),
                                    before));
  // Set before the children render, since each of them checks that its parent is live.
  live_ = true;
  // A copy, because the hooks called below may add or remove children.
  std::vector<Ref<WebControl>> children = children_;
  for (auto& child : children) child->Render();
  Rendered();
}

void WebControl::PropertyChanged(const web::WireProperty& property) {
  // Nothing is lost for a control that is not live: the field keeps its value and Describe reads
  // it at Render. The value is read here, so a setter must store it before calling.
  if (!live_ || session_ == nullptr) return;
  web::ControlsOf(*session_).Enqueue(web::op::Set(id_, property.name, property.send(*this)));
}

void WebControl::SendOperation(const web::Json& op) {
  if (session_ != nullptr) web::ControlsOf(*session_).Enqueue(op);
}

void WebControl::SendControlOperation(const char* name, const web::Json& data) {
  if (!live_ || session_ == nullptr) return;
  web::ControlsOf(*session_).Enqueue(web::op::Control(id_, name, data));
}

void WebControl::Raise(const std::function<void()>& handler) {
  // The handler runs under the session's exception routing, else the application's. With neither,
  // an exception goes straight to the caller.
  if (session_ != nullptr) {
    web::ControlsOf(*session_).Run(handler);
  } else if (WebApplication* app = WebApplication::Current()) {
    app->RunHandler(handler, Name().ToUTF8().c_str());
  } else {
    handler();
  }
}

void WebControl::Describe(web::Json& props) const {
  web::DescribeWire(*this, Wire::all, props);
  if (!captionLabel_.empty()) props[Wire::labelledBy.name] = Wire::labelledBy.send(*this);
  if (!accessibleName_.IsEmpty()) props[Wire::accessibleName.name] = Wire::accessibleName.send(*this);
}

// Events and browser changes are refused by default; a kind that takes them overrides HandleEvent
// or ApplyChange.
bool WebControl::HandleEvent(const std::string&, const web::EventArguments&) { return false; }

bool WebControl::AcceptsEventOffScreen(const std::string&) const { return false; }

void WebControl::Rendered() {}

void WebControl::Detached() {}

void WebControl::ShownWithPage() { ShowChildrenWithPage(); }

void WebControl::ShowChildrenWithPage() {
  std::vector<Ref<WebControl>> children = children_;
  for (auto& child : children) child->ShownWithPage();
}

void WebControl::DetachTree() {
  Ref<WebControl> keep(this);
  // Only tells the hooks; live_, session_ and parent_ are left for the caller to deal with.
  Detached();
  std::vector<Ref<WebControl>> children = children_;
  for (auto& child : children) child->DetachTree();
}

bool WebControl::ApplyChange(const std::string&, const web::Json&) { return false; }

void WebControl::BindTree(WebSession* session) {
  // Moving to another session unregisters from the old one and clears live_, so the new browser
  // gets a full description. Children are visited even when this control's session is unchanged,
  // since theirs may differ.
  if (session_ != session) {
    LeaveSession();
    session_ = session;
    if (session_ != nullptr) web::ControlsOf(*session_).Register(*this);
  }
  for (auto& child : children_) child->BindTree(session);
}

void WebControl::LeaveSession() {
  if (session_ == nullptr) return;
  WebSession* session = session_;
  // Cleared before Unregister, so a repeated call finds no session and returns. The local copy is
  // needed for the call below.
  session_ = nullptr;
  live_ = false;
  web::ControlsOf(*session).Unregister(*this);
}

void WebControl::ForgetBrowser() {
  live_ = false;
  // No copy of the list is needed here, as no handler or hook runs during the walk.
  for (auto& child : children_) child->ForgetBrowser();
}

void WebControl::RaiseOpenTree() {
  std::vector<Ref<WebControl>> children = children_;
  for (auto& child : children) child->RaiseOpenTree();
  // Tested after the children are visited, so a later call still reaches those not yet opened
  // under an open parent.
  if (opened_) return;
  // Set before the handler runs: a child that the handler adds here is then opened by AddChild at
  // once, and a nested call does not raise Open twice.
  opened_ = true;
  Ref<WebControl> keep(this);
  Raise([this] { Event_Open(); });
}

}  // namespace kzq
