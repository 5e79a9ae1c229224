// A small web application for the real-browser tests: a page whose controls
// exercise buttons, labels, text, check boxes, timers, a palette dialog,
// message boxes, script errors, exceptions, pushes to other sessions and
// quitting. It listens on 127.0.0.1 and writes what its handlers saw to
// standard output, one line each.
#include <iostream>

#include "DemoPages.h"

#include "Library/RuntimeExceptions.h"
#include "Web/WebApplication.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"
#include "Web/WebStyle.h"
#include "Web/WebTextField.h"
#include "Web/WebTimer.h"

namespace kzq::demo {

// The application gives each browser session a DemoSession, which holds either the page named on
// the command line or its own DemoPage. DemoPage's handlers mostly answer by changing a label, so
// a test reads the result in the browser. What has no label, such as a session opening, a script
// error, an exception or the application closing, goes through this function, and the handlers of
// the other demo pages use it too. It ends each line with std::endl, whose flush lets a process
// reading the pipe see the line at once.
void Say(const std::string& line) { std::cout << line << std::endl; }

class PaletteDialog : public WebDialog {
 public:
  PaletteDialog() {
    SetName("Palette");
    SetTitle("Palette");
    SetType(TypePalette);
    SetWidth(240);
    SetHeight(90);
    auto text = AddControl(New<WebLabel>());
    text->SetName("PaletteText");
    text->SetText("Close me with the box");
    text->SetLeft(10);
    text->SetTop(10);
    text->SetWidth(220);
  }
};

// Builds its controls in rows from the top down. Handlers reach them through the members, read
// when an event arrives and not when the handler is set, so a handler may name a label that is
// created further down, as Palette's does with DialogState.
class DemoPage : public WebPage {
 public:
  DemoPage() {
    SetName("DemoPage");
    SetTitle("Demo");
    SetWidth(700);
    SetHeight(520);
    int top = 10;
    // Holds top by reference, so each "top += 34" below moves the rows that follow: 10, 44, 78 and
    // so on. With a height of 24 that leaves a gap of 10.
    auto row = [&top](WebControl& c, int left, int width) {
      c.SetLeft(left);
      c.SetTop(top);
      c.SetWidth(width);
      c.SetHeight(24);
    };
    Counter = Label("Counter", "0");
    row(*Counter, 220, 200);
    Increment = Button("Increment", "Increment", [this](WebButton&) {
      ++clicks;
      Counter->SetText("Clicked " + std::to_string(clicks));
    });
    row(*Increment, 10, 200);
    top += 34;

    Name = AddControl(New<WebTextField>());
    Name->SetName("Name");
    Name->SetCueText("Your name");
    row(*Name, 10, 200);
    Echo = Label("Echo", "");
    row(*Echo, 220, 300);
    Name->SetTextChangedHandler([this](WebTextControl& f) { Echo->SetText("Hello, " + f.Text().ToUTF8()); });
    Name->SetKeyPressedHandler([this](WebTextControl& f, const WebKeyEvent& key) {
      // 13 is the key code of Enter; other keys leave Echo to the text-changed handler.
      if (key.KeyCode == 13) Echo->SetText("Entered " + f.Text().ToUTF8());
    });
    top += 34;

    auto broadcast = Button("Broadcast", "Broadcast", [this](WebButton&) {
      WebApplication* app = WebApplication::Current();
      // Built once, before the loop, from the sender's own session and field; the loop then puts
      // the same text on each page it finds.
      std::string text = "From " + OwnerSession()->Identifier().ToUTF8().substr(0, 6) + ": " + Name->Text().ToUTF8();
      for (int32_t i = 0; i < app->SessionCount(); ++i) {
        Ref<WebPage> page = app->SessionAtIndex(i)->PageWithName("DemoPage", true);
        // A session that has no DemoPage, for instance one showing an extra page, gives null here
        // and is passed over. The sender's own session is in the loop too, so its Board changes as
        // well.
        if (auto demo = Cast<DemoPage>(page)) demo->Board->SetText(text);
      }
    });
    row(*broadcast, 10, 200);
    Board = Label("Board", "");
    row(*Board, 220, 400);
    top += 34;

    Palette = AddControl(New<PaletteDialog>());
    Palette->SetDismissedHandler([this](WebDialog&) { DialogState->SetText("Dismissed"); });
    auto open = Button("OpenPalette", "Open palette", [this](WebButton&) {
      DialogState->SetText("Open");
      Palette->Show();
    });
    row(*open, 10, 200);
    DialogState = Label("DialogState", "Closed");
    row(*DialogState, 220, 200);
    top += 34;

    // The tags are there to show whether the text appears literally or is taken as markup.
    auto msg = Button("ShowMsg", "Message box", [this](WebButton&) { MsgBox("<b>not bold</b>"); });
    row(*msg, 10, 200);
    auto script = Button("ScriptError", "Script error", [this](WebButton&) { ExecuteJavaScript("hello();"); });
    row(*script, 220, 200);
    top += 34;

    // The exception leaves the handler uncaught, to exercise the Event_UnhandledException
    // overrides below.
    auto raise = Button("Raise", "Raise", [](WebButton&) { throw NilObjectException("demo failure"); });
    row(*raise, 10, 200);
    // Counter would read "forged" if this handler ran although the button is disabled.
    Disabled = Button("Disabled", "Disabled", [this](WebButton&) { Counter->SetText("forged"); });
    Disabled->SetEnabled(false);
    row(*Disabled, 220, 200);
    top += 34;

    Agree = AddControl(New<WebCheckbox>());
    Agree->SetName("Agree");
    Agree->SetCaption("Agree");
    row(*Agree, 10, 200);
    AgreeState = Label("AgreeState", "no");
    row(*AgreeState, 220, 200);
    Agree->SetValueChangedHandler([this](WebCheckbox& c) { AgreeState->SetText(c.Value() ? "yes" : "no"); });
    top += 34;

    Ticker = AddControl(New<WebTimer>());
    Ticker->SetName("Ticker");
    Ticker->SetMode(WebTimer::ModeOff);
    Ticker->SetPeriod(200);
    Ticker->SetActionHandler([this](WebTimer&) {
      ++ticks;
      Ticks->SetText("Ticks " + std::to_string(ticks));
      // Stops the timer from within its own handler after the third tick, about 600 ms after the
      // start. ticks is not reset, so starting it again gives one more tick, "Ticks 4", and stops.
      if (ticks >= 3) Ticker->SetMode(WebTimer::ModeOff);
    });
    auto start = Button("StartTimer", "Start timer", [this](WebButton&) { Ticker->SetMode(WebTimer::ModeMultiple); });
    row(*start, 10, 200);
    Ticks = Label("Ticks", "Ticks 0");
    row(*Ticks, 220, 200);
    top += 34;

    auto quit = Button("Quit", "Quit application", [](WebButton&) { WebApplication::Current()->Quit(); });
    row(*quit, 10, 200);
    auto bold = Label("Styled", "Bold and right");
    auto style = New<WebStyle>("DemoBold");
    style->NormalValues()->SetValue("text-decoration", "True false false false false");
    style->NormalValues()->SetValue("text-align", "right");
    bold->SetStyle(style);
    row(*bold, 220, 200);
    top += 34;

    auto pinned = Label("Pinned", "bottom right");
    // Placed without row(): 700 - 160 = 540 plus the width of 150 ends at 690, and 520 - 34 = 486
    // plus 24 ends at 510, so 10 remain on both sides. The locks below tie it to that corner.
    pinned->SetLeft(GetWidth() - 160);
    pinned->SetTop(GetHeight() - 34);
    pinned->SetWidth(150);
    pinned->SetHeight(24);
    pinned->SetLockLeft(false);
    pinned->SetLockTop(false);
    pinned->SetLockRight(true);
    pinned->SetLockBottom(true);
  }

