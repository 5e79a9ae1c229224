// Custom controls through the in-process test browser: what travels with the
// control's creation, scripts held until the markup is in the browser, Shown
// per display, browser events with their arguments, framework property
// changes, the namespace check, style rules and the session's head markup.
#include <gtest/gtest.h>

#include <algorithm>

#include "Web/WebControlWrapper.h"
#include "Web/WebStyle.h"
#include "WebTestSupport.h"

namespace kzq::test {
namespace {

// What the custom controls of these tests saw, in order.
std::vector<std::string>& Log() {
  // The log is built on first use and shared by all tests of the process, so entries outlive a
  // test. The fixture clears it once its page is made; a test that compares the whole log after
  // ShowPad clears it again.
  static std::vector<std::string> log;
  return log;
}
void Saw(const std::string& what) { Log().push_back(what); }

// Each overridden handler except the namespace getter writes a line to the log, so the log shows
// in which order the base class calls them. The public fields let a test choose what the control
// answers before the call is made.
class Pad : public WebControlWrapper {
 public:
  String ns = "TestPad";
  // What ExecuteEvent returns. With false the event still arrives here, but the session's endpoint
  // counts it as refused.
  bool handle = true;
  std::vector<std::string> events;  // "Name: arg|arg"
  std::vector<std::vector<Variant>> arguments;

  String _GetJSNamespace() override { return ns; }
  String SetupJavascriptFramework() override {
    Saw("framework");
    return "XojoCustom.TestPad.ready = true;";
  }
  String SetupHTML() override {
    Saw("html");
    return "<div id=\"" + ControlID() + "\"><span>pad</span></div>";
  }
  void SetupCSS(std::vector<Ref<WebControlCSS>>& styles) override {
    // The list arrives with the control's own rule in it, selector "#" plus the ID; the line
    // logged is then "css 1 #<ID>". The index is not checked, so an empty list would break this
    // handler before it adds anything.
    Saw("css " + std::to_string(styles.size()) + " " + styles[0]->Selector().ToUTF8());
    // The rule is changed in place and the second one appended after it. The creation test expects
    // the two texts in that order, joined by a line feed.
    styles[0]->SetValue("visibility", "visible");
    auto extra = New<WebControlCSS>(String("#" + ID() + " span"));
    extra->SetValue("color", "red");
    styles.push_back(extra);
  }
  void Open() override {
    Saw("open available=" + std::to_string(ControlAvailableInBrowser()));
    // On the page's first display the control is not in the browser yet when Open runs, so this
    // script is held and travels with the creation. On a page already shown, Open finds the
    // control live and the script goes out on its own.
    ExecuteJavaScript("open();");
  }
  void Shown() override {
    Saw("shown available=" + std::to_string(ControlAvailableInBrowser()));
    // The count already includes the display being reported: the first one sends shown(1), not
    // shown(0).
    ExecuteJavaScript("shown(" + std::to_string(ShownCount()) + ");");
  }
  bool ExecuteEvent(const String& name, const std::vector<Variant>& parameters) override {
    Saw("event " + name.ToUTF8());
    arguments.push_back(parameters);
    return handle;
  }
  void FrameworkPropertyChanged(const String& name, const Variant& value) override {
    // Objects and nil have no useful text here, so they are logged by kind; the Style test relies
    // on both words. Other values use their string form, in which booleans read "True" and
    // "False".
    Saw("property " + name.ToUTF8() + "=" + (value.IsObject() ? "object" : value.IsNil() ? "nil" : value.StringValue().ToUTF8()));
  }
};

class PadPage : public WebPage {
 public:
  PadPage() {
    SetName("PadPage");
    SetWidth(600);
    SetHeight(400);
    pad = AddControl(New<Pad>());
    pad->SetName("Pad");
    // At this point no browser has the markup, so the script must wait. It comes first in the
    // "scripts" property, before the one Open adds.
    pad->ExecuteJavaScript("constructor();");
  }
  Ref<Pad> pad;
};

class WrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Head markup is static and so shared by all sessions. It is cleared before and after each
    // test, so that one test's entries do not end up in another's page.
    WebControlWrapper::ClearHeaders();
    ASSERT_TRUE(browser.Open());
    session = SessionOf(browser);
    ASSERT_TRUE(session);
    // Controls are made inside the session's Run, as code of one of its handlers would make them.
    // The page is built but not shown, which leaves the pad without markup until ShowPad.
    web::ControlsOf(*session).Run([&] { page = New<PadPage>(); });
    pad = page->pad;
    // Opening the browser and building the page may leave entries behind. Clearing them last means
    // a test sees just what it causes itself.
    Events().clear();
    Log().clear();
  }
  void TearDown() override { WebControlWrapper::ClearHeaders(); }

