// Web styles as CSS: each style is a class rule per state (normal, hover,
// pressed, visited) made from its values in the framework's notation.
//
// - "text-decoration": five blank-separated flags, bold, italic, underline,
//   line-through and overline, each on when its word is "true" in any case.
// - "misc-background": "solid RRGGBBAA" (a solid colour) or "none".
// - "text-color", "text-size", "text-font": colour, font size and family.
// - "misc-opacity", "misc-cursor": opacity and cursor.
// - any other "group-property" key, such as "text-align" or "border-top",
//   is that CSS property with the value; colours written as RRGGBBAA
//   (or RRGGBB) inside a value become rgba().
// Keys and values that could break out of a declaration are dropped.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Library/Variant.h"

namespace kzq::web {

using StyleValues = std::vector<std::pair<std::string, std::string>>;

enum class CssNotation { Hex, Functional };
// The one conversion of a colour to CSS. A Color's alpha byte is its
// transparency (0 opaque, 255 clear). An opaque colour is "#RRGGBB" (Hex)
// or "rgb(r, g, b)" (Functional); any other "rgba(r, g, b, opacity)".
std::string CssColor(Color color, CssNotation notation = CssNotation::Hex);
// The framework's notation "RRGGBBAA" (AA the opacity, FF opaque) or
// "RRGGBB" as CSS in the functional notation; empty when it is neither.
std::string CssColor(std::string_view hex);
// The declarations for one state's values, "property: value;" each, blank-separated.
std::string CssDeclarations(const StyleValues& values);
// The class name a style gets in the page, from its name.
std::string StyleClassName(std::string_view styleName);

struct StyleStates {
  StyleValues normal, hover, pressed, visited;
};
// The rules of a style: ".name", ".name:hover", ".name:active", ".name:visited"
// for the states that hold values.
std::string StyleRules(std::string_view styleName, const StyleStates& states);

}  // namespace kzq::web
