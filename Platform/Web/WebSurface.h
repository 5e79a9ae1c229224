// WebSurface: what pages, dialogs and containers have in common, the
// controls they hold, and the one way to write them down: a table of
// controls, one row a control.
//
//   List = Add<WebListBox>("List", {20, 48, 760, 472}, Layer{1}, Anchor::All,
//                          On<Event::SelectionChanged>(this, &UsersPage::List_SelectionChanged));
//   EditButton = Add<WebButton>("EditButton", {132, 532, 110, 22}, Layer{4}, Anchor::Left | Anchor::Bottom,
//                               Caption("Edit User"), Disabled,
//                               On<Event::Action>(this, &UsersPage::EditButton_Action));
//
// Add makes the control (New<T>()), names it, places it, anchors it to the
// left and top, applies the settings in the order given and adds it. The
// settings, each optional and in any order:
//   Anchor::...        the edges it keeps (Anchor::None, Anchor::All, Anchor::Left | Anchor::Bottom, ...)
//   Layer{n}           its layer: children with a layer are stacked by it (equal layers in adding
//                      order), children without one above them in adding order, so controls can
//                      be made in one order and layered in another
//   Caption("...")     a button's or check box's caption, a dialog's title
//   Text("...")        a label's or text field's text
//   Disabled, Invisible
//   CaptionedBy(Label1) the label placed beside it as its caption: a screen reader names it by the label
//   AriaLabel("...")   what a screen reader calls it where no label captions it
//   WithStyle(style)
//   On<Event::Action>(this, &Page::Method)        a handler from a member function (the events in
//   On(&Control::SetXHandler, this, &Page::Method) namespace Event, or any handler setter)
//   any callable taking T&, for everything else: [](WebListBox& l) { l.SetColumnCount(2); }
// A setting that does not fit the control, or a handler whose parameters do
// not fit the event, does not compile.
//
// Handlers made by Handler(owner, &Class::Method) call the method on owner,
// which must outlive the control's events (as a lambda capturing `this`
// would): normally the page or dialog that holds the control.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "Web/WebControl.h"
#include "Web/WebStyle.h"

namespace kzq {

// ---- settings of a table row ----------------------------------------------------

struct Layer {
  int32_t value;
};

struct Caption {
  explicit Caption(String t) : text(std::move(t)) {}
  String text;
};

struct Text {
  explicit Text(String t) : text(std::move(t)) {}
  String text;
};

struct WithStyle {
  explicit WithStyle(Ref<WebStyle> s) : style(std::move(s)) {}
  Ref<WebStyle> style;
};

struct CaptionedBy {
  explicit CaptionedBy(const Ref<WebControl>& l) : label(l.get()) {}
  const WebControl* label;
};

struct AriaLabel {
  explicit AriaLabel(String t) : text(std::move(t)) {}
  String text;
};

struct DisabledSetting {};
struct InvisibleSetting {};
inline constexpr DisabledSetting Disabled{};
inline constexpr InvisibleSetting Invisible{};

// ---- handlers from member functions -----------------------------------------------

// A callable with the parameters of the method that calls it on owner.
template <class Owner, class Class, class R, class... Params>
auto Handler(Owner* owner, R (Class::*method)(Params...)) {
  static_assert(std::is_base_of_v<Class, Owner>, "Handler: the method is not one of the owner's class");
  return [owner, method](Params... args) -> R { return (owner->*method)(std::forward<Params>(args)...); };
}
template <class Owner, class Class, class R, class... Params>
auto Handler(const Owner* owner, R (Class::*method)(Params...) const) {
  static_assert(std::is_base_of_v<Class, Owner>, "Handler: the method is not one of the owner's class");
  return [owner, method](Params... args) -> R { return (owner->*method)(std::forward<Params>(args)...); };
}

// The framework's events by name, for On<Event::Name>: each attaches a
// handler with the control's Set<Name>Handler.
namespace Event {
#define KZQ_WEB_EVENT(Name)                                                                         \
  struct Name {                                                                                      \
    template <class C, class H>                                                                      \
    auto operator()(C& control, H&& handler) const -> decltype(control.Set##Name##Handler(std::forward<H>(handler))) { \
      return control.Set##Name##Handler(std::forward<H>(handler));                                   \
    }                                                                                                \
  };
KZQ_WEB_EVENT(Action) KZQ_WEB_EVENT(SelectionChanged) KZQ_WEB_EVENT(TextChanged) KZQ_WEB_EVENT(KeyPressed)
KZQ_WEB_EVENT(ValueChanged) KZQ_WEB_EVENT(DoubleClick) KZQ_WEB_EVENT(Shown) KZQ_WEB_EVENT(Hidden)
KZQ_WEB_EVENT(Resized) KZQ_WEB_EVENT(Dismissed)
#undef KZQ_WEB_EVENT

// Open is every control's: its handler gets the control as its own class.
struct Open {
  template <class C, class H>
  auto operator()(C& control, H&& handler) const -> decltype(handler(control), void()) {
    control.SetOpenHandler([h = std::forward<H>(handler)](WebControl& c) mutable { h(static_cast<C&>(c)); });
  }
};
}  // namespace Event

// Attaches a handler through a handler setter given as a member pointer.
template <class Setter>
struct HandlerSetter {
  Setter setter;
  template <class C, class H>
  auto operator()(C& control, H&& handler) const -> decltype((control.*setter)(std::forward<H>(handler))) {
    return (control.*setter)(std::forward<H>(handler));
  }
};

// The setting On makes: attaches Handler(owner, method) to the control.
template <class Attach, class Owner, class Method>
struct HandlerSetting {
  Attach attach;
  Owner* owner;
  Method method;
  template <class T>
    requires requires(T& control, const Attach& a, Owner* o, Method m) { a(control, Handler(o, m)); }
  void operator()(T& control) const {
    attach(control, Handler(owner, method));
  }
};

template <class EventName, class Owner, class Method>
HandlerSetting<EventName, Owner, Method> On(Owner* owner, Method method) {
  return {EventName{}, owner, method};
}
template <class Setter, class Owner, class Method>
  requires std::is_member_function_pointer_v<Setter>
HandlerSetting<HandlerSetter<Setter>, Owner, Method> On(Setter setter, Owner* owner, Method method) {
  return {HandlerSetter<Setter>{setter}, owner, method};
}

// ---- the surface ----------------------------------------------------------------------

template <class...>
inline constexpr bool kNotASetting = false;

class WebSurface : public WebControl {
  KZQ_OBJECT(WebSurface, WebControl)

