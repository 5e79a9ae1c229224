/*
 * Translates style values into CSS text. StyleRules makes one rule per state, taking the selector
 * from StyleClassName and the body from CssDeclarations, which lower-cases each key, checks key
 * and value, and picks a translation by the key. Colours in either notation end in the same
 * CssColor overload. Input that fails a check is left out without an error, so one bad value costs
 * its own declaration and not the rest of the style.
 */
#include "StyleSheet.h"

#include <cstdio>
#include <sstream>

#include "Host/CLocale.h"
#include "Web/AsciiText.h"

namespace kzq::web {

namespace {

// True for an empty text as well, so callers check the length first.
bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!IsAsciiHexDigit(c)) return false;
  }
  return true;
}

bool SafeKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!(IsAsciiLower(c) || c == '-')) return false;
  }
  return true;
}

// Values stay inside one declaration: no ; { } < > \ @, quotes only in pairs,
// no url(), expression() or script.
bool SafeValue(std::string_view value) {
  int single = 0, dbl = 0;
  for (unsigned char c : value) {
    if (c < 0x20 || c >= 0x7F) return false;
    if (std::string_view(";{}<>\\`@").find(static_cast<char>(c)) != std::string_view::npos) return false;
    if (c == '\'') ++single;
    if (c == '"') ++dbl;
  }
  if (single % 2 != 0 || dbl % 2 != 0) return false;
  // Compared in lower case, because CSS function names ignore case and "URL(" would work just as
  // well.
  std::string lower = LowerASCII(value);
  return lower.find("url(") == std::string::npos && lower.find("expression") == std::string::npos &&
         lower.find("javascript") == std::string::npos;
}

// Every word of a value that is an RRGGBBAA or RRGGBB colour becomes rgba().
std::string ConvertColors(std::string_view value) {
  std::istringstream words{std::string(value)};
  std::string word, out;
  while (words >> word) {
    // For example "1px solid FF000080" becomes "1px solid rgba(255, 0, 0, 0.502)": 80 is opacity
    // 128, and 128 / 255 is 0.502. Runs of blanks shrink to one.
    std::string color = (word.size() == 8 || word.size() == 6) && IsHex(word) ? CssColor(word) : std::string();
    if (!out.empty()) out += ' ';
    out += color.empty() ? word : color;
  }
  return out;
}

std::string TextDecoration(std::string_view value) {
  std::istringstream words{std::string(value)};
  bool flags[5] = {false, false, false, false, false};
  std::string word;
  // Missing words leave their flags off and words after the fifth are ignored: "true false TRUE"
  // is bold and underlined.
  for (int i = 0; i < 5 && (words >> word); ++i) flags[i] = LowerASCII(word) == "true";
  std::string lines;
  if (flags[2]) lines += "underline";
  if (flags[3]) lines += std::string(lines.empty() ? "" : " ") + "line-through";
  if (flags[4]) lines += std::string(lines.empty() ? "" : " ") + "overline";
  if (lines.empty()) lines = "none";
  // All three properties are written even when their flags are off, so that a hover rule can take
  // back the bold or underline of the normal rule.
  return std::string("font-weight: ") + (flags[0] ? "bold" : "normal") + "; font-style: " +
         (flags[1] ? "italic" : "normal") + "; text-decoration: " + lines + ";";
}

}  // namespace

std::string CssColor(Color color, CssNotation notation) {
  unsigned transparency = color.value >> 24;
  char text[48];
  if (transparency != 0) {
    // CSS needs a point in the opacity; under a locale with a decimal comma snprintf would write
    // "0,502" and add a fifth argument.
    const InCLocale c;
    std::snprintf(text, sizeof text, "rgba(%u, %u, %u, %.3g)", color.Red(), color.Green(), color.Blue(),
                  (255 - transparency) / 255.0);
  } else if (notation == CssNotation::Hex) {
    std::snprintf(text, sizeof text, "#%02X%02X%02X", color.Red(), color.Green(), color.Blue());
  } else {
    std::snprintf(text, sizeof text, "rgb(%u, %u, %u)", color.Red(), color.Green(), color.Blue());
  }
  return text;
}

std::string CssColor(std::string_view hex) {
  if ((hex.size() != 8 && hex.size() != 6) || !IsHex(hex)) return {};
  auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)); };
  uint8_t opacity = hex.size() == 8 ? byte(6) : 255;
  // The text carries opacity and Color carries transparency, hence the subtraction: "FF000080" has
  // opacity 128 and so transparency 127.
  return CssColor(Color(byte(0), byte(2), byte(4), static_cast<uint8_t>(255 - opacity)), CssNotation::Functional);
}

std::string CssDeclarations(const StyleValues& values) {
  std::string out;
  auto add = [&](const std::string& declaration) {
    if (declaration.empty()) return;
    if (!out.empty()) out += ' ';
    out += declaration;
  };
  for (const auto& [rawKey, rawValue] : values) {
    std::string key = LowerASCII(TrimWhiteSpace(rawKey));
    std::string value(TrimWhiteSpace(rawValue));
    // The key is checked in lower case, the value after trimming. A value of blanks only is
    // dropped here too, so no declaration comes out without a value.
    if (!SafeKey(key) || !SafeValue(value) || value.empty()) continue;
    if (key == "text-decoration") {
      add(TextDecoration(value));
    } else if (key == "misc-background") {
      std::string lower = LowerASCII(value);
      if (lower == "none") {
        add("background: none;");
      } else if (lower.rfind("solid ", 0) == 0) {
        // Skips the six characters of "solid ". When the rest is no colour, nothing is written and
        // the background stays as other rules have it.
        std::string color = CssColor(TrimWhiteSpace(std::string_view(value).substr(6)));
        if (!color.empty()) add("background-color: " + color + ";");
      }
    } else if (key == "text-color") {
      std::string color = CssColor(value);
      if (!color.empty()) add("color: " + color + ";");
    } else if (key == "text-size") {
      add("font-size: " + value + ";");
    } else if (key == "text-font") {
      add("font-family: " + value + ";");
    } else if (key == "misc-opacity") {
      add("opacity: " + value + ";");
    } else if (key == "misc-cursor") {
      add("cursor: " + value + ";");
    } else if (key.rfind("misc-", 0) == 0 || key.find('-') == std::string::npos) {
      continue;  // no CSS property of that name
    } else {
      // Declarations keep the order of the values, so when a key occurs twice both are written and
      // the browser takes the later one.
      add(key + ": " + ConvertColors(value) + ";");
    }
  }
  return out;
}

std::string StyleClassName(std::string_view styleName) {
  static const char* digits = "0123456789abcdef";
  std::string out = "kzqs-";
  for (unsigned char c : styleName) {
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      // The underscore is itself encoded, so different names cannot meet in one class: "a b"
      // becomes "a_20b", while "a_20b" becomes "a_5f20b".
      out.push_back('_');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::string StyleRules(std::string_view styleName, const StyleStates& states) {
  std::string selector = "." + StyleClassName(styleName);
  std::string out;
  auto rule = [&](const std::string& suffix, const StyleValues& values) {
    std::string declarations = CssDeclarations(values);
    if (declarations.empty()) return;
    out += selector + suffix + " { " + declarations + " }\n";
  };
  // The three state rules have equal specificity, so where several apply the later one wins:
  // pressed overrides hover. Keep this order.
  rule("", states.normal);
  rule(":hover", states.hover);
  rule(":active", states.pressed);
  rule(":visited", states.visited);
  return out;
}

}  // namespace kzq::web
