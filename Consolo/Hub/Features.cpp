/*
 * Sets the core's home page hook, which looks at session.Admin each time it is called, and then
 * lets messaging install its own hooks.
 */
#include "Consolo/Hub/Features.h"

#include "Consolo/Core/Features.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Hub/AdminPage.h"
#include "Consolo/Hub/UserPage.h"
#include "Consolo/Messaging/MessageDialogs.h"

namespace kzq::consolo {

void InstallFeatures() {
  Features().homePage = [](class Session& session) -> Ref<WebPage> {
    if (session.Admin) return session.AdminPage();
    return session.UserPage();
  };
  InstallMessaging();
}

}  // namespace kzq::consolo
