// What the console's core asks of its features without knowing them. The
// core includes nothing of Hub, Messaging, Inspection or Administration; the
// hub, which knows every feature, sets these hooks (InstallFeatures in
// Hub/Features.h) before the application is made. A hook left unset does
// nothing: a login then leads to the login page, and no message pops up.
#pragma once

#include <functional>

#include "Web/WebPage.h"

namespace kzq::consolo {

class Session;

struct FeatureHooks {
  // The page a login leads to in the session (Session::ShowHomePage): the
  // hub for an administrator, the user's home page for anyone else.
  std::function<Ref<WebPage>(class Session& session)> homePage;
  // The first thing of every showing of a console page that pops up the
  // waiting messages (ConsoloPage::Event_Shown).
  std::function<void(class Session& session, WebPage& page)> pageViewed;
  // The application's start (first in App::Event_Open after StartDate) and
  // its end (its destruction): what the features keep for all sessions.
  std::function<void()> applicationStarted;
  std::function<void()> applicationEnded;
};

// The process's one set of hooks.
inline FeatureHooks& Features() {
  static FeatureHooks hooks;
  return hooks;
}

}  // namespace kzq::consolo
