// The shared web styles: names, values, the rules the browser gets, and the
// application-wide instances.
#include "ConsoloTestSupport.h"
#include "Consolo/Core/Styles.h"

namespace kzq::consolo::test {
namespace {

// One row of the table: key is the only entry the normal dictionary may hold, value its stored
// text, and css the declarations the browser must receive for it.
struct StyleCase {
  Ref<WebStyle> style;
  const char* name;
  const char* key;
  const char* value;
  const char* css;
};

TEST(StylesTest, EachFillsOnlyItsNormalValue) {
  // The word class is needed for the first two because an accessor function of the same name hides
  // the type.
  const StyleCase cases[] = {
      {New<class RightAlignedTextStyle>(), "RightAlignedTextStyle", "text-align", "right", "text-align: right;"},
      {New<class BoldStyle>(), "BoldStyle", "text-decoration", "True false false false false",
       "font-weight: bold; font-style: normal; text-decoration: none;"},
      {New<MessageFromUserDialogStyle>(), "MessageFromUserDialogStyle", "misc-background", "solid FFFF66FF",
       "background-color: rgb(255, 255, 102);"},
  };
  for (const StyleCase& c : cases) {
    EXPECT_EQ(c.style->Name().ToUTF8(), c.name);
    Ref<Dictionary> normal = c.style->NormalValues();
    ASSERT_EQ(normal->Count(), 1) << c.name;
    EXPECT_EQ(normal->Value(c.key).StringValue().ToUTF8(), c.value);
    EXPECT_EQ(c.style->NormalValues().get(), normal.get()) << "the same dictionary on every call";
    // Pointers to the member functions let one loop hold the three other states to the same rule:
    // a dictionary exists, is empty and stays the same object.
    for (Ref<Dictionary> (WebStyle::*values)() : {&WebStyle::HoverValues, &WebStyle::PressedValues,
                                                  &WebStyle::VisitedValues}) {
      Ref<Dictionary> d = (c.style.get()->*values)();
      ASSERT_TRUE(d);
      EXPECT_EQ(d->Count(), 0) << c.name;
      EXPECT_EQ((c.style.get()->*values)().get(), d.get());
    }
    std::string css = c.style->CSS();
    // One search covers selector and declarations together, so the rule must stand under the
    // style's own class name.
    EXPECT_NE(css.find("." + c.style->ClassName() + " { " + c.css), std::string::npos) << css;
    EXPECT_EQ(css.find(":hover"), std::string::npos) << css;
  }
}

TEST(StylesTest, TheAccessorsGiveOneInstanceEach) {
  // The pointers are compared, so two equal but separate instances would fail.
  EXPECT_EQ(RightAlignedTextStyle().get(), RightAlignedTextStyle().get());
  EXPECT_EQ(BoldStyle().get(), BoldStyle().get());
  EXPECT_EQ(BoldStyle()->Name().ToUTF8(), "BoldStyle");
  EXPECT_EQ(RightAlignedTextStyle()->Name().ToUTF8(), "RightAlignedTextStyle");
}

}  // namespace
}  // namespace kzq::consolo::test
