// The web framework's objects as the inspector meets them: module-qualified
// class names, the properties each kind declares, and a password field
// whose text never shows.
#include <gtest/gtest.h>

#include <map>

#include "Library/Introspection.h"
#include "Web/WebListBox.h"
#include "Web/WebStyle.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

// Reads live web objects through Introspection and checks what an inspector would get: the class's
// full name, its ancestry and its property values. Each test starts from a browser already opened
// on the test app, with the session and its main page at hand. NameOf and Properties both go from
// an object to its type record, and Properties then asks each property record for that object's
// value. The last test keeps a single property record and reads it again as the field changes.
class WebInspectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs with session and main
    // unset.
    ASSERT_TRUE(browser.Open());
    session = SessionOf(browser);
    main = session->Main();
    browser.Pump();
  }
  // Every property of the object's class by name, read from the object.
  static std::map<std::string, Variant> Properties(const Ref<Object>& o) {
    // The map is a snapshot: a change made to the object afterwards shows only in a new call, so
    // tests set values first and read second.
    std::map<std::string, Variant> values;
    for (const auto& p : Introspection::GetType(o)->GetProperties()) values[p->Name().ToUTF8()] = p->Value(o);
    return values;
  }
  static std::string NameOf(const Ref<Object>& o) { return Introspection::GetType(o)->FullName().ToUTF8(); }

  // Order matters: browser is built from app, so app must be declared before it. Destruction runs
  // in reverse, releasing main and session before the browser and the app.
  TestApp app;
  TestBrowser browser{app};
  Ref<TestSession> session;
  Ref<MainPage> main;
};

TEST_F(WebInspectionTest, TheFrameworksClassesHaveTheirModulesName) {
  Ref<WebListBox> list = main->AddControl(New<WebListBox>());
  Ref<WebStyle> style = WebStyle::_Create("Plain");
  struct Case {
    Ref<Object> object;
    const char* name;
  } cases[] = {
      {main->Label, "Web.WebLabel"},   {main->Button, "Web.WebButton"},     {main->Field, "Web.WebTextField"},
      {main->Check, "Web.WebCheckbox"}, {main->Timer, "Web.WebTimer"},      {New<WebDialog>(), "Web.WebDialog"},
      {main->Container, "Web.WebContainer"}, {list, "Web.WebListBox"},     {style, "Web.WebStyle"},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOf(c.object), c.name);
  // Classes of the test's own: their C++ names in the test's module.
  EXPECT_EQ(NameOf(main), "Test.MainPage");
  EXPECT_EQ(NameOf(session), "Test.TestSession");
  EXPECT_EQ(NameOf(main->Dialog), "Test.NoteDialog");
  // Their records lead to the framework's ones.
  EXPECT_TRUE(Introspection::GetType(main)->IsSubclassOf(WebPage::StaticType()));
  EXPECT_TRUE(Introspection::GetType(session)->IsSubclassOf(WebSession::StaticType()));
}

TEST_F(WebInspectionTest, PagesControlsStylesAndSessionsListTheirProperties) {
  main->Show();
  browser.Pump();
  auto page = Properties(main);
  EXPECT_EQ(page["Title"].StringValue(), "Main");
  EXPECT_EQ(page["Name"].StringValue(), "MainPage");
  EXPECT_EQ(page["Width"].IntegerValue(), 1200) << "the browser's width";
  EXPECT_TRUE(page["Parent"].IsNil());

  auto button = Properties(main->Button);
  EXPECT_EQ(button["Caption"].StringValue(), "Press");
  // Compares addresses: the property must give the very page that holds the button.
  EXPECT_EQ(button["Parent"].ObjectValue().get(), main.get());
  EXPECT_EQ(button["LockHorizontal"].BooleanValue(), false);

  Ref<WebListBox> list = main->AddControl(New<WebListBox>());
  list->SetAlternateRowColor(Color(0x123456u));
  auto rows = Properties(list);
  EXPECT_EQ(rows["AlternateRowColor"].ColorValue(), Color(0x123456u));
  // Only the alternate colour was set above, so this one still has its default, white.
  EXPECT_EQ(rows["PrimaryRowColor"].ColorValue(), Color(0xFFFFFFu));

  Ref<WebStyle> style = WebStyle::_Create("Plain");
  style->NormalValues()->SetValue("color", "red");
  auto styled = Properties(style);
  EXPECT_EQ(styled["Name"].StringValue(), "Plain");
  // Fatal, because the next line dereferences the dictionary.
  ASSERT_TRUE(styled["_NormalValues"].As<Dictionary>());
  EXPECT_EQ(styled["_NormalValues"].As<Dictionary>()->Value("color").StringValue(), "red");
  // Only NormalValues() was called on this style; listing the properties must not itself create
  // the hover dictionary.
  EXPECT_TRUE(styled["_HoverValues"].IsNil()) << "made on first use";

  auto s = Properties(session);
  EXPECT_EQ(s["Identifier"].StringValue(), browser.SessionIdentifier());
  EXPECT_EQ(s["CurrentPage"].ObjectValue().get(), main.get());
  EXPECT_EQ(s["LanguageCode"].StringValue(), "en-US");
  EXPECT_NE(s["UserAgent"].StringValue().ToUTF8().find("Chrome"), std::string::npos);
  EXPECT_TRUE(s["IsConnected"].BooleanValue());
  EXPECT_FALSE(s["HasQuit"].BooleanValue());
  EXPECT_FALSE(s["Secure"].BooleanValue());
  EXPECT_TRUE(s["ClientTime"].DateValue());
}

TEST_F(WebInspectionTest, APasswordFieldsTextReadsAsAMaskOfFixedLength) {
  struct Case {
    // UTF-8 bytes. The third case is 5 characters in 7 bytes, and its literal is split before the
    // "e" because \x9F would otherwise take that letter as another hex digit. Lengths from 0 to 37
    // characters all give eight dots, so the mask tells nothing of the length.
    const char* text;
    const char* inspected;
  } cases[] = {{"", "........"}, {"secret", "........"}, {"gr\xC3\xBC\xC3\x9F" "e", "........"},
               {"a passphrase far longer than the mask", "........"}};
  Ref<WebTextField> field = main->Field;
  Ref<Introspection::PropertyInfo> text;
  for (const auto& p : Introspection::GetType(field)->GetProperties()) {
    if (p->Name() == "Text") text = p;
  }
  ASSERT_TRUE(text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    field->SetText(c.text);
    // Needed in each round, since the round before left the field a password field. The same
    // property record then reads plain text and mask in turn, so masking is decided at each read.
    field->SetPassword(false);
    EXPECT_EQ(text->Value(field).StringValue().ToUTF8(), c.text) << "an ordinary field shows its text";
    field->SetPassword(true);
    EXPECT_EQ(text->Value(field).StringValue().ToUTF8(), c.inspected);
    EXPECT_EQ(field->Text().ToUTF8(), c.text) << "the application still reads the text";
  }
}

}  // namespace
}  // namespace kzq::test
