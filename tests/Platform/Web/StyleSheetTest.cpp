// Web styles to CSS.
#include <gtest/gtest.h>

#include "Library/Dictionary.h"
#include "Web/StyleSheet.h"
#include "Web/WebStyle.h"

namespace kzq {
namespace {

// Each row sends one key and value through CssDeclarations and compares the whole string, so
// spacing, order and the closing semicolon all count. An empty expectation means the pair yields
// no declaration.
TEST(StyleSheetTest, Declarations) {
  struct Case {
    std::string key, value, css;
  };
  // The text-decoration flags are read by position: bold, italic, underline, then the two other
  // lines. Case is ignored, a missing flag counts as false, and so do words like "yes" or "1".
  // Weight and style are written even when off. For colors, a last byte of FF gives rgb(), while
  // 80 is 128 / 255, rounded to 0.502.
  const Case cases[] = {
      {"text-align", "right", "text-align: right;"},
      {"text-decoration", "True false false false false",
       "font-weight: bold; font-style: normal; text-decoration: none;"},
      {"text-decoration", "false TRUE true true true",
       "font-weight: normal; font-style: italic; text-decoration: underline line-through overline;"},
      {"text-decoration", "false false true", "font-weight: normal; font-style: normal; text-decoration: underline;"},
      {"text-decoration", "yes 1 on", "font-weight: normal; font-style: normal; text-decoration: none;"},
      {"misc-background", "solid FFFF66FF", "background-color: rgb(255, 255, 102);"},
      {"misc-background", "solid 00000080", "background-color: rgba(0, 0, 0, 0.502);"},
      {"misc-background", "none", "background: none;"},
      {"misc-background", "solid nothex", ""},
      {"border-top", "1px solid B6B6B6FF", "border-top: 1px solid rgb(182, 182, 182);"},
      {"border-left", "2px dashed 0000FF", "border-left: 2px dashed rgb(0, 0, 255);"},
      {"text-color", "FF0000FF", "color: rgb(255, 0, 0);"},
      {"text-size", "14px", "font-size: 14px;"},
      {"text-font", "'Helvetica Neue', Arial", "font-family: 'Helvetica Neue', Arial;"},
      {"Text-Align", "center", "text-align: center;"},
      // What would leave the declaration is dropped.
      {"text-align", "right; } body { display: none", ""},
      {"text-align", "right</style><script>", ""},
      {"misc-background", "url(javascript:alert(1))", ""},
      {"text-font", "'unbalanced", ""},
      {"text-align;color", "red", ""},
      {"misc-unknown", "1", ""},
      {"nodash", "1", ""},
  };
  for (const Case& c : cases) {
    // The inner braces make one pair, the outer ones a list holding just that pair. The streamed
    // key and value name the failing row, and the loop goes on to the rest.
    EXPECT_EQ(web::CssDeclarations({{c.key, c.value}}), c.css) << c.key << " = " << c.value;
  }
}

TEST(StyleSheetTest, Colors) {
  EXPECT_EQ(web::CssColor("B6B6B6FF"), "rgb(182, 182, 182)");
  // Zero opacity still gives a color, unlike the malformed strings below, which give an empty
  // string. Lowercase digits are accepted.
  EXPECT_EQ(web::CssColor("ff000000"), "rgba(255, 0, 0, 0)");
  EXPECT_EQ(web::CssColor("123"), "");
  EXPECT_EQ(web::CssColor("GGGGGGGG"), "");
}

// The one conversion every control and style uses: a Color's alpha byte is
// its transparency, the framework's "RRGGBBAA" carries the opacity.
TEST(StyleSheetTest, ColorValuesAsCSS) {
  struct Case {
    Color color;
    const char* hex;
    const char* functional;
  };
  // The default notation is hex only for opaque colors; with transparency both columns agree.
  // Transparency 0x7F is 127, so opacity is (255 - 127) / 255, or 0.502.
  const Case cases[] = {
      {Color(0xEDF3FEu), "#EDF3FE", "rgb(237, 243, 254)"},
      {Color(0x01, 0x02, 0x03), "#010203", "rgb(1, 2, 3)"},
      {Color(0x12, 0x34, 0x56, 0x7F), "rgba(18, 52, 86, 0.502)", "rgba(18, 52, 86, 0.502)"},
      {Color(0xFF, 0x00, 0x00, 0xFF), "rgba(255, 0, 0, 0)", "rgba(255, 0, 0, 0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::CssColor(c.color), c.hex) << c.color.value;
    EXPECT_EQ(web::CssColor(c.color, web::CssNotation::Functional), c.functional) << c.color.value;
  }
  // Opacity 0x80 is transparency 0x7F: the notations meet in one value.
  EXPECT_EQ(web::CssColor("12345680"), web::CssColor(Color(0x12, 0x34, 0x56, 0x7F)));
  // Six digits mean opaque, and the string overload answers in functional notation where a Color
  // would default to hex.
  EXPECT_EQ(web::CssColor("123456"), "rgb(18, 52, 86)");
}

TEST(StyleSheetTest, RulesPerState) {
  web::StyleStates states;
  states.normal = {{"text-align", "right"}};
  states.hover = {{"text-color", "FF0000FF"}};
  EXPECT_EQ(web::StyleRules("RightAlignedTextStyle", states),
            ".kzqs-RightAlignedTextStyle { text-align: right; }\n"
            ".kzqs-RightAlignedTextStyle:hover { color: rgb(255, 0, 0); }\n");
  // With no values in any state there is no rule at all, not even an empty block.
  EXPECT_EQ(web::StyleRules("Empty", {}), "");
  // Underscore becomes _5f and space _20, their hex codes. Escaping the underscore itself keeps a
  // literal one distinct from an escape.
  EXPECT_EQ(web::StyleClassName("_Default Style"), "kzqs-_5fDefault_20Style");
}

class BoldStyle : public WebStyle {
 public:
  BoldStyle() : WebStyle("BoldStyle") {}
  Ref<Dictionary> NormalValues() override {
    // Built on first use and kept in the inherited field, so later calls return the same
    // dictionary.
    if (!_NormalValues) {
      _NormalValues = New<Dictionary>();
      _NormalValues->SetValue("text-decoration", "True false false false false");
    }
    return _NormalValues;
  }
};

TEST(StyleSheetTest, WebStyleDictionaries) {
  auto style = New<BoldStyle>();
  // The bold declaration can only come from the override, so CSS() has to reach it by virtual
  // call.
  EXPECT_EQ(style->CSS(), ".kzqs-BoldStyle { font-weight: bold; font-style: normal; text-decoration: none; }\n");
  EXPECT_EQ(style->NormalValues()->Count(), 1);
  // Compares addresses, not contents: a fresh dictionary per call would lose what a caller had set
  // on it.
  EXPECT_EQ(style->NormalValues().get(), style->NormalValues().get());
  // BoldStyle doesn't override the hover values, so the base supplies an empty dictionary rather
  // than null.
  EXPECT_EQ(style->HoverValues()->Count(), 0);
  EXPECT_EQ(style->HoverValues().get(), style->HoverValues().get());

  auto plain = WebStyle::_Create("_DefaultStyle");
  // The name stays as given; escaping belongs to the class name.
  EXPECT_EQ(plain->Name(), "_DefaultStyle");
  EXPECT_EQ(plain->CSS(), "");
}

}  // namespace
}  // namespace kzq
