// The base of Consolo's pages: what every page of the console does alike.
//
// Shown: first the messages that wait for the session's user pop up (the
// page-view hook, Features.h), then the page's Shown handler runs. A page
// that does more on Shown calls ConsoloPage::Event_Shown first. The pages
// whose showing pops up nothing say so (PopsUpWaitingMessages).
//
// Back: every Back button has BackButton_Action (the setting BackAction()),
// which shows the session's mainpage (Session::ShowMainPage).
//
// Events: before each message of the browser reaches the page, its controls,
// timers or dialogs, the session reads its account anew
// (Session::KeepAccount): the login of an account deleted or given a new
// password meanwhile ends there, and the message does nothing.
#pragma once

#include "Web/WebButton.h"
#include "Web/WebPage.h"

namespace kzq::consolo {

class Session;

class ConsoloPage : public WebPage {
  KZQ_OBJECT(ConsoloPage, WebPage)

 public:
  // The session's mainpage.
  void BackButton_Action(WebButton& sender);

 protected:
  ConsoloPage() = default;
  void Event_Shown() override;
  bool AllowEvents(WebControl& target) override;
  // The session the page belongs to, else the current one.
  Ref<class Session> PageSession() const;
  // Whether a showing pops up the waiting messages; true unless a page says otherwise.
  virtual bool PopsUpWaitingMessages() const { return true; }
  // The table setting of a Back button: BackButton_Action on Action.
  auto BackAction() { return On<Event::Action>(this, &ConsoloPage::BackButton_Action); }
};

}  // namespace kzq::consolo