  // Both counts belong to the page, and each session makes its own, so sessions count apart.
  int clicks = 0;
  int ticks = 0;
  Ref<WebLabel> Counter, Echo, Board, DialogState, AgreeState, Ticks;
  Ref<WebButton> Increment, Disabled;
  Ref<WebTextField> Name;
  Ref<WebCheckbox> Agree;
  Ref<WebTimer> Ticker;
  Ref<PaletteDialog> Palette;

 private:
  int GetWidth() const { return DesignWidth(); }
  int GetHeight() const { return DesignHeight(); }
  Ref<WebLabel> Label(const char* name, const std::string& text) {
    auto label = AddControl(New<WebLabel>());
    label->SetName(name);
    label->SetText(text);
    return label;
  }
  Ref<WebButton> Button(const char* name, const char* caption, std::function<void(WebButton&)> action) {
    auto button = AddControl(New<WebButton>());
    button->SetName(name);
    button->SetCaption(caption);
    button->SetActionHandler(std::move(action));
    return button;
  }
};

// Its class record makes the framework's texts its own ("DemoSession.ErrorThankYou", ...).
class DemoSession : public WebSession {
  KZQ_OBJECT(DemoSession, WebSession)
  using WebSession::WebSession;

  // The page "--demo-page" names, made once per session.
  Ref<WebPage> Extra(const std::string& name) {
    // Looks the name up in the registered pages; null for an unknown one lets DefaultPage fall
    // back to Demo().
    auto found = DemoPages().find(name);
    if (found == DemoPages().end()) return nullptr;
    if (!extra_) {
      // The registered value is a function that makes the page. Its result is kept whatever the
      // name was, which suffices because the name comes from the application's arguments and is
      // the same at each call.
      extra_ = found->second();
      extra_->_ImplicitInstance = true;
      AddControl(extra_);
    }
    return extra_;
  }

