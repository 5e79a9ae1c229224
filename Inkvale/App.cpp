/*
 * Sets up the web application, opens the picture database at start-up and gives each new browser
 * connection an object of the application's own session type. Event_Open makes the one connection
 * that the pages later reach through App()->db, so it has to run before a page reads or saves. The
 * session lookups at the end only narrow the framework's results, which relies on
 * _CreateNewSession making the sessions.
 */
#include "Inkvale/App.h"

#include "Inkvale/MainPage.h"
#include "Inkvale/PictureStore.h"
#include "Inkvale/Session.h"

namespace kzq::inkvale {

KZQ_DEFINE_TYPE(Style1, "Style1")
KZQ_DEFINE_TYPE(App, "App", KZQ_PROPERTY(db))

// ---- Style1 ------------------------------------------------------------------

Style1::Style1() {
  SetName("Style1");
  // Naming the style is no change a browser needs to hear of.
  ResetChangedProperties();
}

// Built on the first call and then kept, so a change a caller makes to the returned dictionary
// stays for later calls.
Ref<Dictionary> Style1::NormalValues() {
  if (!_NormalValues) {
    _NormalValues = New<Dictionary>();
    _NormalValues->SetValue("border-top", "1px solid B6B6B6FF");
    _NormalValues->SetValue("border-left", "1px solid B6B6B6FF");
    _NormalValues->SetValue("border-bottom", "1px solid B6B6B6FF");
    _NormalValues->SetValue("border-right", "1px solid B6B6B6FF");
    _NormalValues->SetValue("misc-background", "solid FFFFFFFF");
  }
  return _NormalValues;
}

// The style sets nothing for this state, yet callers get an empty dictionary, not nil.
Ref<Dictionary> Style1::HoverValues() {
  if (!_HoverValues) _HoverValues = New<Dictionary>();
  return _HoverValues;
}

Ref<Dictionary> Style1::PressedValues() {
  if (!_PressedValues) _PressedValues = New<Dictionary>();
  return _PressedValues;
}

Ref<Dictionary> Style1::VisitedValues() {
  if (!_VisitedValues) _VisitedValues = New<Dictionary>();
  return _VisitedValues;
}

// ---- App ---------------------------------------------------------------------

App::App() {
  _Port = 8080;
  _SecurePort = 443;
  _Protocol = 1;
  Timeout = 60;
  _LaunchString = "Launching...";
  _HeaderHTML = String();
  _DisconnectString = "The application has gone off-line. Please try again later.";
  _DefaultPage = "MainPage";
  TrustedProxyVariable = "INKVALE_TRUSTED_PROXY";
}

String App::ApplicationIdentifier() { return "com.kzq.inkvale"; }

// Session() is tested here because the free function MainPage() would raise without a current
// session.
Ref<WebPage> App::DefaultPage() {
  Ref<class Session> session = Session();
  if (!session) return nullptr;
  return session->MainPage();
}

Ref<WebSession> App::_CreateNewSession(const WebRequestContext& request, const String& identifier) {
  return Session::_Create(request, identifier);
}

Ref<Array<Ref<WebStyle>>> App::_Styles() {
  if (!styleList_) {
    styleList_ = New<Array<Ref<WebStyle>>>(2);
    styleList_->Set(0, WebStyle::_Create("_DefaultStyle"));
    styleList_->Set(1, New<Style1>());
  }
  return styleList_;
}

Ref<class Session> App::SessionAtIndex(int32_t index) const {
  return CastOrRaise<class Session>(WebApplication::SessionAtIndex(index));
}

// The nil test must come first, since the control is dereferenced for its ID.
Ref<class Session> App::SessionForControl(const Ref<WebControl>& control) const {
  if (!control) RaiseNilObjectException();
  return CastOrRaise<class Session>(WebApplication::SessionForControlID(control->ControlID()));
}

Ref<class Session> App::SessionForControlID(const String& controlID) const {
  return CastOrRaise<class Session>(WebApplication::SessionForControlID(controlID));
}

Ref<class Session> App::SessionWithIdentifier(const String& identifier) const {
  return CastOrRaise<class Session>(WebApplication::SessionWithIdentifier(identifier));
}

void App::Event_Open(const std::vector<String>&) {
  // "test.db" in the application's folder (the executable's).
  Ref<FolderItem> file = GetFolderItem("test.db", kPathModeDefault);
  // OpenPictureStore asks this object for its file, so the file is set before that call. If
  // opening fails, it only logs the error: db stays set, and the failure shows again when a page
  // reads or saves.
  db = New<SQLiteDatabase>();
  db->SetDatabaseFile(file);
  if (Arguments().storeQuota) StoreQuota = *Arguments().storeQuota;
  OpenPictureStore(*db);
}

bool App::Event_UnhandledException(const RuntimeException&) { return false; }

// The cast also gives nil when the current application is of another type.
Ref<class App> App() { return Ref<class App>(dynamic_cast<class App*>(WebApplication::Current())); }

}  // namespace kzq::inkvale
