#include "Consolo/Core/AdminOnlyPage.h"

#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(AdminOnlyPage, "AdminOnlyPage")

bool AdminOnlyPage::AllowShow() {
  Ref<class Session> session = PageSession();
  if (session && session->Admin) return session->KeepAdministratorRights();
  if (session) session->ShowMainPage();
  return false;
}

bool AdminOnlyPage::AllowEvents(WebControl&) {
  // A session without the rights is refused without a word, as the hub's
  // actions refuse it themselves.
  Ref<class Session> session = PageSession();
  return session && session->Admin && session->KeepAdministratorRights();
}

Ref<class Session> AdminOnlyPage::PageSession() const {
  Ref<class Session> session = Cast<class Session>(OwnerSession());
  return session ? session : Session();
}

}  // namespace kzq::consolo