  void ShowPad() {
    web::ControlsOf(*session).Run([&] { page->Show(); });
    browser.Pump();
  }
  // The argument must be an earlier size of the same script list; a larger number would put the
  // first iterator past the end.
  std::vector<std::string> ScriptsSince(size_t from) const {
    const auto& all = browser.Scripts();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }

  TestApp app;
  TestBrowser browser{app};
  Ref<TestSession> session;
  Ref<PadPage> page;
  Ref<Pad> pad;
};

TEST_F(WrapperTest, CreationCarriesNamespaceScriptRulesMarkupAndHeldScripts) {
  EXPECT_FALSE(pad->ControlAvailableInBrowser());
  // Taken before the display, so a held script that was sent on its own as well as with the markup
  // would show up in the comparison with "shown(1);".
  size_t before = browser.Scripts().size();
  ShowPad();
  ASSERT_TRUE(pad->ControlAvailableInBrowser());

  const auto* element = browser.Find("Pad");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->kind, "wrapper");
  const auto& props = element->props;
  EXPECT_EQ(props["namespace"], "TestPad");
  EXPECT_EQ(props["framework"], "XojoCustom.TestPad.ready = true;");
  EXPECT_EQ(props["html"], "<div id=\"" + pad->ID() + "\"><span>pad</span></div>");
  EXPECT_EQ(props["css"], "#" + pad->ID() + " { visibility: visible; }\n#" + pad->ID() + " span { color: red; }");
  // Scripts of the constructor and of Open, made before the browser had the
  // markup, travel with it, in order; Shown's own comes after, on its own.
  EXPECT_EQ(props["scripts"], nlohmann::json::array({"constructor();", "open();"}));
  EXPECT_EQ(ScriptsSince(before), (std::vector<std::string>{"shown(1);"}));
  // Open runs while the control is still unavailable, and the three setup handlers follow. Shown
  // comes last, once the browser has the markup.
  EXPECT_EQ(Log(), (std::vector<std::string>{"open available=0", "framework", "css 1 #" + pad->ID(), "html",
                                                "shown available=1"}));
  EXPECT_EQ(pad->PendingScriptCount(), 0);
}

TEST_F(WrapperTest, ScriptsOfALiveControlGoInOrderThroughAnyReference) {
  ShowPad();
  size_t before = browser.Scripts().size();
  // Even numbers go through the Pad and odd ones through a reference to the base class. Both have
  // to end in the same queue, or n(0) to n(49) would arrive out of order or in part.
  WebControl& asControl = *pad;
  for (int i = 0; i < 50; ++i) {
    if (i % 2 == 0) pad->ExecuteJavaScript("n(" + std::to_string(i) + ");");
    else asControl.ExecuteJavaScript("n(" + std::to_string(i) + ");");
  }
  browser.Pump();
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back("n(" + std::to_string(i) + ");");
  EXPECT_EQ(ScriptsSince(before), expected);
}

TEST_F(WrapperTest, ControlAddedToTheShownPageGetsItsHeldScriptsAfterItsMarkup) {
  ShowPad();
  Ref<Pad> late;
  web::ControlsOf(*session).Run([&] {
    late = New<Pad>();
    late->SetName("Late");
    late->ExecuteJavaScript("first();");
    page->AddControl(late);
    late->ExecuteJavaScript("second();");  // live now: a script op after the creation
  });
  // Counted after the handler has run but before the browser takes anything, so all three direct
  // scripts fall after this point. That "open();" precedes "second();" shows that Open has run by
  // the time AddControl returns.
  size_t before = browser.Scripts().size();
  browser.Pump();
  ASSERT_NE(browser.Find("Late"), nullptr);
  EXPECT_EQ(browser.Find("Late")->props["scripts"], nlohmann::json::array({"first();"}));
  // Open comes after the markup here, so its script goes directly too.
  EXPECT_EQ(ScriptsSince(before), (std::vector<std::string>{"open();", "second();", "shown(1);"}));
}

