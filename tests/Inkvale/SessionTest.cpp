// Sessions of Inkvale: the page for each kind of browser, the session's one
// instance of each page, the texts of the framework's pages, and the global
// accessors inside and outside a request.
#include "InkvaleTestSupport.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::inkvale::test {
namespace {

// Starting the application is all the set-up does; each test opens its own browsers, so it decides
// the agent and how many sessions exist. Tests that count on index 0 rely on having opened just
// one.
class SessionTest : public InkvaleTest {
 protected:
  void SetUp() override {
    InkvaleTest::SetUp();
    Start();
  }
};

// A page that carries the name of a page class but is of another class.
class Impostor : public WebPage {
 public:
  // Taking the name in the constructor makes a lookup for "MainPage" meet an object that cannot be
  // cast to MainPageClass.
  Impostor() { SetName("MainPage"); }
};

TEST_F(SessionTest, EachKindOfBrowserGetsItsPage) {
  struct Case {
    const char* agent;
    const char* page;
  };
  // The near misses matter most. The Android row with "Mobile" is a phone and the one without is
  // not, yet the iPad row has "Mobile" too and gets MainPage. "iPhone" inside a Windows agent does
  // not make a phone either.
  const Case cases[] = {
      {kIPhoneAgent, "WebPagePhone"},
      {"Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/12.0 Mobile/15E148 Safari/604.1",
       "WebPagePhone"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36",
       "WebPagePhone"},
      {"Mozilla/5.0 (Linux; Android 14; SM-X700) AppleWebKit/537.36 Chrome/120.0 Safari/537.36", "MainPage"},
      {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
       "Mobile/15E148 Safari/604.1",
       "MainPage"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; iPhone) AppleWebKit/537.36 Chrome/120.0", "MainPage"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 Safari/605.1.15", "MainPage"},
      {kDesktopAgent, "MainPage"},
  };
  for (const Case& c : cases) {
    TestBrowser& browser = Browse(c.agent);
    EXPECT_EQ(browser.CurrentPageName(), c.page) << c.agent;
    auto session = SessionOf(browser);
    ASSERT_TRUE(session);
    // IsPhone must agree with the page served: true for the rows that expect WebPagePhone, false
    // for the others.
    EXPECT_EQ(Session::IsPhone(session->Platform()), std::string(c.page) == "WebPagePhone") << c.agent;
    if (std::string(c.page) == "WebPagePhone") {
      // Looked up by name and not through the MainPage getter, because that getter would make the
      // page whose absence is checked.
      EXPECT_FALSE(session->PageWithName("MainPage", true)) << "a phone session makes no MainPage";
      EXPECT_EQ(browser.Title(), "Ohne Titel");
    } else {
      EXPECT_EQ(browser.Title(), "Signature Test");
    }
  }
}

TEST_F(SessionTest, EachSessionHasOneInstanceOfEachPage) {
  // Two browsers give two sessions, so the checks can tell one instance per session from one
  // shared by the whole application.
  auto a = SessionOf(Browse());
  auto b = SessionOf(Browse());
  EXPECT_EQ(a->MainPage().get(), a->MainPage().get());
  EXPECT_NE(a->MainPage().get(), b->MainPage().get());
  auto images = a->ImagesPage();
  EXPECT_EQ(images.get(), a->ImagesPage().get());
  // This flag marks the instance a getter made and keeps; the two tests that follow turn on it.
  EXPECT_TRUE(images->_ImplicitInstance);
  EXPECT_EQ(images->Name(), "ImagesPage");
  EXPECT_FALSE(images->IsCurrent()) << "a getter does not show its page";
  // The agent decides only which page comes first: a desktop session still hands out the phone
  // page when asked.
  auto phone = a->WebPagePhone();
  EXPECT_EQ(phone.get(), a->WebPagePhone().get());
  EXPECT_EQ(phone->Name(), "WebPagePhone");
}

TEST_F(SessionTest, APageOfThatNameButAnotherClassGivesWay) {
  // A phone session has no MainPage yet, so the impostor is the only page of that name when the
  // getter runs.
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto session = SessionOf(browser);
  auto impostor = New<Impostor>();
  // With the flag set the impostor looks like the getter's own instance, leaving its class as the
  // reason to turn it down.
  impostor->_ImplicitInstance = true;
  session->_AddControl(impostor);
  auto page = session->MainPage();
  ASSERT_TRUE(page);
  // The two classes are unrelated, so the pointers are compared through their common base WebPage.
  EXPECT_NE(static_cast<WebPage*>(page.get()), static_cast<WebPage*>(impostor.get()));
  EXPECT_EQ(session->PageWithName("MainPage", true).get(), static_cast<WebPage*>(page.get()));
  // A lookup by name stops at one page and could miss an impostor still in the list, so every
  // index is checked.
  for (int32_t i = 0; i < session->PageCount(); ++i) {
    EXPECT_NE(session->PageAtIndex(i).get(), static_cast<WebPage*>(impostor.get())) << "removed from the session";
  }
}

