// Pages, dialogs and controls through the in-process test browser: events
// and values from the browser, changes from code, server push, and the
// events the framework refuses.
#include <gtest/gtest.h>

#include <algorithm>

#include "WebTestSupport.h"

namespace kzq::test {
namespace {

// Drives a page, its controls and its dialogs through an in-process browser and checks both ends:
// the state of the server's objects and what the browser has received. SetUp opens a session and
// keeps its main page; the tests then act through the browser or change controls from code. What
// code changes outside a browser event is read from the browser after Pump(), while the effects of
// a click are checked as soon as Click returns. The handlers write to the shared Events() log, so
// the order of its lines is the order of the calls, and tests clear it where their own preparation
// would show up in it.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests may use session and main
    // without checking them again.
    ASSERT_TRUE(browser.Open());
    session = SessionOf(browser);
    ASSERT_TRUE(session);
    main = session->Main();
    // Opening writes lines of its own, such as "open MainPage" and "shown MainPage". Cleared last,
    // the log of a test starts with what the test itself does.
    Events().clear();
  }
  // Declared before the browser, which is constructed with it. Members go in reverse order, so the
  // page and session references are dropped first and the application last.
  TestApp app;
  TestBrowser browser{app};
  Ref<TestSession> session;
  Ref<MainPage> main;
};

TEST_F(PagesTest, AButtonUpdatesALabel) {
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.Text("Label"), "pressed 1");
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.Text("Label"), "pressed 2");
  // The server's own copy must agree with the text the browser shows.
  EXPECT_EQ(main->Label->Text(), "pressed 2");
}

TEST_F(PagesTest, TypedTextAndKeys) {
  ASSERT_TRUE(browser.Type("Field", "abc"));
  EXPECT_EQ(main->Field->Text(), "abc");
  ASSERT_TRUE(browser.PressKey("Field", 13));
  // The key line carries the field's text at that moment. The text had already arrived with Type,
  // so the key brings no second "changed" line.
  EXPECT_EQ(Events(), (std::vector<std::string>{"changed abc", "key 13 abc"}));
  // The same text again is no change.
  Events().clear();
  ASSERT_TRUE(browser.Type("Field", "abc"));
  EXPECT_TRUE(Events().empty());
}

TEST_F(PagesTest, TextChangedAlsoWhenCodeChangesTheText) {
  main->Field->SetText("from code");
  main->Field->SetText("from code");
  // Two identical calls give one line: the second finds the text unchanged. The check stands
  // before Pump, so the event comes from SetText itself and needs no browser.
  EXPECT_EQ(Events(), (std::vector<std::string>{"changed from code"}));
  browser.Pump();
  EXPECT_EQ(browser.Text("Field"), "from code");
}

TEST_F(PagesTest, ValuesChangedInTheBrowserArriveBeforeTheEvent) {
  std::string seen;
  // Reads both controls from inside the handler, so `seen` tells what the server held when Action
  // ran, not what it held once the message was done.
  main->Button->SetActionHandler([&](WebButton&) { seen = main->Field->Text().ToUTF8() + "/" + (main->Check->Value() ? "1" : "0"); });
  // The field's value waits in the browser until the next event.
  browser.SendRaw({{"type", "event"},
                   {"token", browser.Token()},
                   {"changes", {{{"id", main->Field->ID()}, {"values", {{"text", "typed"}}}},
                                {{"id", main->Check->ID()}, {"values", {{"value", true}}}}}},
                   {"event", {{"id", main->Button->ID()}, {"name", "Action"}, {"args", nlohmann::json::array()}}}});
  EXPECT_EQ(seen, "typed/1");
  // Applying the values raises their own events, in the order the message lists them. This handler
  // replaces the page's and logs nothing, so no line for the press follows.
  EXPECT_EQ(Events(), (std::vector<std::string>{"changed typed", "checked"}));
}

TEST_F(PagesTest, Checkbox) {
  ASSERT_TRUE(browser.SetChecked("Check", true));
  EXPECT_TRUE(main->Check->Value());
  main->Check->SetValue(false);
  browser.Pump();
  EXPECT_FALSE(browser.Find("Check")->props["value"].get<bool>());
  // The second line comes from SetValue in code: like a text, a check mark raises its event
  // whoever changes it.
  EXPECT_EQ(Events(), (std::vector<std::string>{"checked", "unchecked"}));
}