TEST_F(WrapperTest, ShownOncePerDisplay) {
  ShowPad();
  EXPECT_EQ(pad->ShownCount(), 1);
  browser.Pump();
  EXPECT_EQ(pad->ShownCount(), 1);  // nothing new on the screen

  // Showing another page takes the pad off the screen without counting. Only coming back raises
  // the count, here from 1 to 2; hiding and showing the control itself works the same way, from 2
  // to 3.
  web::ControlsOf(*session).Run([&] { session->Main()->Show(); });
  browser.Pump();
  EXPECT_EQ(pad->ShownCount(), 1);
  ShowPad();
  EXPECT_EQ(pad->ShownCount(), 2);

  pad->SetVisible(false);
  browser.Pump();
  EXPECT_EQ(pad->ShownCount(), 2);
  pad->SetVisible(true);
  browser.Pump();
  EXPECT_EQ(pad->ShownCount(), 3);
}

TEST_F(WrapperTest, HeldWhileDisconnectedAndDeliveredAfterTheNewMarkup) {
  ShowPad();
  browser.Disconnect();
  EXPECT_FALSE(pad->ControlAvailableInBrowser());
  // Losing the connection puts the control back in the state before its first display: scripts are
  // queued until markup is sent again.
  pad->ExecuteJavaScript("while away 1;");
  pad->ExecuteJavaScript("while away 2;");
  EXPECT_EQ(pad->PendingScriptCount(), 2);
  ASSERT_TRUE(browser.Reconnect());
  browser.Pump();
  EXPECT_TRUE(pad->ControlAvailableInBrowser());
  // The new markup carries just the two scripts made while away. Those of the constructor and of
  // Open went out with the first markup and are not repeated.
  EXPECT_EQ(browser.Find("Pad")->props["scripts"], nlohmann::json::array({"while away 1;", "while away 2;"}));
  EXPECT_EQ(pad->ShownCount(), 2);  // the new page shows the markup again
}

TEST_F(WrapperTest, EventArgumentsAndTheAnswer) {
  ShowPad();
  Log().clear();
  // The count belongs to the whole session, so the checks below compare against this starting
  // value instead of zero.
  int64_t refused = web::EndpointOf(*session).RefusedCount();
  // One argument of each JSON kind. Integers become kLong, 2.5 becomes a double, null becomes nil,
  // and a nested array arrives as its compact JSON text, "[1,2]".
  browser.SendEvent(pad->ID(), "Changed",
                    nlohmann::json::array({"text", 5, 2.5, true, nullptr, nlohmann::json::array({1, 2}), -7}));
  ASSERT_EQ(pad->arguments.size(), 1u);
  const auto& a = pad->arguments[0];
  ASSERT_EQ(a.size(), 7u);
  EXPECT_EQ(a[0].Type(), VarType::kString);
  EXPECT_EQ(a[0].StringValue(), "text");
  EXPECT_EQ(a[1].Type(), VarType::kLong);
  EXPECT_EQ(a[1].StringValue(), "5");
  EXPECT_EQ(a[2].Type(), VarType::kDouble);
  EXPECT_EQ(a[3].Type(), VarType::kBoolean);
  EXPECT_TRUE(a[4].IsNil());
  EXPECT_EQ(a[5].StringValue(), "[1,2]");
  EXPECT_EQ(a[6].StringValue(), "-7");
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused);  // handled

  pad->handle = false;
  browser.SendEvent(pad->ID(), "Other");
  EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 1);  // not handled: counted as refused
  EXPECT_EQ(Log(), (std::vector<std::string>{"event Changed", "event Other"}));
}

TEST_F(WrapperTest, ALargeArgumentArrivesWhole) {
  ShowPad();
  // 500 * 1024 = 512,000 bytes in a single argument, compared by byte length on arrival.
  std::string big(500 * 1024, 'x');
  browser.SendEvent(pad->ID(), "Big", nlohmann::json::array({big}));
  ASSERT_EQ(pad->arguments.size(), 1u);
  EXPECT_EQ(pad->arguments[0][0].StringValue().ByteLength(), big.size());
}

TEST_F(WrapperTest, WhoseEventsReachTheControl) {
  ShowPad();
  struct Case {
    const char* what;
    bool enabled, visible;
    bool reaches;
  };
  // The same control goes through all cases, so each sets both properties and empties the argument
  // list first. A disabled control still gets the event and may decide for itself, while a hidden
  // one gets nothing.
  for (const Case& c : {Case{"enabled", true, true, true}, Case{"disabled: the control decides", false, true, true},
                        Case{"hidden", true, false, false}}) {
    SCOPED_TRACE(c.what);
    pad->SetEnabled(c.enabled);
    pad->SetVisible(c.visible);
    pad->arguments.clear();
    browser.SendEvent(pad->ID(), "Ping");
    EXPECT_EQ(pad->arguments.size(), c.reaches ? 1u : 0u);
  }
}

