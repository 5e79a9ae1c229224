/*
 * Gates each browser event on the session's account and runs the page-view hook before the
 * framework's own Shown handling.
 */
#include "Consolo/Core/ConsoloPage.h"

#include "Consolo/Core/Features.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ConsoloPage, "ConsoloPage")

void ConsoloPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

bool ConsoloPage::AllowEvents(WebControl& target) {
  Ref<class Session> session = PageSession();
  // With no session there is no account to check, so the event passes.
  return !session || session->KeepAccount(&target) == Session::AccountCheck::Kept;
}

Ref<class Session> ConsoloPage::PageSession() const {
  Ref<class Session> session = Cast<class Session>(OwnerSession());
  return session ? session : Session();
}

void ConsoloPage::Event_Shown() {
  // An unset hook is skipped; a set one needs a current session, since Session() is dereferenced.
  if (PopsUpWaitingMessages() && Features().pageViewed) Features().pageViewed(*Session(), *this);
  WebPage::Event_Shown();
}

}  // namespace kzq::consolo