TEST_F(PagesTest, TimerModes) {
  EXPECT_FALSE(browser.FireTimer("Timer"));  // mode 0: it does not run
  main->Timer->SetMode(WebTimer::ModeMultiple);
  main->Timer->SetPeriod(250);
  browser.Pump();
  EXPECT_EQ(browser.Find("Timer")->props["period"], 250);
  ASSERT_TRUE(browser.FireTimer("Timer"));
  ASSERT_TRUE(browser.FireTimer("Timer"));
  EXPECT_EQ(main->Timer->Mode(), WebTimer::ModeMultiple);
  // A single-shot timer falls back to ModeOff once it has fired, so the second FireTimer below
  // finds nothing running. The three ticks are two from ModeMultiple and one from here.
  main->Timer->SetMode(WebTimer::ModeSingle);
  browser.Pump();
  ASSERT_TRUE(browser.FireTimer("Timer"));
  EXPECT_EQ(main->Timer->Mode(), WebTimer::ModeOff);
  EXPECT_FALSE(browser.FireTimer("Timer"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"tick", "tick", "tick"}));

  // A timer of a page that is not shown does not run.
  main->Timer->SetMode(WebTimer::ModeMultiple);
  session->Other()->Show();
  browser.Pump();
  // Sent by ID, without going through FireTimer, so it is the server that has to turn the tick
  // down.
  browser.SendEvent(main->Timer->ID(), "Action");
  // Three ticks from before plus the two lines of the page change make 5; a tick let through would
  // be the sixth.
  EXPECT_EQ(Events().size(), 5u);  // hidden MainPage, shown OtherPage; no tick
  EXPECT_EQ(Events().back(), "shown OtherPage");
}

TEST_F(PagesTest, PagesOpenOnceAndShowEachTime) {
  auto other = session->Other();
  other->Back->SetActionHandler([this](WebButton&) { main->Show(); });
  other->Show();
  browser.Pump();
  EXPECT_EQ(browser.CurrentPageName(), "OtherPage");
  EXPECT_EQ(browser.Title(), "Other");
  ASSERT_TRUE(browser.Click("Back"));
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
  // "open MainPage" was logged before SetUp cleared the log and does not come again at the second
  // showing. The container on the page hears Shown before the page does.
  EXPECT_EQ(Events(), (std::vector<std::string>{"hidden MainPage", "shown OtherPage", "hidden OtherPage",
                                                "box shown", "shown MainPage"}));
  // The main page kept its state.
  EXPECT_EQ(browser.Text("Label"), "start");
}

// A page that refuses to be shown while `refuse` is set, and shows the
// session's main page instead.
class GuardedPage : public WebPage {
 public:
  GuardedPage() {
    SetName("GuardedPage");
    Secret = AddControl(New<WebLabel>());
    Secret->SetName("Secret");
    Secret->SetText("for the few");
  }
  // Starts as true so that the first Show is refused; the test clears it later on the same object.
  bool refuse = true;
  Ref<WebLabel> Secret;

 protected:
  // Showing the main page from in here nests one page change inside another. The inner one runs to
  // its end before false is returned, which is why "refused" stands before the lines of the change
  // to MainPage.
  bool AllowShow() override {
    if (!refuse) return true;
    Note("refused");
    // When the cast yields no session the page is still refused, but no other page takes its
    // place.
    if (Ref<TestSession> session = Cast<TestSession>(OwnerSession())) session->Main()->Show();
    return false;
  }
  // Logged so that an Open raised in spite of a refusal would show up in the expected lists.
  void Event_Open() override { Note("open " + Name().ToUTF8()); }
  void Event_Shown() override { Note("shown " + Name().ToUTF8()); }
};

