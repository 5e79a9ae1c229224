// A small application for the framework's tests: one page with a label, a
// button, a text field, a check box, a timer and a palette dialog, and a
// second page; handlers record what happened.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Library/EventLoop.h"
#include "LoopbackClients.h"
#include "Web/TestBrowser.h"
#include "Web/WebApplication.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebContainer.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"
#include "Web/WebTextField.h"
#include "Web/WebTimer.h"
#include "WithClient.h"

namespace kzq::test {

// Being inline, this is one list for all the test files that include the header. It has no lock,
// so handlers must not add to it while a test reads it.
inline std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
inline void Note(const std::string& what) { Events().push_back(what); }

class NoteDialog : public WebDialog {
 public:
  NoteDialog() {
    SetName("NoteDialog");
    SetTitle("Note");
    SetType(TypePalette);
    // This class sets its properties one by one through the setters, without a table, so that way
    // of building a dialog is covered as well.
    SetWidth(220);
    SetHeight(120);
    OK = AddControl(New<WebButton>());
    OK->SetName("OK");
    OK->SetCaption("OK");
    OK->SetActionHandler([this](WebButton&) {
      // Noted before Hide(), so "dialog ok" comes before "dismissed NoteDialog" in the list.
      Note("dialog ok");
      Hide();
    });
  }
  Ref<WebButton> OK;

 protected:
  void Event_Dismissed() override { Note("dismissed " + Name().ToUTF8()); }
};

class MainPage : public WebPage {
 public:
  MainPage() {
    SetName("MainPage");
    SetTitle("Main");
    SetWidth(800);
    SetHeight(600);
    Label = AddControl(New<WebLabel>());
    Label->SetName("Label");
    Label->SetText("start");
    Button = AddControl(New<WebButton>());
    Button->SetName("Button");
    Button->SetCaption("Press");
    // Keeps a bare pointer to the page, which holds while the page owns the button. The first
    // press sets the label to "pressed 1".
    Button->SetActionHandler([this](WebButton&) {
      ++presses;
      Label->SetText("pressed " + std::to_string(presses));
    });
    Field = AddControl(New<WebTextField>());
    Field->SetName("Field");
    Field->SetTextChangedHandler([](WebTextControl& f) { Note("changed " + f.Text().ToUTF8()); });
    // Notes the key code and the text at that moment: code 13 with "ab" in the field gives "key 13
    // ab".
    Field->SetKeyPressedHandler(
        [](WebTextControl& f, const WebKeyEvent& key) { Note("key " + std::to_string(key.KeyCode) + " " + f.Text().ToUTF8()); });
    Check = AddControl(New<WebCheckbox>());
    Check->SetName("Check");
    Check->SetCaption("Check me");
    Check->SetValueChangedHandler([](WebCheckbox& c) { Note(c.Value() ? "checked" : "unchecked"); });
    Timer = AddControl(New<WebTimer>());
    Timer->SetName("Timer");
    // Off until a test turns it on, so that ticks do not mix into the events of other tests.
    Timer->SetMode(WebTimer::ModeOff);
    Timer->SetActionHandler([](WebTimer&) { Note("tick"); });
    Dialog = AddControl(New<NoteDialog>());
    Container = AddControl(New<WebContainer>());
    Container->SetName("Box");
    // Added to the container, not to the page, so that events also pass through a nested control.
    Inner = Container->AddControl(New<WebButton>());
    Inner->SetName("Inner");
    Inner->SetActionHandler([](WebButton&) { Note("inner"); });
    Container->SetShownHandler([](WebContainer&) { Note("box shown"); });
  }
  int presses = 0;
  Ref<WebLabel> Label;
  Ref<WebButton> Button;
  Ref<WebTextField> Field;
  Ref<WebCheckbox> Check;
  Ref<WebTimer> Timer;
  Ref<NoteDialog> Dialog;
  Ref<WebContainer> Container;
  Ref<WebButton> Inner;

