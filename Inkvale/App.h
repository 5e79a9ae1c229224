// The application object of Inkvale: the web settings (port 8080, secured
// port 443, the application as its own HTTP server, default page
// "MainPage"), the sessions it hands out (every one a Session), the style
// list, and the picture store: App.db, the one connection to the SQLite file
// "test.db" in the application's folder, shared by every session, its
// quota ("--storequota=N": bytes, or KiB, MiB, GiB with K, M, G; 1 GiB
// unless given) and the saves of each address group in the last minute.
//
// App() is the application object, as the pages reach it ("App()->db").
// Since the function shares its name with the class, the class is written
// "class App" where the function is in scope.
#pragma once

#include <vector>

#include "Inkvale/PictureStore.h"
#include "Library/Array.h"
#include "Library/Database.h"
#include "Web/WebApplication.h"
#include "Web/WebStyle.h"

namespace kzq::inkvale {

class Session;

// The application's own style: a one-pixel light grey border on every side
// and a white background. No control uses it; it reaches browsers only as a
// rule of the application's style sheet.
class Style1 : public WebStyle {
  KZQ_OBJECT(Style1, WebStyle)
  Style1();
  Ref<Dictionary> NormalValues() override;
  Ref<Dictionary> HoverValues() override;
  Ref<Dictionary> PressedValues() override;
  Ref<Dictionary> VisitedValues() override;
};

class App : public WebApplication {
  KZQ_OBJECT(App, WebApplication)
  App();

  // The picture store; set by Event_Open, never replaced.
  Ref<SQLiteDatabase> db;
  // The most bytes the store's file may have: "--storequota", else 1 GiB.
  int64_t StoreQuota = kDefaultStoreQuota;
  // The saves of each address group's sessions in the last minute.
  GroupSaveQuota GroupSaves;

  String ApplicationIdentifier() override;
  // The current session's MainPage; nil without a current session.
  Ref<WebPage> DefaultPage() override;
  Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier) override;
  // The default style and a Style1; the same array on every call.
  Ref<Array<Ref<WebStyle>>> _Styles() override;

  // The framework's session lookups with the application's session type.
  Ref<class Session> SessionAtIndex(int32_t index) const;
  Ref<class Session> SessionForControl(const Ref<WebControl>& control) const;
  Ref<class Session> SessionForControlID(const String& controlID) const;
  Ref<class Session> SessionWithIdentifier(const String& identifier) const;

  // Opens or creates the picture store.
  void Event_Open(const std::vector<String>& args) override;
  // Handles nothing: the framework's own handling applies.
  bool Event_UnhandledException(const RuntimeException& error) override;

 private:
  Ref<Array<Ref<WebStyle>>> styleList_;
};

// The application object; nil when there is none.
Ref<class App> App();

}  // namespace kzq::inkvale