TEST_F(PagesTest, APageThatRefusesIsNeitherSentNorShown) {
  // Starts from another page, so that the turn to MainPage leaves a hide and a show in the log.
  session->Other()->Show();
  browser.Pump();
  Events().clear();
  Ref<GuardedPage> guarded = session->Implicit<GuardedPage>("GuardedPage");
  // Marks where the refused Show begins; the loop below searches the operations from this index
  // on.
  size_t operations = browser.Operations().size();
  guarded->Show();
  browser.Pump();
  EXPECT_EQ(Events(), (std::vector<std::string>{"refused", "hidden OtherPage", "box shown", "shown MainPage"}));
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
  EXPECT_FALSE(guarded->IsCurrent());
  EXPECT_FALSE(guarded->IsOpened());
  for (size_t i = operations; i < browser.Operations().size(); ++i) {
    // The whole operation is searched as text, so the label's words would be found in whatever
    // field they travelled.
    EXPECT_EQ(browser.Operations()[i].dump().find("for the few"), std::string::npos) << browser.Operations()[i].dump();
  }
  EXPECT_FALSE(browser.Find("#" + guarded->Secret->ID()));

  Events().clear();
  guarded->refuse = false;
  guarded->Show();
  browser.Pump();
  // Once allowed, the page opens before the one it replaces is hidden.
  EXPECT_EQ(Events(), (std::vector<std::string>{"open GuardedPage", "hidden MainPage", "shown GuardedPage"}));
  EXPECT_EQ(browser.Text("Secret"), "for the few");
}

TEST_F(PagesTest, WidthAndHeightAreTheBrowsers) {
  EXPECT_EQ(main->Width(), 1200);
  EXPECT_EQ(main->Height(), 800);
  EXPECT_EQ(main->DesignWidth(), 800);
  // The minimum wins over a narrower browser: 1200 becomes 1500. At 1300x900 the width is still
  // 1500 and the height follows to 900, hence "resized 1500x900". That it is the one line in the
  // log shows that SetMinWidth raised no Resized by itself.
  main->SetMinWidth(1500);
  EXPECT_EQ(main->Width(), 1500);
  browser.Resize(1300, 900);
  EXPECT_EQ(main->Height(), 900);
  EXPECT_EQ(Events(), (std::vector<std::string>{"resized 1500x900"}));
}

TEST_F(PagesTest, ClosingAPageFromItsOwnHandler) {
  auto closed = New<WeakRef>(main);
  // The button is used after its page was closed, so page and button must outlive the running
  // handler even though nothing else holds them.
  main->Button->SetActionHandler([](WebButton& b) {
    b.Page()->Close();
    b.SetCaption("still here");
  });
  // The fixture's own reference has to go first, or the weak reference below would still find the
  // page.
  main = nullptr;
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(session->PageCount(), 0);
  EXPECT_FALSE(session->CurrentPage());
  EXPECT_EQ(browser.CurrentPageName(), "");
  EXPECT_EQ(browser.ElementCount(), 0u);
  // Nobody holds the closed page any more; the getter makes a new one.
  EXPECT_FALSE(closed->Value());
  EXPECT_TRUE(session->Main());
  EXPECT_EQ(session->PageCount(), 1);
}

TEST_F(PagesTest, MessageBoxesAndScriptsShowTextAsIs) {
  main->Button->SetActionHandler([this](WebButton&) {
    main->MsgBox("<b>not bold</b>");
    main->ExecuteJavaScript("hello();");
    // Must not run as a script: Scripts() below holds "hello();" alone.
    main->ShowURL("javascript:alert(1)");
    main->ShowURL("https://example.org/");
  });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.MessageBoxes(), (std::vector<std::string>{"<b>not bold</b>"}));
  EXPECT_EQ(browser.Scripts(), (std::vector<std::string>{"hello();"}));
  EXPECT_EQ(browser.NavigatedTo(), "https://example.org/");
}

TEST_F(PagesTest, FocusGoesToAField) {
  main->Field->SetFocus();
  browser.Pump();
  EXPECT_EQ(browser.FocusedID(), main->Field->ID());
}

