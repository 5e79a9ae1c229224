#include "Consolo/Core/AdminOnlyPage.h"

#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(AdminOnlyPage, "AdminOnlyPage")

bool AdminOnlyPage::AllowShow() {
  Ref<class Session> session = Cast<class Session>(OwnerSession());
  if (!session) session = Session();
  if (session && session->Admin) return true;
  if (session) session->ShowMainPage();
  return false;
}

}  // namespace kzq::consolo
