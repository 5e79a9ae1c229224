// A kind of control's properties as the browser's runtime knows them,
// declared once: each is its wire name, its value as JSON (what the
// control's description carries and what its setter sends when it changes)
// and, for a value the browser changes, how that value reaches the control
// after the protocol has decoded it into the type the control takes
// (DecodeValue: a value of another type is refused there). A control keeps
// its table in a nested struct with the property entries and the list of
// them; its Describe, its setters' notices and its ApplyChange use it:
//
//   struct WebCheckbox::Wire {
//     static constexpr web::WireProperty caption{"caption", web::Send<&WebCheckbox::caption_>};
//     static constexpr web::WireProperty value{"value", web::Send<&WebCheckbox::value_>,
//                                              web::Take<&WebCheckbox::ValueFromBrowser>};
//     static constexpr const web::WireProperty* all[] = {&caption, &value};
//   };
//   void WebCheckbox::SetCaption(...) { ...; PropertyChanged(Wire::caption); }
//
// Send takes a data member, a const getter or a function of the control;
// its result goes to JSON by ToWire. Take takes a member function
// `bool (T)` of the control, T one of the types DecodeValue decodes; it
// returns false to refuse a value of the right type.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "Library/Text.h"
#include "Library/Variant.h"
#include "Web/Protocol.h"
#include "Web/StyleSheet.h"

namespace kzq {
class WebControl;
}

namespace kzq::web {

struct WireProperty {
  const char* name;
  Json (*send)(const WebControl&);
  bool (*take)(WebControl&, const Json&) = nullptr;  // null: the browser does not change it
};
using WireTable = std::span<const WireProperty* const>;

// A value as JSON for the browser: a text as UTF-8, a colour as CSS, an
// optional value as null when it has none.
template <class T>
Json ToWire(const T& value) {
  if constexpr (std::is_same_v<T, String>) return value.ToUTF8();
  else if constexpr (std::is_same_v<T, Color>) return CssColor(value);
  else return Json(value);
}
template <class T>
Json ToWire(const std::optional<T>& value) {
  return value ? ToWire(*value) : Json(nullptr);
}

namespace detail {
template <class>
struct SentFrom;
template <class C, class T>
struct SentFrom<T C::*> {
  using Control = C;
};
template <class R, class C>
struct SentFrom<R (*)(const C&)> {
  using Control = C;
};
template <class>
struct TakenBy;
template <class C, class T>
struct TakenBy<bool (C::*)(T)> {
  using Control = C;
  using Value = std::decay_t<T>;
};
}  // namespace detail

template <auto F>
Json Send(const WebControl& control) {
  using C = typename detail::SentFrom<decltype(F)>::Control;
  return ToWire(std::invoke(F, static_cast<const C&>(control)));
}

template <auto F>
bool Take(WebControl& control, const Json& value) {
  using By = detail::TakenBy<decltype(F)>;
  std::optional<typename By::Value> decoded = DecodeValue<typename By::Value>(value);
  return decoded && (static_cast<typename By::Control&>(control).*F)(std::move(*decoded));
}

// The alternating colours of a list's rows (the first row in the primary
// one), the same two properties wherever a control shows such a list (a
// list box, an uploader's files). C has PrimaryRowColor and AlternateRowColor.
template <class C>
struct RowColorWire {
  static constexpr WireProperty primary{"primaryRowColor", Send<&C::PrimaryRowColor>};
  static constexpr WireProperty alternate{"alternateRowColor", Send<&C::AlternateRowColor>};
};

// Every property of the table into a description.
inline void DescribeWire(const WebControl& control, WireTable table, Json& props) {
  for (const WireProperty* property : table) props[property->name] = property->send(control);
}

// A value the browser changed, through the table's property of that name;
// false when the browser does not change such a property or the value was refused.
inline bool TakeWireChange(WebControl& control, WireTable table, const std::string& key, const Json& value) {
  for (const WireProperty* property : table) {
    if (key == property->name) return property->take != nullptr && property->take(control, value);
  }
  return false;
}

}  // namespace kzq::web