TEST_F(PagesTest, DialogsAreDismissedAfterTheBrowserAnswers) {
  auto dialog = main->Dialog;
  dialog->SetVerticalCenter(main->Height() / 2);
  dialog->SetHorizontalCenter(main->Width() / 2);
  dialog->Show();
  // Shown counts from the call on, before the browser has heard of it.
  EXPECT_TRUE(dialog->IsShown());
  browser.Pump();
  EXPECT_EQ(browser.OpenDialogNames(), (std::vector<std::string>{"NoteDialog"}));
  // Half of the browser's height of 800.
  EXPECT_EQ(browser.Find("NoteDialog")->props["vcenter"], 400);
  ASSERT_TRUE(browser.Click("NoteDialog.OK"));
  EXPECT_FALSE(dialog->IsShown());
  EXPECT_EQ(Events(), (std::vector<std::string>{"dialog ok", "dismissed NoteDialog"}));
  EXPECT_TRUE(browser.OpenDialogNames().empty());
  // Its button takes no events while it is hidden.
  EXPECT_FALSE(browser.Click("NoteDialog.OK"));
  // Click gave up because the browser shows no such button. This sends the event regardless, and
  // the log staying at 2 lines shows that the server refused it.
  browser.SendEvent(dialog->OK->ID(), "Action");
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(PagesTest, ThePalettesCloseBox) {
  main->Dialog->Show();
  browser.Pump();
  ASSERT_TRUE(browser.CloseDialog("NoteDialog"));
  EXPECT_FALSE(main->Dialog->IsShown());
  // No "dialog ok" here: the close box dismisses the dialog without running its button's handler.
  EXPECT_EQ(Events(), (std::vector<std::string>{"dismissed NoteDialog"}));
  // A close box is no answer when the dialog is not shown.
  browser.SendEvent(main->Dialog->ID(), "CloseBox");
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(PagesTest, DialogsOpenTogetherAndLiveWhileShown) {
  // Lets the test see whether the dialog is alive without keeping it alive itself.
  Ref<WeakRef> watch;
  main->Button->SetActionHandler([&](WebButton&) {
    // Made, shown and let go: the session keeps it while it is shown.
    auto loose = New<NoteDialog>();
    loose->SetName("Loose");
    loose->Show();
    watch = New<WeakRef>(loose);
    main->Dialog->Show();
  });
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(browser.OpenDialogNames(), (std::vector<std::string>{"Loose", "NoteDialog"}));
  ASSERT_TRUE(watch->Value());
  // The last opened is on top: its button is found first.
  ASSERT_TRUE(browser.Click("OK"));
  EXPECT_EQ(Events(), (std::vector<std::string>{"dialog ok", "dismissed NoteDialog"}));
  ASSERT_TRUE(browser.Click("Loose.OK"));
  EXPECT_EQ(Events().back(), "dismissed Loose");
  // Dismissed and held by nobody but its page.
  auto loose = Cast<NoteDialog>(watch->Value());
  ASSERT_TRUE(loose);
  loose->Close();
  loose = nullptr;
  EXPECT_FALSE(watch->Value());
}

TEST_F(PagesTest, CloseIsIdempotentAndDismissesAShownDialog) {
  // Keeps the dialog alive after Close has taken it off the page, so that it can be asked and
  // closed again.
  auto dialog = main->Dialog;
  dialog->Show();
  browser.Pump();
  dialog->Close();
  // This call comes while the browser's answer is still outstanding, the one further down after it
  // has arrived. Neither may raise Dismissed a second time.
  dialog->Close();
  browser.Pump();
  EXPECT_EQ(Events(), (std::vector<std::string>{"dismissed NoteDialog"}));
  EXPECT_FALSE(dialog->Parent());
  EXPECT_FALSE(browser.Find("NoteDialog"));
  dialog->Close();
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(PagesTest, PushFromOneSessionToAnother) {
  TestBrowser other(app);
  ASSERT_TRUE(other.Open());
  auto otherLabel = SessionOf(other)->Main()->Label;
  // Runs in the work of the first session but changes a control of the second, so the change has
  // to find its way to the other connection.
  main->Button->SetActionHandler([&](WebButton&) { otherLabel->SetText("pushed"); });
  ASSERT_TRUE(browser.Click("Button"));
  // The other browser has it without asking: it only reads what arrived.
  other.Pump();
  EXPECT_EQ(other.Text("Label"), "pushed");
  EXPECT_EQ(browser.Text("Label"), "start");
}

TEST_F(PagesTest, SessionsAreIsolated) {
  TestBrowser other(app);
  ASSERT_TRUE(other.Open());
  ASSERT_TRUE(browser.Click("Button"));
  other.Pump();
  EXPECT_EQ(browser.Text("Label"), "pressed 1");
  EXPECT_EQ(other.Text("Label"), "start");
  EXPECT_NE(SessionOf(other)->Main().get(), main.get());
}

TEST_F(PagesTest, RefusedEvents) {
  int presses = 0;
  main->Button->SetActionHandler([&](WebButton&) { ++presses; });
  // The refusals are compared as a difference, so earlier ones do not matter.
  const int64_t refusedBefore = web::EndpointOf(*session).RefusedCount();

  main->Button->SetEnabled(false);
  browser.Pump();
  EXPECT_FALSE(browser.Click("Button"));
  browser.SendEvent(main->Button->ID(), "Action");  // forged for a disabled control
  // No Pump from here on: what counts is the server's state at the moment the event arrives,
  // whatever the browser last heard.
  main->Button->SetEnabled(true);
  main->Button->SetVisible(false);
  browser.SendEvent(main->Button->ID(), "Action");  // hidden
  main->Button->SetVisible(true);
  main->Container->SetEnabled(false);
  browser.SendEvent(main->Inner->ID(), "Action");   // inside a disabled container
  main->Container->SetEnabled(true);
  browser.SendEvent(main->Button->ID(), "Unknown");  // an event the control does not have
  browser.SendEvent(main->Dialog->OK->ID(), "Action");  // in a dialog that is not open

  auto other = session->Other();  // a page that is not shown
  bool otherPressed = false;
  other->Back->SetActionHandler([&](WebButton&) { otherPressed = true; });
  browser.SendEvent(other->Back->ID(), "Action");

  TestBrowser stranger(app);  // a control of another session
  ASSERT_TRUE(stranger.Open());
  bool strangerPressed = false;
  SessionOf(stranger)->Main()->Button->SetActionHandler([&](WebButton&) { strangerPressed = true; });
  // Carries this browser's valid token, so the refusal has to come from the control belonging to
  // another session.
  browser.SendEvent(SessionOf(stranger)->Main()->Button->ID(), "Action");

  // A message without the session's token, or with another's.
  browser.SendRaw({{"type", "event"}, {"event", {{"id", main->Button->ID()}, {"name", "Action"}}}});
  browser.SendRaw({{"type", "event"}, {"token", stranger.Token()}, {"event", {{"id", main->Button->ID()}, {"name", "Action"}}}});
  // Values for a control that may not change, or of the wrong type.
  main->Field->SetReadOnly(true);
  // Has values but no event. The three entries fail for different reasons: a read-only field, text
  // where a boolean is due, and a label, which a user cannot edit.
  browser.SendRaw({{"type", "event"},
                   {"token", browser.Token()},
                   {"changes", {{{"id", main->Field->ID()}, {"values", {{"text", "x"}}}},
                                {{"id", main->Check->ID()}, {"values", {{"value", "yes"}}}},
                                {{"id", main->Label->ID()}, {"values", {{"text", "x"}}}}}}});
  // Garbage.
  browser.SendRaw({{"type", "event"}, {"token", browser.Token()}, {"event", "Action"}});
  browser.SendRaw(nlohmann::json::array({1, 2}));

  EXPECT_EQ(presses, 0);
  EXPECT_FALSE(otherPressed);
  EXPECT_FALSE(strangerPressed);
  EXPECT_EQ(main->Field->Text(), "");
  EXPECT_FALSE(main->Check->Value());
  EXPECT_EQ(main->Label->Text(), "start");
  // Sent above are seven events by ID, two messages with a missing or foreign token, three values
  // and two malformed messages, 14 in all; at least 12 must be counted.
  EXPECT_GE(web::EndpointOf(*session).RefusedCount() - refusedBefore, 12);

  // After all that, the page still works.
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_EQ(presses, 1);
}

TEST_F(PagesTest, AutoDisable) {
  main->Button->SetAutoDisable(true);
  browser.Pump();
  ASSERT_TRUE(browser.Click("Button"));
  EXPECT_FALSE(main->Button->Enabled());
  EXPECT_FALSE(browser.Click("Button"));
  // Counted by the page's own handler, which this test leaves in place: the second click did not
  // reach it.
  EXPECT_EQ(main->presses, 1);
}

TEST_F(PagesTest, ControlsAddedLaterAppearAndOpen) {
  auto late = New<WebLabel>();
  late->SetName("Late");
  late->SetText("late");
  bool opened = false;
  late->SetOpenHandler([&](WebControl&) { opened = true; });
  main->AddControl(late);
  browser.Pump();
  EXPECT_TRUE(opened);
  EXPECT_EQ(browser.Text("Late"), "late");
  // Added last, the label takes the highest index: with n controls on the page that is n - 1.
  EXPECT_EQ(late->ZIndex(), main->ControlCount() - 1);
  main->RemoveControl(late);
  browser.Pump();
  EXPECT_FALSE(browser.Find("Late"));
}

TEST_F(PagesTest, AReconnectRendersEverythingAnew) {
  main->Dialog->Show();
  ASSERT_TRUE(browser.Click("Button"));
  browser.Disconnect();
  // There is no connection to send this to; the reconnect has to take the text from the server's
  // control.
  main->Label->SetText("while away");
  ASSERT_TRUE(browser.Reconnect());
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
  EXPECT_EQ(browser.Text("Label"), "while away");
  EXPECT_EQ(browser.OpenDialogNames(), (std::vector<std::string>{"NoteDialog"}));
  // The reconnect resumes the same session, so its Open is not raised again.
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "session open"), 0);
}

// Code closes a dialog of the page it has just left; the browser's answer
// arrives while another page is current and still dismisses it, once.
TEST_F(PagesTest, DialogsOfAPageNoLongerCurrentAreDismissed) {
  struct Case {
    const char* what;
    bool close;        // Close, else Hide
    bool inShown;      // from the new page's Shown handler, else right after showing it
  };
  for (const Case& c : {Case{"hide in Shown", false, true}, Case{"close in Shown", true, true},
                        Case{"hide after Show", false, false}, Case{"close after Show", true, false}}) {
    SCOPED_TRACE(c.what);
    auto dialog = main->Dialog;
    // A case that closed the dialog took it off the page, so it is put back for the next one.
    if (!dialog->Parent()) main->AddControl(dialog);
    main->Show();
    dialog->Show();
    browser.Pump();
    ASSERT_EQ(browser.OpenDialogNames(), (std::vector<std::string>{"NoteDialog"}));
    Events().clear();
    auto close = [&] { c.close ? dialog->Close() : dialog->Hide(); };
    auto next = New<WebPage>();
    next->SetName("Next");
    // This handler and the button's refer to locals of this round. They run within the Click
    // below, while those still exist.
    if (c.inShown) next->SetShownHandler([&](WebPage&) { close(); });
    main->Button->SetActionHandler([&](WebButton&) {
      next->Show();
      if (!c.inShown) close();
    });
    ASSERT_TRUE(browser.Click("Button"));
    EXPECT_EQ(browser.CurrentPageName(), "Next");
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "dismissed NoteDialog"), 1);
    // A closed dialog is gone from the browser and a hidden one may remain, but not open; either
    // passes.
    EXPECT_FALSE(browser.Find("#" + dialog->ID()) != nullptr && browser.Find("#" + dialog->ID())->open);
    EXPECT_EQ(dialog->Parent().get() == nullptr, c.close);
    // A second answer is refused: the dialog is no longer on its way out.
    const int64_t refused = web::EndpointOf(*session).RefusedCount();
    // An answer out of turn must raise the count by exactly one and leave the log as it was.
    browser.SendEvent(dialog->ID(), "Dismissed");
    EXPECT_EQ(web::EndpointOf(*session).RefusedCount(), refused + 1);
    EXPECT_EQ(std::count(Events().begin(), Events().end(), "dismissed NoteDialog"), 1);
    next->Close();
    // Replaces the handler that refers to this round's locals before they go out of scope.
    main->Button->SetActionHandler([](WebButton&) {});
  }
}