  // One row of a control table (see above); the new control.
  template <class T, class... Settings>
  Ref<T> Add(const String& name, const Bounds& bounds, Settings&&... settings) {
    static_assert(std::is_base_of_v<WebControl, T>, "Add: not a control");
    Ref<T> control = New<T>();
    control->SetName(name);
    control->SetBounds(bounds);
    control->SetAnchors(Anchor::Left | Anchor::Top);
    std::optional<int32_t> layer;
    (Apply(*control, layer, std::forward<Settings>(settings)), ...);
    AddChild(Ref<WebControl>(control), layer);
    return control;
  }

  // Adds a control made elsewhere, on top or in its layer.
  template <class T>
  Ref<T> AddControl(Ref<T> control, std::optional<Layer> layer = std::nullopt) {
    AddChild(Ref<WebControl>(control), layer ? std::optional<int32_t>(layer->value) : std::nullopt);
    return control;
  }
  void RemoveControl(const Ref<WebControl>& control) { RemoveChild(control.get()); }

 protected:
  WebSurface() = default;

 private:
  template <class T, class S>
  static void Apply(T& control, std::optional<int32_t>& layer, S&& setting) {
    using D = std::remove_cvref_t<S>;
    if constexpr (std::is_same_v<D, Layer>) {
      layer = setting.value;
    } else if constexpr (std::is_same_v<D, Anchor>) {
      control.SetAnchors(setting);
    } else if constexpr (std::is_same_v<D, Caption>) {
      if constexpr (requires(T& c, const String& s) { c.SetCaption(s); }) {
        control.SetCaption(setting.text);
      } else if constexpr (requires(T& c, const String& s) { c.SetTitle(s); }) {
        control.SetTitle(setting.text);
      } else {
        static_assert(kNotASetting<T, D>, "Caption: the control has neither a caption nor a title");
      }
    } else if constexpr (std::is_same_v<D, Text>) {
      static_assert(requires(T& c, const String& s) { c.SetText(s); }, "Text: the control has no text");
      control.SetText(setting.text);
    } else if constexpr (std::is_same_v<D, CaptionedBy>) {
      control.SetCaptionLabel(setting.label);
    } else if constexpr (std::is_same_v<D, AriaLabel>) {
      control.SetAccessibleName(setting.text);
    } else if constexpr (std::is_same_v<D, DisabledSetting>) {
      control.SetEnabled(false);
    } else if constexpr (std::is_same_v<D, InvisibleSetting>) {
      control.SetVisible(false);
    } else if constexpr (std::is_same_v<D, WithStyle>) {
      control.SetStyle(setting.style);
    } else if constexpr (std::is_invocable_v<S, T&>) {
      std::invoke(std::forward<S>(setting), control);
    } else {
      static_assert(kNotASetting<T, D>,
                    "Add: not a setting for this control (or a handler whose parameters do not fit the event)");
    }
  }
};

}  // namespace kzq
