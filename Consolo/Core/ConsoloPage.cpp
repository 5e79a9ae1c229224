#include "Consolo/Core/ConsoloPage.h"

#include "Consolo/Core/Features.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ConsoloPage, "ConsoloPage")

void ConsoloPage::BackButton_Action(WebButton&) { Session()->ShowMainPage(); }

void ConsoloPage::Event_Shown() {
  if (PopsUpWaitingMessages() && Features().pageViewed) Features().pageViewed(*Session(), *this);
  WebPage::Event_Shown();
}

}  // namespace kzq::consolo