TEST_F(PagesTest, ALooseDialogIsLetGoOnceDismissedFromAnotherPage) {
  Ref<WeakRef> watch;
  main->Button->SetActionHandler([&](WebButton&) {
    auto loose = New<NoteDialog>();
    loose->SetName("Loose");
    loose->Show();
    watch = New<WeakRef>(loose);
  });
  ASSERT_TRUE(browser.Click("Button"));
  session->Other()->Show();
  // The strong reference is a temporary that ends with this statement, so during Pump the test
  // holds no more than the weak one.
  Cast<NoteDialog>(watch->Value())->Close();
  browser.Pump();
  EXPECT_EQ(Events().back(), "dismissed Loose");
  EXPECT_FALSE(watch->Value());  // neither the session nor the page holds it
}

TEST_F(PagesTest, AHidingUnansweredBeforeAReconnectIsDismissed) {
  main->Dialog->Show();
  browser.Pump();
  main->Dialog->Hide();
  browser.Disconnect();  // the browser never saw the Hide
  // The old connection can no longer answer the Hide, so the reconnect has to finish the
  // dismissal, and raise it once.
  ASSERT_TRUE(browser.Reconnect());
  EXPECT_FALSE(main->Dialog->IsShown());
  EXPECT_EQ(std::count(Events().begin(), Events().end(), "dismissed NoteDialog"), 1);
  EXPECT_TRUE(browser.OpenDialogNames().empty());
}