TEST_F(WrapperTest, FrameworkPropertiesThatChange) {
  ShowPad();
  Log().clear();
  Ref<WebStyle> style = New<WebStyle>(String("PadStyle"));
  WebControl& asControl = *pad;
  asControl.SetEnabled(false);
  asControl.SetEnabled(false);  // no change
  pad->SetVisible(false);
  pad->SetVisible(true);
  asControl.SetLeft(12);
  asControl.SetLeft(12);
  pad->SetTop(34);
  // The notification carries the value that was stored, not the one asked for, hence "Width=0" in
  // the log.
  pad->SetWidth(-5);  // becomes 0
  pad->SetHeight(77);
  asControl.SetStyle(style);
  pad->SetStyle(nullptr);
  // Compared before the browser is pumped: the handler runs within the setter and does not wait
  // for the browser. Repeating a value, as with Enabled and Left, logs nothing.
  EXPECT_EQ(Log(), (std::vector<std::string>{"property Enabled=False", "property Visible=False",
                                                "property Visible=True", "property Left=12", "property Top=34",
                                                "property Width=0", "property Height=77", "property Style=object",
                                                "property Style=nil"}));
  browser.Pump();
  EXPECT_FALSE(browser.Find("Pad")->props["enabled"].get<bool>());
  EXPECT_EQ(browser.Find("Pad")->props["left"], 12);
}

TEST_F(WrapperTest, TheNamespaceMustBeADottedIdentifier) {
  struct Case {
    const char* ns;
    bool ok;
  };
  // Dollar signs, underscores and later digits are accepted. Refused are an empty or blank name, a
  // blank or quote inside, a leading digit, an empty part as in "a..b", and the names __proto__
  // and constructor, the latter even as the second part.
  for (const Case& c : {Case{"Sig", true}, Case{"com.example.Pad", true}, Case{"$x_1", true}, Case{"", false},
                        Case{"   ", false}, Case{"a b", false}, Case{"1x", false}, Case{"a..b", false},
                        Case{"__proto__", false}, Case{"x.constructor", false}, Case{"x'y", false}}) {
    SCOPED_TRACE(c.ns);
    // Emptied for each case; otherwise the exception of an earlier name would count for the next
    // one.
    Events().clear();
    Ref<Pad> probe;
    web::ControlsOf(*session).Run([&] {
      // The namespace is set before AddControl, because from the second case on the page is
      // already on the screen and the control is created there straight away.
      probe = New<Pad>();
      probe->ns = c.ns;
      probe->SetName("Probe");
      page->AddControl(probe);
    });
    ShowPad();
    // A search with rfind from position 0 can match only at the start, so this asks whether an
    // entry begins with the text.
    bool raised = std::any_of(Events().begin(), Events().end(), [](const std::string& e) {
      return e.rfind("session exception UnsupportedOperationException", 0) == 0;
    });
    EXPECT_EQ(raised, !c.ok);
    const auto* element = browser.Find("#" + probe->ID());
    ASSERT_NE(element, nullptr);
    // Without a usable namespace the markup still comes, without the script.
    EXPECT_EQ(element->props["namespace"], c.ok ? nlohmann::json(std::string(Trim(c.ns).ToUTF8())) : nlohmann::json(""));
    EXPECT_EQ(element->props["framework"] != "", c.ok);
    // Removed again so that the next case has just one control named Probe on the page.
    web::ControlsOf(*session).Run([&] { page->RemoveControl(probe); });
  }
}

