/*
 * Ties a browser session to its pages and to the limits on saving: the getters hand out the
 * session's own page instances, the opening event picks the phone page by platform code, and Saves
 * gathers the counters PictureStore checks.
 */
#include "Inkvale/Session.h"

#include "Inkvale/App.h"
#include "Inkvale/ImagesPage.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/WebPagePhone.h"
#include "Library/Text.h"
#include "Web/HttpServer.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(Session, "Session")

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

Ref<class Session> Session::_Create(const WebRequestContext& request, const String& identifier) {
  return New<class Session>(request, identifier);
}

Ref<class MainPage> Session::MainPage() { return PageInstance<class MainPage>(); }
Ref<class WebPagePhone> Session::WebPagePhone() { return PageInstance<class WebPagePhone>(); }
Ref<class ImagesPage> Session::ImagesPage() { return PageInstance<class ImagesPage>(); }

// The result refers to this session's and the application's own counters, so use it while both
// live and do not keep it. Without an application the group pointer is nil and no group is
// counted.
SaveCounts Session::Saves() {
  Ref<class App> app = App();
  return {saves_, app ? &app->GroupSaves : nullptr, web::AddressGroup(RemoteAddress().ToUTF8())};
}

bool Session::IsPhone(int32_t platform) { return platform == 12 || platform == 6 || platform == 7; }

void Session::Event_Open() {
  if (IsPhone(Platform())) WebPagePhone()->Show();
}

String Session::_GetAllWebControlWrapperHeaders() {
  // The join, with CR LF between items, of an empty list.
  return Join({}, "\r\n");
}

Ref<class Session> Session() { return Cast<class Session>(WebSession::Current()); }

}  // namespace kzq::inkvale