TEST_F(PagesTest, ResizedFollowsAShowingAtAnotherSize) {
  auto other = session->Other();
  other->Show();
  browser.Resize(1000, 700);  // while MainPage is not shown
  Events().clear();
  main->Show();
  // MainPage was last laid out at 1200x800. The resize it missed is made up for after Shown, with
  // the size the browser has by then.
  EXPECT_EQ(Events(), (std::vector<std::string>{"hidden OtherPage", "box shown", "shown MainPage", "resized 1000x700"}));
  // Shown again at the size it was laid out at: no Resized.
  other->Show();
  Events().clear();
  main->Show();
  EXPECT_EQ(Events(), (std::vector<std::string>{"hidden OtherPage", "box shown", "shown MainPage"}));
  // A resize to the same size changes nothing; a real one raises it while shown.
  browser.Resize(1000, 700);
  browser.Resize(1100, 700);
  EXPECT_EQ(Events().back(), "resized 1100x700");
  // Counts since the last clear: the resize to the unchanged 1000x700 added no line, the one to
  // 1100x700 added one.
  EXPECT_EQ(std::count_if(Events().begin(), Events().end(), [](const std::string& e) { return e.rfind("resized", 0) == 0; }), 1);
}

TEST_F(PagesTest, ADesignSizeLikeTheBrowsersRaisesNoResizedOnShowing) {
  auto page = New<WebPage>();
  // The same 1200x800 as the test browser, so the first showing changes nothing in the layout.
  page->SetWidth(1200);
  page->SetHeight(800);
  int resized = 0;
  page->SetResizedHandler([&](WebPage&) { ++resized; });
  // No session is current outside a session's work, so the page is given to this one by hand
  // before Show.
  session->AddControl(page);
  page->Show();
  EXPECT_EQ(resized, 0);
  browser.Resize(1200, 900);
  EXPECT_EQ(resized, 1);
}

TEST_F(PagesTest, MessageBoxesFromADialogAndWithoutAPage) {
  // Replaces the dialog's own OK handler, so the click sends a message box from the dialog instead
  // of logging "dialog ok".
  main->Dialog->OK->SetActionHandler([this](WebButton&) { main->Dialog->MsgBox("from the <dialog>"); });
  main->Dialog->Show();
  browser.Pump();
  ASSERT_TRUE(browser.Click("NoteDialog.OK"));
  main->Close();
  EXPECT_FALSE(session->CurrentPage());
  // With its page closed the session has no current page, and the box goes out through the session
  // itself.
  session->MsgBox("no page");
  browser.Pump();
  EXPECT_EQ(browser.MessageBoxes(), (std::vector<std::string>{"from the <dialog>", "no page"}));
}

}  // namespace
}  // namespace kzq::test
