#include "Consolo/Core/AdminOnlyPage.h"

#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(AdminOnlyPage, "AdminOnlyPage")

bool AdminOnlyPage::AllowShow() {
  Ref<class Session> session = PageSession();
  if (session && session->Admin) return session->KeepAdministratorRights(nullptr);
  if (session) session->ShowMainPage();
  return false;
}

bool AdminOnlyPage::AllowEvents(WebControl& target) {
  // A session without the rights is refused without a word, as the hub's
  // actions refuse it themselves.
  Ref<class Session> session = PageSession();
  return session && session->Admin && session->KeepAdministratorRights(&target);
}

}  // namespace kzq::consolo