TEST_F(SessionTest, APageOfThatNameThatIsNoImplicitInstanceIsLeftBeside) {
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto session = SessionOf(browser);
  // The right class this time, but the flag is not set, so the getter makes an instance of its own
  // and leaves this one alone.
  auto other = New<MainPageClass>();
  session->_AddControl(other);
  auto page = session->MainPage();
  EXPECT_NE(page.get(), other.get());
  EXPECT_TRUE(page->_ImplicitInstance);
  // A second call must find the getter's own page again, although the other page is still in the
  // session.
  EXPECT_EQ(page.get(), session->MainPage().get());
}

TEST_F(SessionTest, TextsOfTheFrameworksPages) {
  auto session = SessionOf(Browse());
  struct Case {
    // A pointer to a const member function that takes a language, so that one loop can call all
    // the getters in the table.
    String (SessionClass::*text)(const String&) const;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {&SessionClass::ErrorDialogQuestion, "Session.ErrorDialogQuestion",
       "Please describe what you were doing right before the error occurred:"},
      {&SessionClass::ErrorDialogMessage, "Session.ErrorDialogMessage",
       "This application has encountered an error and cannot continue."},
      {&SessionClass::ErrorDialogSubmit, "Session.ErrorDialogSubmit", "Send"},
      {&SessionClass::ErrorDialogCancel, "Session.ErrorDialogCancel", "Do Not Send"},
      {&SessionClass::NoJavascriptMessage, "Session.NoJavascriptMessage",
       "Javascript must be enabled to access this page."},
      {&SessionClass::NoJavascriptInstructions, "Session.NoJavascriptInstructions",
       "To turn Javascript on, please refer to your browser settings window."},
      {&SessionClass::ErrorThankYou, "Session.ErrorThankYou", "Thank You"},
      {&SessionClass::ErrorThankYouMessage, "Session.ErrorThankYouMessage", "Your feedback helps us make improvements."},
  };
  for (const Case& c : cases) {
    // The default is read before a German text exists. For ErrorDialogSubmit the three calls give
    // "Send", then "de: Send" once that is defined, and "Send" for "fr", which has no text and
    // falls back to the default.
    EXPECT_EQ(((*session).*c.text)(""), c.expected) << c.key;
    DefineLocalizedText("de", c.key, String("de: ") + c.expected);
    EXPECT_EQ(((*session).*c.text)("de"), String("de: ") + c.expected) << c.key;
    EXPECT_EQ(((*session).*c.text)("fr"), c.expected) << c.key;
  }
  EXPECT_TRUE(session->_GetAllWebControlWrapperHeaders().IsEmpty());
  // The application page every new browser loads carries the texts.
  TestBrowser raw(*app);
  // Requested directly and not through Browse, so that the text of the first answer can be
  // searched.
  std::string shell = raw.Request("GET", "/");
  EXPECT_NE(shell.find("This application has encountered an error and cannot continue."), std::string::npos);
  EXPECT_NE(shell.find("Javascript must be enabled to access this page."), std::string::npos);
  EXPECT_NE(shell.find("Do Not Send"), std::string::npos);
}

TEST_F(SessionTest, AccessorsOutsideARequest) {
  // A session exists from here on, so what follows fails for want of a current request, not for
  // want of a session.
  Browse();
  // Session gives an empty reference that a caller can test, while the page accessors throw.
  EXPECT_FALSE(Session());
  EXPECT_THROW(MainPage(), NilObjectException);
  EXPECT_THROW(ImagesPage(), NilObjectException);
}

TEST_F(SessionTest, AccessorsInsideARequest) {
  TestBrowser& browser = Browse();
  auto session = SessionOf(browser);
  // InSession makes the browser's session the current one while the lambda runs, and the global
  // accessors then return the very objects the session's own getters return.
  InSession(browser, [&] {
    EXPECT_EQ(Session().get(), session.get());
    EXPECT_EQ(MainPage().get(), session->MainPage().get());
    EXPECT_EQ(ImagesPage().get(), session->ImagesPage().get());
    EXPECT_EQ(app->DefaultPage().get(), static_cast<WebPage*>(session->MainPage().get()));
  });
}

TEST_F(SessionTest, SessionLookupsGiveTheApplicationsSessionType) {
  // With a single browser, index 0 is its session and index 1 is the first one out of range.
  TestBrowser& browser = Browse();
  auto session = SessionOf(browser);
  auto control = session->MainPage()->mySignature;
  EXPECT_EQ(app->SessionAtIndex(0).get(), session.get());
  EXPECT_EQ(app->SessionWithIdentifier(session->Identifier()).get(), session.get());
  EXPECT_EQ(app->SessionForControlID(control->ControlID()).get(), session.get());
  EXPECT_EQ(app->SessionForControl(control).get(), session.get());
  // An unknown identifier gives an empty reference, whereas an index out of range throws.
  EXPECT_FALSE(app->SessionWithIdentifier("none"));
  EXPECT_FALSE(app->SessionForControlID("c0"));
  EXPECT_THROW(app->SessionAtIndex(1), OutOfBoundsException);
}

}  // namespace
}  // namespace kzq::inkvale::test
