// The session class of Inkvale: one per browser. It keeps the session's one
// instance of each page class (MainPage, WebPagePhone, ImagesPage), made on
// first use; it shows the phone page to iPhones, iPods and Android phones
// when it opens (every other browser gets the application's default page,
// MainPage). It counts the pictures its pages save, which are bounded a
// minute, in the session and in its address group. The texts of the framework's error dialog, thank-you page and
// no-script notice are the framework's, under the keys "Session.<name>".
//
// Session() is the session of the request being handled. Since the function
// shares its name with the class, the class is written "class Session" where
// the function is in scope.
#pragma once

#include "Inkvale/PictureStore.h"
#include "Web/WebSession.h"

namespace kzq::inkvale {

class MainPage;
class WebPagePhone;
class ImagesPage;

class Session : public WebSession {
  KZQ_OBJECT(Session, WebSession)
  Session(const WebRequestContext& request, const String& identifier);
  static Ref<class Session> _Create(const WebRequestContext& request, const String& identifier);

  // The session's own instance of each page, made on first use. A getter
  // never shows the page.
  Ref<class MainPage> MainPage();
  Ref<class WebPagePhone> WebPagePhone();
  Ref<class ImagesPage> ImagesPage();

  // Nothing for the head of the application page.
  String _GetAllWebControlWrapperHeaders() override;

  // The platform codes of phones, which get WebPagePhone.
  static bool IsPhone(int32_t platform);

  // What a save of this session counts against: the pictures it saved in
  // the last minute, and those of its address group (PictureStore.h).
  SaveCounts Saves();

 protected:
  void Event_Open() override;

 private:
  SaveQuota saves_;
};

// The session of the request being handled; nil outside one.
Ref<class Session> Session();

}  // namespace kzq::inkvale
