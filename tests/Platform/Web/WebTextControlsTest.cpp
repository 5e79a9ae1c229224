// Settings of the text controls as the browser gets them: the focus ring of
// every text control, and a text field's limit, alignment, type and the
// browser's typing aids.
#include <gtest/gtest.h>

#include "Web/WebSearchField.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

// Checks settings from both ends: a test changes a control on the server, then compares the
// control's own getter and the properties that the test browser holds for the element of that
// name. SetUp opens the browser and adds a text area and a search field beside the main page's own
// Field. Props pumps the browser before it reads, so a change has to be made before the call that
// looks for it. The key tests run the other way, from a browser event to the handler on the
// server.
class TextControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp and keeps the test body from running; the next line needs
    // the session that Open makes.
    ASSERT_TRUE(browser.Open());
    main = SessionOf(browser)->Main();
    area = main->AddControl(New<WebTextArea>());
    area->SetName("Area");
    search = main->AddControl(New<WebSearchField>());
    search->SetName("Search");
    browser.Pump();
  }
  // The result refers into the browser's element rather than to a copy, so the tests call this
  // again after each change instead of keeping an old result.
  const nlohmann::json& Props(const std::string& name) {
    browser.Pump();
    const TestBrowser::Element* e = browser.Find(name);
    if (e == nullptr) {
      ADD_FAILURE() << "no " << name;
      static const nlohmann::json kNone = nlohmann::json::object();
      return kNone;
    }
    return e->props;
  }
  // The order of these members matters: browser is built from app, so app comes first and is
  // destroyed last, after the control references and the browser have gone.
  TestApp app;
  TestBrowser browser{app};
  Ref<MainPage> main;
  Ref<WebTextArea> area;
  Ref<WebSearchField> search;
};

TEST_F(TextControlsTest, EveryTextControlHasAFocusRingOnByDefault) {
  std::vector<std::pair<const char*, WebTextControl*>> controls = {
      {"Field", main->Field.get()}, {"Area", area.get()}, {"Search", search.get()}};
  for (auto& [name, control] : controls) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(control->FocusRing());
    EXPECT_EQ(Props(name)["focusRing"], true);
    control->SetFocusRing(false);
    EXPECT_EQ(Props(name)["focusRing"], false);
  }
  // A control made with the ring off is built that way.
  auto late = main->AddControl(New<WebTextArea>());
  late->SetName("Late");
  // Nothing is pumped between AddControl and this call, so the browser first hears of the control
  // with its ring already off. The three controls above were pumped in SetUp and get the change as
  // an update.
  late->SetFocusRing(false);
  EXPECT_EQ(Props("Late")["focusRing"], false);
}

TEST_F(TextControlsTest, TextFieldDefaults) {
  const WebTextField& field = *main->Field;
  EXPECT_EQ(field.LimitText(), 0);
  EXPECT_EQ(field.TextAlign(), WebTextField::AlignDefault);
  EXPECT_EQ(field.FieldType(), WebTextField::TypeNormal);
  EXPECT_TRUE(field.AutoCapitalize());
  EXPECT_TRUE(field.AutoComplete());
  EXPECT_TRUE(field.AutoCorrect());
  const auto& props = Props("Field");
  EXPECT_EQ(props["limitText"], 0);
  EXPECT_EQ(props["textAlign"], 0);
  EXPECT_EQ(props["type"], 0);
  EXPECT_EQ(props["autoCapitalize"], true);
  EXPECT_EQ(props["autoComplete"], true);
  EXPECT_EQ(props["autoCorrect"], true);
}