  Ref<DemoPage> Demo() {
    // Reuses the session's page if there is one, so its counts and texts outlive a repeated
    // request for the default page.
    if (auto page = Cast<DemoPage>(PageWithName("DemoPage", true))) return page;
    auto page = New<DemoPage>();
    page->_ImplicitInstance = true;
    AddControl(page);
    return page;
  }

 protected:
  void Event_Open() override { Say("SessionOpen " + Identifier().ToUTF8()); }
  bool Event_JavaScriptError(const String& error, const String& details) override {
    // Keeps the report on one line: a stack trace after the first line break is cut off. Without a
    // break, find gives npos and substr takes the whole text.
    std::string first = error.ToUTF8().substr(0, error.ToUTF8().find('\n'));
    Say("JavaScriptError: " + first + " | " + details.ToUTF8());
    return false;
  }
  bool Event_UnhandledException(const RuntimeException& e) override {
    Say("SessionException: " + e.ClassName().ToUTF8() + " " + e.Message().ToUTF8());
    return false;
  }

 private:
  Ref<WebPage> extra_;
};

KZQ_DEFINE_TYPE(DemoSession, "DemoSession")

class DemoApp : public WebApplication {
 public:
  DemoApp() {
    _Port = 8080;
    _SecurePort = 8443;
    Timeout = 60;
    // The same name DemoPage gives itself and the lookups by name use; they have to agree.
    _DefaultPage = "DemoPage";
    // The loopback address, so only browsers on the same machine can connect.
    BindAddress = "127.0.0.1";
    LongVersion = "1.0";
  }

  Ref<WebPage> DefaultPage() override {
    // The cast succeeds because _CreateNewSession below makes every session a DemoSession; with no
    // current session the result is null.
    auto session = Cast<DemoSession>(WebSession::Current());
    if (!session) return nullptr;
    std::string extra = Arguments().Value("demo-page");
    if (!extra.empty()) {
      if (auto page = session->Extra(extra)) return page;
    }
    return session->Demo();
  }
  Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier) override {
    return New<DemoSession>(request, identifier);
  }

 protected:
  // "--demo-timeout=<seconds>": the sessions' time-out, and with it how
  // often browsers ping.
  void Event_Open(const std::vector<String>& args) override {
    WebApplication::Event_Open(args);
    // Replaces the 60 set in the constructor. Text that is not a number makes std::stoi throw.
    if (std::string timeout = Arguments().Value("demo-timeout"); !timeout.empty()) Timeout = std::stoi(timeout);
  }
  void Event_Close() override { Say("AppClose"); }
  bool Event_UnhandledException(const RuntimeException& e) override {
    Say("AppException: " + e.ClassName().ToUTF8());
    return false;
  }
};

}  // namespace kzq::demo

int main(int argc, char** argv) {
  // A local of main, so the application outlives everything Run does; Run's result becomes the
  // exit code.
  kzq::demo::DemoApp app;
  return app.Run(argc, argv);
}