 protected:
  void Event_Open() override { Note("open " + Name().ToUTF8()); }
  void Event_Shown() override { Note("shown " + Name().ToUTF8()); }
  void Event_Hidden() override { Note("hidden " + Name().ToUTF8()); }
  // Notes the size after the change, for instance "resized 800x600".
  void Event_Resized() override { Note("resized " + std::to_string(Width()) + "x" + std::to_string(Height())); }
};

class OtherPage : public WebPage {
 public:
  OtherPage() {
    // TestSession::Other() looks the page up under exactly this name.
    SetName("OtherPage");
    SetTitle("Other");
    Back = AddControl(New<WebButton>());
    Back->SetName("Back");
  }
  Ref<WebButton> Back;

 protected:
  void Event_Shown() override { Note("shown " + Name().ToUTF8()); }
  void Event_Hidden() override { Note("hidden " + Name().ToUTF8()); }
};

class TestSession : public WebSession {
 public:
  using WebSession::WebSession;

  Ref<MainPage> Main() { return Implicit<MainPage>("MainPage"); }
  Ref<OtherPage> Other() { return Implicit<OtherPage>("OtherPage"); }

  // Gives the page of this name, making it when there is none. T's constructor must set the same
  // name, or the next call would miss the page and add another.
  template <class T>
  Ref<T> Implicit(const char* name) {
    if (HasPageNamed(name, true)) {
      Ref<T> page = Cast<T>(PageWithName(name, true));
      // The cast is null when the page of that name has another class; that page is then removed
      // and a new one made.
      if (page) return page;
      RemoveControl(PageWithName(name, true));
    }
    Ref<T> page = New<T>();
    page->_ImplicitInstance = true;
    AddControl(page);
    return page;
  }

  bool handleExceptions = false;
  std::string lastError, lastDetails;

  // The angle brackets are markup in HTML, so this text shows whether it was escaped where it is
  // put into a page.
  String ErrorDialogMessage(const String&) const override { return "Something went wrong <here>"; }
  String ErrorThankYou(const String&) const override { return "Thank You"; }
  String ErrorThankYouMessage(const String&) const override { return "Your feedback helps us make improvements."; }

 protected:
  void Event_Open() override { Note("session open"); }
  bool Event_UnhandledException(const RuntimeException& e) override {
    Note("session exception " + e.ClassName().ToUTF8() + " " + e.Message().ToUTF8());
    // Tests set the flag to choose the answer; when it is false, TestApp may note the same
    // exception after this.
    return handleExceptions;
  }
  bool Event_JavaScriptError(const String& error, const String& details) override {
    lastError = error.ToUTF8();
    lastDetails = details.ToUTF8();
    Note("script error");
    return false;
  }
};

class TestApp : public WebApplication {
 public:
  TestApp() {
    _DefaultPage = "MainPage";
    // Each new application starts with an empty list, so tests see their own events alone.
    Events().clear();
  }
  bool handleExceptions = false;

  Ref<WebPage> DefaultPage() override {
    auto session = Cast<TestSession>(WebSession::Current());
    // There is no page to give outside a session, or in a session of another class.
    if (!session) return nullptr;
    return session->Main();
  }
  Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier) override {
    return New<TestSession>(request, identifier);
  }

 protected:
  bool Event_UnhandledException(const RuntimeException& e) override {
    Note("app exception " + e.ClassName().ToUTF8());
    return handleExceptions;
  }
};

inline Ref<TestSession> SessionOf(const TestBrowser& browser) { return Cast<TestSession>(browser.Session()); }

// Waits (on the client's thread) until what holds, for at most the limit;
// whether it held.
inline bool Eventually(const std::function<bool()>& what,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  // The steady clock does not jump when the system time is changed, so the limit holds.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (what()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks once more after the limit, so a condition that came true during the last sleep still
  // counts, and a limit of zero still gets one check.
  return what();
}

// A test with the test application listening on a free port of loopback.
class LoopbackAppTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}) {
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. It
    // goes first, ahead of the caller's arguments.
    args.insert(args.begin(), "--port=0");
    app.BindAddress = "127.0.0.1";
    // A failure here leaves Start() but not the test that called it, and port then stays 0.
    ASSERT_TRUE(app.Start(args));
    // Read after starting, because the real port number is not known before then.
    port = static_cast<uint16_t>(app.Port());
  }
  // Runs even when the test body failed an assertion, so the application does not go on listening.
  void TearDown() override { app.Quit(); }
  TestApp app;
  uint16_t port = 0;
};

}  // namespace kzq::test