TEST_F(WrapperTest, HandlersOfAWrapperWithoutOverrides) {
  // Overrides nothing but the namespace, so Open, Shown, events and property changes must reach
  // the handlers set from outside.
  class Bare : public WebControlWrapper {
    String _GetJSNamespace() override { return "Bare"; }
  };
  Ref<Bare> bare;
  web::ControlsOf(*session).Run([&] {
    bare = New<Bare>();
    bare->SetName("Bare");
    bare->SetOpenHandler([](WebControl&) { Saw("bare open"); });
    bare->SetShownHandler([](WebControlWrapper&) { Saw("bare shown"); });
    bare->SetExecuteEventHandler([](WebControlWrapper&, const String& name, const std::vector<Variant>& p) {
      Saw("bare " + name.ToUTF8() + " " + std::to_string(p.size()));
      return true;
    });
    bare->SetFrameworkPropertyChangedHandler(
        [](WebControlWrapper&, const String& name, const Variant&) { Saw("bare property " + name.ToUTF8()); });
    page->AddControl(bare);
  });
  ShowPad();
  bare->SetTop(5);
  browser.SendEvent(bare->ID(), "Hit", nlohmann::json::array({1, 2}));
  // Both controls open before the pad's setup handlers are asked, and both are shown after them.
  // The property line comes before the event because SetTop reports at once.
  EXPECT_EQ(Log(), (std::vector<std::string>{"open available=0", "bare open", "framework", "css 1 #" + pad->ID(),
                                             "html", "shown available=1", "bare shown",
                                                "bare property Top", "bare Hit 2"}));
}

TEST(WebControlCSSTest, RulesAndDeclarations) {
  auto rule = New<WebControlCSS>(String("#c1"));
  EXPECT_EQ(rule->CSSText(), "");  // no declarations: no rule
  rule->SetValue("visibility", "hidden");
  rule->SetValue("color", "red");
  rule->SetValue("VISIBILITY", "visible");  // names ignore letter case; the place stays
  EXPECT_EQ(rule->Value("Visibility"), "visible");
  EXPECT_TRUE(rule->HasValue("color"));
  EXPECT_EQ(rule->Count(), 2);
  EXPECT_EQ(rule->PropertyAt(0), "visibility");
  EXPECT_EQ(rule->ValueAt(1), "red");
  // Valid positions run from 0 to Count() - 1. With two declarations 2 is the first position past
  // the end, and a negative one is refused alike.
  EXPECT_THROW(rule->PropertyAt(2), OutOfBoundsException);
  EXPECT_THROW(rule->ValueAt(-1), OutOfBoundsException);
  EXPECT_EQ(rule->CSSText(), "#c1 { visibility: visible; color: red; }");

  rule->SetValue("color", "");  // an empty value removes the declaration
  EXPECT_FALSE(rule->HasValue("color"));
  EXPECT_EQ(rule->Value("color"), "");
  // Declarations that would end their rule are left out of the text.
  rule->SetValue("background", "red} body { display: none");
  rule->SetValue("bad name", "1");
  // The semicolon would start a second declaration, so the whole value is left out, not just the
  // part behind it.
  rule->SetValue("margin", "0; padding: 9px");
  EXPECT_EQ(rule->CSSText(), "#c1 { visibility: visible; }");
  // A selector with braces in it suppresses the text of the whole rule, although its visibility
  // declaration is still well formed.
  rule->SetSelector("#c1 { }");
  EXPECT_EQ(rule->CSSText(), "");
}

TEST(WebControlWrapperHeaders, JoinedWithCRLFIntoTheApplicationPage) {
  WebControlWrapper::ClearHeaders();
  TestApp app;
  WebControlWrapper::AddHeader("<script src=\"/lib/a.js\"></script>");
  WebControlWrapper::AddHeader("<link rel=\"stylesheet\" href=\"/lib/b.css\">");
  WebControlWrapper::AddHeader("<script src=\"/lib/a.js\"></script>");  // once only
  WebControlWrapper::AddHeader("");
  EXPECT_EQ(WebControlWrapper::Headers().size(), 2u);
  const std::string joined = "<script src=\"/lib/a.js\"></script>\r\n<link rel=\"stylesheet\" href=\"/lib/b.css\">";
  EXPECT_EQ(WebControlWrapper::JoinedHeaders(), joined);

  TestBrowser browser{app};
  ASSERT_TRUE(browser.Open());
  EXPECT_EQ(browser.Session()->_GetAllWebControlWrapperHeaders(), joined);
  unsigned status = 0;
  std::string shell = browser.Request("GET", "/", "", &status);
  EXPECT_EQ(status, 200u);
  size_t head = shell.find("</head>");
  size_t at = shell.find(joined);
  EXPECT_NE(at, std::string::npos);
  EXPECT_LT(at, head);
  // The session was opened while the headers were set, yet it answers with nothing afterwards: the
  // list is read at each call and not kept by the session.
  WebControlWrapper::ClearHeaders();
  EXPECT_EQ(browser.Session()->_GetAllWebControlWrapperHeaders(), "");
}

}  // namespace
}  // namespace kzq::test
