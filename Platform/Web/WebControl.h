// WebControl: the base of everything a session shows — pages, containers,
// dialogs and controls. A control has a process-wide unique ControlID, a
// place (Left, Top, Width, Height with the six locks), Enabled, Visible, a
// Style and an Open event; pages, containers and dialogs hold child
// controls in layer order (see WebSurface: by layer number, the others on
// top in the order added).
//
// A control belongs to the session that is current when it is made, or to
// the session of the parent it is added to. Changing a property of a control
// that its browser shows queues the change for that browser, whichever
// session's handler made it (server push).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Library/Introspection.h"
#include "Library/Text.h"

namespace kzq {

namespace web {
using Json = nlohmann::json;
class EventArguments;
struct WireProperty;
struct GridCell;
}

class WebSession;
class WebPage;
class WebStyle;

// The edges of its parent a control keeps its distance to when the parent
// grows, as one value: Anchor::Left | Anchor::Top (the default), All for the
// four edges, None to keep the offset from the middle; Horizontal and
// Vertical keep the control centred.
enum class Anchor : uint8_t {
  None = 0,
  Left = 1,
  Top = 2,
  Right = 4,
  Bottom = 8,
  Horizontal = 16,
  Vertical = 32,
  All = Left | Top | Right | Bottom,
};
constexpr Anchor operator|(Anchor a, Anchor b) { return static_cast<Anchor>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b)); }
constexpr bool Includes(Anchor set, Anchor edge) { return (static_cast<uint8_t>(set) & static_cast<uint8_t>(edge)) != 0; }

// A control's place in its parent: pixels from the parent's top left corner.
struct Bounds {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class WebControl : public Object {
  KZQ_OBJECT(WebControl, Object)
  WebControl();
  ~WebControl() override;
  WebControl(const WebControl&) = delete;
  WebControl& operator=(const WebControl&) = delete;

  // "c" and a number: unique in the process, never reused.
  String ControlID() const { return String(id_); }
  const std::string& ID() const { return id_; }

  String Name() const;
  void SetName(const String& name);

  int32_t Left() const { return left_; }
  int32_t Top() const { return top_; }
  virtual int32_t Width() const { return width_; }
  virtual int32_t Height() const { return height_; }
  virtual void SetLeft(int32_t v);
  virtual void SetTop(int32_t v);
  virtual void SetWidth(int32_t v);
  virtual void SetHeight(int32_t v);
  // Left, Top, Width and Height at once.
  void SetBounds(const Bounds& bounds);

  // Locks: an edge locked keeps its distance to the parent's edge when the
  // parent grows; LockHorizontal and LockVertical keep the control centred.
  // Without a lock on either side the control keeps its offset from the middle.
  bool LockLeft() const { return (locks_ & kLockLeft) != 0; }
  bool LockTop() const { return (locks_ & kLockTop) != 0; }
  bool LockRight() const { return (locks_ & kLockRight) != 0; }
  bool LockBottom() const { return (locks_ & kLockBottom) != 0; }
  bool LockHorizontal() const { return (locks_ & kLockHorizontal) != 0; }
  bool LockVertical() const { return (locks_ & kLockVertical) != 0; }
  void SetLockLeft(bool on) { SetLock(kLockLeft, on); }
  void SetLockTop(bool on) { SetLock(kLockTop, on); }
  void SetLockRight(bool on) { SetLock(kLockRight, on); }
  void SetLockBottom(bool on) { SetLock(kLockBottom, on); }
  void SetLockHorizontal(bool on) { SetLock(kLockHorizontal, on); }
  void SetLockVertical(bool on) { SetLock(kLockVertical, on); }
  // The six locks as one value.
  Anchor Anchors() const { return static_cast<Anchor>(locks_); }
  void SetAnchors(Anchor anchors);

  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool on);
  bool Visible() const { return visible_; }
  virtual void SetVisible(bool on);
  Ref<WebStyle> Style() const;
  virtual void SetStyle(const Ref<WebStyle>& style);

  // What a screen reader calls the control. With a caption label (the label
  // a surface places beside the control, "Login:" beside the login field) it
  // is that label's text; else AccessibleName; else, for the kinds that must
  // have one (text fields and areas, popup menus, check boxes without a
  // caption, radio groups, image views), the control's Name made readable
  // ("NewNameField" reads "New Name Field").
  const std::string& CaptionLabelID() const { return captionLabel_; }
  void SetCaptionLabel(const WebControl* label);
  String AccessibleName() const { return accessibleName_; }
  void SetAccessibleName(const String& name);

  // The parent (page, container or dialog), nil for a page or a control not yet added.
  Ref<WebControl> Parent() const { return Ref<WebControl>(parent_); }
  // The page the control is on (itself for a page), nil when it is on none.
  Ref<WebPage> Page() const;
  // The session the control belongs to, nil when it belongs to none.
  Ref<WebSession> OwnerSession() const;

  // Child controls in layer order: those given a layer number (see
  // WebSurface) sorted by it, those without one above them in adding order.
  int32_t ControlCount() const { return static_cast<int32_t>(children_.size()); }
  Ref<WebControl> ControlAtIndex(int32_t index) const;  // raises OutOfBoundsException
  // The first child of that name (letter case ignored), nil when there is none.
  Ref<WebControl> ControlWithName(const String& name) const;
  // Layer of the control within its parent: 0 is the bottom.
  int32_t ZIndex() const;