TEST_F(TextControlsTest, TextFieldSettingsReachTheBrowserWithinTheirRange) {
  struct Case {
    std::function<void(WebTextField&, int32_t)> set;
    std::function<int32_t(const WebTextField&)> get;
    const char* prop;
    int32_t value, expected;
  };
  auto limit = [](WebTextField& f, int32_t v) { f.SetLimitText(v); };
  auto align = [](WebTextField& f, int32_t v) { f.SetTextAlign(v); };
  auto type = [](WebTextField& f, int32_t v) { f.SetType(v); };
  auto getLimit = [](const WebTextField& f) { return f.LimitText(); };
  auto getAlign = [](const WebTextField& f) { return f.TextAlign(); };
  auto getType = [](const WebTextField& f) { return f.FieldType(); };
  // The cases run in order on one field, so each starts from the value left by the one before.
  // Alignment 7 follows AlignCenter and must give 0, not the earlier 2; type 99 follows TypeURL
  // and must give TypeNormal, not 4. An out-of-range value thus resets the setting rather than
  // leaving it alone.
  const std::vector<Case> cases = {
      {limit, getLimit, "limitText", 8, 8},
      {limit, getLimit, "limitText", 0, 0},
      {limit, getLimit, "limitText", -3, 0},  // no limit
      {align, getAlign, "textAlign", WebTextField::AlignRight, 3},
      {align, getAlign, "textAlign", WebTextField::AlignCenter, 2},
      {align, getAlign, "textAlign", 7, 0},
      {align, getAlign, "textAlign", -1, 0},
      {type, getType, "type", WebTextField::TypeEmail, 1},
      {type, getType, "type", WebTextField::TypeURL, 4},
      {type, getType, "type", 99, WebTextField::TypeNormal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.prop) + " " + std::to_string(c.value));
    c.set(*main->Field, c.value);
    EXPECT_EQ(c.get(*main->Field), c.expected);
    EXPECT_EQ(Props("Field")[c.prop], c.expected);
  }
  main->Field->SetAutoCapitalize(false);
  main->Field->SetAutoComplete(false);
  main->Field->SetAutoCorrect(false);
  EXPECT_EQ(Props("Field")["autoCapitalize"], false);
  EXPECT_EQ(Props("Field")["autoComplete"], false);
  EXPECT_EQ(Props("Field")["autoCorrect"], false);
}

TEST_F(TextControlsTest, KeyEventIsTheKeyEventType) {
  int code = 0;
  main->Field->SetKeyPressedHandler([&](WebTextControl&, const KeyEvent& key) { code = key.KeyCode; });
  ASSERT_TRUE(browser.PressKey("Field", 13));
  EXPECT_EQ(code, 13);
}

// A key code is a whole number up to 0xFFFF: any other whole number, of any
// size, is refused; an argument that is no whole number gives no code.
TEST_F(TextControlsTest, AKeyCodeBeyondItsRangeIsRefused) {
  // A list rather than one number, so that a handler called with code 0 can be told from a handler
  // not called at all.
  std::vector<int> codes;
  main->Field->SetKeyPressedHandler([&](WebTextControl&, const KeyEvent& key) { codes.push_back(key.KeyCode); });
  struct Case {
    nlohmann::json args;
    int raised;  // -1: refused
  };
  using Args = nlohmann::json;
  // 0xFFFF and 0x10000 sit on either side of the limit. The two large unsigned values do not fit a
  // signed 64-bit number: narrowed to one, UINT64_MAX would turn into -1. 65.0 is stored by the
  // JSON library as a floating-point number, so it counts as no whole number and the handler runs
  // with 0. These last three cases follow refused ones, so they also need the session to go on
  // working after a refusal.
  const Case cases[] = {
      {Args::array({0xFFFF}), 0xFFFF}, {Args::array({0x10000}), -1},          {Args::array({-1}), -1},
      {Args::array({UINT64_MAX}), -1}, {Args::array({uint64_t{1} << 63}), -1}, {Args::array({INT64_MIN}), -1},
      {Args::array({65.0}), 0},        {Args::array({"65"}), 0},               {Args::array(), 0},
  };
  for (const Case& c : cases) {
    codes.clear();
    // The count runs on through the session, so each case compares against its value just before
    // the event.
    const int64_t refused = web::EndpointOf(*browser.Session()).RefusedCount();
    browser.SendEvent(main->Field->ID(), "KeyPressed", c.args);
    EXPECT_EQ(web::EndpointOf(*browser.Session()).RefusedCount(), refused + (c.raised < 0 ? 1 : 0)) << c.args.dump();
    EXPECT_EQ(codes, c.raised < 0 ? std::vector<int>{} : std::vector<int>{c.raised}) << c.args.dump();
  }
}

}  // namespace
}  // namespace kzq::test
