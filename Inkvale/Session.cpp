#include "Inkvale/Session.h"

#include "Inkvale/ImagesPage.h"
#include "Inkvale/MainPage.h"
#include "Inkvale/WebPagePhone.h"
#include "Library/Text.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(Session, "Session")

Session::Session(const WebRequestContext& request, const String& identifier) : WebSession(request, identifier) {}

Ref<class Session> Session::_Create(const WebRequestContext& request, const String& identifier) {
  return New<class Session>(request, identifier);
}

template <class Page>
Ref<Page> Session::ImplicitPage(const char* name) {
  if (HasPageNamed(name, true)) {
    Ref<WebPage> found = PageWithName(name, true);
    if (Ref<Page> page = Cast<Page>(found)) return page;
    // A page of that name and another class gives way to the real one.
    _RemoveControl(found);
  }
  Ref<Page> page = New<Page>();
  page->_ImplicitInstance = true;
  _AddControl(page);
  return page;
}

Ref<class MainPage> Session::MainPage() { return ImplicitPage<class MainPage>("MainPage"); }
Ref<class WebPagePhone> Session::WebPagePhone() { return ImplicitPage<class WebPagePhone>("WebPagePhone"); }
Ref<class ImagesPage> Session::ImagesPage() { return ImplicitPage<class ImagesPage>("ImagesPage"); }

bool Session::IsPhone(int32_t platform) { return platform == 12 || platform == 6 || platform == 7; }

void Session::Event_Open() {
  if (IsPhone(Platform())) WebPagePhone()->Show();
}

String Session::ErrorDialogQuestion(const String& language) const {
  return LocalizedText("Session.ErrorDialogQuestion",
                       "Please describe what you were doing right before the error occurred:", language.ToUTF8());
}
String Session::ErrorDialogMessage(const String& language) const {
  return LocalizedText("Session.ErrorDialogMessage", "This application has encountered an error and cannot continue.",
                       language.ToUTF8());
}
String Session::ErrorDialogSubmit(const String& language) const {
  return LocalizedText("Session.ErrorDialogSubmit", "Send", language.ToUTF8());
}
String Session::ErrorDialogCancel(const String& language) const {
  return LocalizedText("Session.ErrorDialogCancel", "Do Not Send", language.ToUTF8());
}
String Session::NoJavascriptMessage(const String& language) const {
  return LocalizedText("Session.NoJavascriptMessage", "Javascript must be enabled to access this page.",
                       language.ToUTF8());
}
String Session::NoJavascriptInstructions(const String& language) const {
  return LocalizedText("Session.NoJavascriptInstructions",
                       "To turn Javascript on, please refer to your browser settings window.", language.ToUTF8());
}
String Session::ErrorThankYou(const String& language) const {
  return LocalizedText("Session.ErrorThankYou", "Thank You", language.ToUTF8());
}
String Session::ErrorThankYouMessage(const String& language) const {
  return LocalizedText("Session.ErrorThankYouMessage", "Your feedback helps us make improvements.", language.ToUTF8());
}

String Session::_GetAllWebControlWrapperHeaders() {
  // The join, with CR LF between items, of an empty list.
  return Join({}, "\r\n");
}

Ref<class Session> Session() { return Cast<class Session>(WebSession::Current()); }

}  // namespace kzq::inkvale