  // Runs script in the control's browser, in order with the other operations.
  virtual void ExecuteJavaScript(const String& script);

  // The Open event: once, before the control is first shown.
  void SetOpenHandler(std::function<void(WebControl&)> handler) { openHandler_ = std::move(handler); }

  // ---- for the framework and for new kinds of controls ----

  // The browser runtime's kind of element ("label", "button", ...).
  virtual const char* Kind() const = 0;
  // Every property the browser needs to build the element.
  virtual void Describe(web::Json& props) const;
  // A browser event for this control; false refuses it.
  virtual bool HandleEvent(const std::string& name, const web::EventArguments& args);
  // A value the browser changed ("text", "value", ...); false refuses it.
  virtual bool ApplyChange(const std::string& key, const web::Json& value);
  // Whether the control takes events now (enabled and visible).
  virtual bool AcceptsEvents() const { return enabled_ && visible_; }
  // Whether its children take events now, as far as it decides (enabled and visible).
  virtual bool PassesEvents() const { return enabled_ && visible_; }
  // An event the control takes wherever it is, also off the current page.
  virtual bool AcceptsEventOffScreen(const std::string& name) const;
  bool IsOpened() const { return opened_; }
  // True while the session's browser has the element.
  bool IsLive() const { return live_; }
  // The control itself when it is a page, else null.
  virtual WebPage* AsPage() { return nullptr; }
  virtual const WebPage* AsPage() const { return nullptr; }
  // Sends the control and its children to its session's browser, unless the
  // browser has it or has not its parent (then it comes with the parent).
  void Render();
  // The browser no longer has the elements of the control and its children.
  void ForgetBrowser();
  // Binds the control and its children to a session (null: to none).
  void BindTree(WebSession* session);
  // The control leaves the session it belongs to (which is going).
  void LeaveSession();

 protected:
  virtual void Event_Open();

  // From now until SetName, Name() is the name of the control's class record
  // (read when asked, so that the constructor of a base class may call it).
  void NameAfterClass();

  // Hooks the framework calls; the defaults do nothing but pass them on.
  // Rendered: the browser has just been sent the control and its children.
  virtual void Rendered();
  // Detached: the control is gone from its page's screen for good (taken out
  // of its parent, or its page closed); it is told before its children.
  virtual void Detached();
  // ShownWithPage: the page it is on was shown; the default tells the children.
  virtual void ShownWithPage();

  // Tells the children that the page was shown (ShownWithPage).
  void ShowChildrenWithPage();
  // Tells the control and its children that they are detached (Detached).
  void DetachTree();
  // Takes the control out of its parent.
  void RemoveFromParent();
  // Open events of the children, then of the control itself, once each.
  void RaiseOpenTree();

  // Children: pages, containers and dialogs offer AddControl/RemoveControl on
  // these. A child with a layer goes above the children of lower or equal
  // layers and below the rest; one without goes on top.
  void AddChild(const Ref<WebControl>& child, std::optional<int32_t> layer = std::nullopt);
  void RemoveChild(WebControl* child);

  // Queues a changed property of the control's wire table (WireProperties.h),
  // with its current value, for the browser when it shows the control.
  void PropertyChanged(const web::WireProperty& property);
  // A setter's whole work: the field takes the value, the browser hears of the property.
  template <class T>
  void SetWire(T& field, T value, const web::WireProperty& property) {
    field = std::move(value);
    PropertyChanged(property);
  }
  // Queues an operation for the control's browser.
  void SendOperation(const web::Json& op);
  // Queues an operation of the control's own kind ({"op": "control"}) while
  // the browser shows it; the browser's kind receives it in operation(c, name, data).
  void SendControlOperation(const char* name, const web::Json& data);
  // Runs a handler of this control with the session's exception routing.
  void Raise(const std::function<void()>& handler);

 private:
  enum : uint8_t {
    kLockLeft = static_cast<uint8_t>(Anchor::Left),
    kLockTop = static_cast<uint8_t>(Anchor::Top),
    kLockRight = static_cast<uint8_t>(Anchor::Right),
    kLockBottom = static_cast<uint8_t>(Anchor::Bottom),
    kLockHorizontal = static_cast<uint8_t>(Anchor::Horizontal),
    kLockVertical = static_cast<uint8_t>(Anchor::Vertical),
  };
  void SetLock(uint8_t bit, bool on);
  std::string LockText() const;
  std::string StyleOfControl() const;  // its style's class name, empty for none
  // The wire table (WireProperties.h).
  struct Wire;

  std::string id_;
  String name_;
  // Named after its class record until SetName (see NameAfterClass).
  bool namedAfterClass_ = false;
  int32_t left_ = 0, top_ = 0, width_ = 100, height_ = 22;
  uint8_t locks_ = kLockLeft | kLockTop;
  std::optional<int32_t> layer_;  // the layer number it was added with
  bool enabled_ = true;
  bool visible_ = true;
  bool opened_ = false;
  bool live_ = false;
  Ref<WebStyle> style_;
  std::string captionLabel_;  // the caption label's ID, empty for none
  String accessibleName_;
  WebControl* parent_ = nullptr;
  WebSession* session_ = nullptr;
  std::vector<Ref<WebControl>> children_;
  std::function<void(WebControl&)> openHandler_;
};

}  // namespace kzq
