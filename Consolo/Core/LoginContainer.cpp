#include "Consolo/Core/LoginContainer.h"

#include <chrono>

#include "Consolo/Core/Accounts.h"
#include "Consolo/Core/App.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Web/HttpServer.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(LoginContainer, "LoginContainer", KZQ_PROPERTY(Label1), KZQ_PROPERTY(Login), KZQ_PROPERTY(Label2),
                KZQ_PROPERTY(Passwort), KZQ_PROPERTY(LoginButton), KZQ_PROPERTY(CheckRemember))

namespace {

constexpr int32_t kReturnKey = 13;

CookieTime WhenCookieExpires(const Ref<Date>& date) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(date->UnixTime())));
}

// The current date with its year increased by one / its day by seven (the
// month rolling over as needed).
CookieTime OneYearFromNow() {
  Ref<Date> date = New<Date>();
  date->SetYear(date->Year() + 1);
  return WhenCookieExpires(date);
}
CookieTime SevenDaysFromNow() {
  Ref<Date> date = New<Date>();
  date->SetDay(date->Day() + 7);
  return WhenCookieExpires(date);
}

}  // namespace

LoginContainer::LoginContainer() {
  SetName("LoginContainer");
  SetWidth(300);
  SetHeight(192);
  // In the order of their layers.
  Label1 = Add<WebLabel>("Label1", {20, 14, 100, 22}, Text("Login:"));
  Login = Add<WebTextField>("Login", {20, 48, 260, 22}, CaptionedBy(Label1),
                            On<Event::Open>(this, &LoginContainer::Login_Open),
                            On<Event::TextChanged>(this, &LoginContainer::Login_TextChanged),
                            On<Event::KeyPressed>(this, &LoginContainer::Login_KeyPressed));
  Label2 = Add<WebLabel>("Label2", {20, 82, 100, 22}, Text("Password:"));
  Passwort = Add<WebTextField>("Passwort", {20, 116, 260, 22}, CaptionedBy(Label2),
                               [](WebTextField& field) { field.SetPassword(true); },
                               On<Event::KeyPressed>(this, &LoginContainer::Passwort_KeyPressed));
  LoginButton = Add<WebButton>("LoginButton", {180, 150, 100, 22}, Caption("Login"), Disabled,
                               On<Event::Action>(this, &LoginContainer::LoginButton_Action));
  CheckRemember = Add<WebCheckbox>("CheckRemember", {20, 150, 132, 22}, Caption("Remember me"));
}

void LoginContainer::Login_Open(WebTextField& sender) {
  // A change of the text: the Login button follows it.
  sender.SetText(String(Session()->Cookies().Value("Login")));
}

// While an attempt waits, the button stays disabled.
void LoginContainer::Login_TextChanged(WebTextControl& sender) {
  LoginButton->SetEnabled(!waiting_ && !sender.Text().IsEmpty());
}

void LoginContainer::Login_KeyPressed(WebTextControl&, const KeyEvent& details) {
  if (details.KeyCode == kReturnKey) RunLogin();
}

void LoginContainer::Passwort_KeyPressed(WebTextControl&, const KeyEvent& details) {
  if (details.KeyCode == kReturnKey) RunLogin();
}

void LoginContainer::LoginButton_Action(WebButton&) { RunLogin(); }

void LoginContainer::Event_Shown() {
  if (!Login->Text().IsEmpty()) {
    Passwort->SetFocus();
  } else {
    Login->SetFocus();
  }
  WebContainer::Event_Shown();
}

void LoginContainer::RunLogin() {
  // The attempt that waits is answered when its turn comes.
  if (waiting_) return;
  TryLogin(nullptr);
}

LoginThrottle::Attempt LoginContainer::CurrentAttempt() {
  Ref<class Session> session = Session();
  Ref<class App> app = App();
  LoginThrottle::Attempt attempt;
  attempt.login = Login->Text();
  attempt.group = String(web::AddressGroup(session->RemoteAddress().ToUTF8()));
  if (app) attempt.browser = app->Browsers.Check(session->Cookies().Value(KnownBrowsers::kCookie), attempt.login);
  return attempt;
}

void LoginContainer::TryLogin(const Waited* waited) {
  Ref<class Session> session = Session();
  // A database that could not be opened when the session began may open now.
  if (!session->db) session->OpenSessionDatabase();
  if (!session->db) {
    session->MsgBox("No database open.");
    return;
  }
  const LoginThrottle::Attempt attempt = CurrentAttempt();
  Ref<class App> app = App();
  // An attempt whose turn has come is answered; one of another name (or
  // browser) takes a turn of its own.
  LoginThrottle::Turn turn;
  if (waited != nullptr && waited->attempt == attempt) {
    turn = waited->turn;
    turn.wait = LoginThrottle::Clock::duration::zero();
  } else if (app) {
    turn = app->LoginFailures.Take(attempt, LoginThrottle::Clock::now());
  }
  if (turn.wait <= LoginThrottle::Clock::duration::zero()) {
    if (turn.checked) {
      CheckLogin(attempt, turn.taken);
    } else {
      // The same answer as a failure's, and nothing checked.
      if (app) app->FailedLogins.Unchecked(attempt.login, LoginThrottle::Clock::now());
      session->MsgBox("Invalid login or password!");
    }
    return;
  }
  waiting_ = true;
  LoginButton->SetEnabled(false);
  // The timer goes with the form, so `this` lives while it can run.
  const Waited next{attempt, turn};
  ArmOnce(turn_, turn.wait, [this, next] {
    Ref<WebSession> owner = OwnerSession();
    if (!owner) return;
    Ref<LoginContainer> self(this);
    owner->RunLater([self, next] {
      self->waiting_ = false;
      self->TryLogin(&next);
      if (!self->waiting_) self->LoginButton->SetEnabled(!self->Login->Text().IsEmpty());
    });
  });
}

void LoginContainer::CheckLogin(const LoginThrottle::Attempt& attempt, bool taken) {
  Ref<class Session> session = Session();
  const String login = attempt.login;
  Ref<Database> db = session->db;
  const AccountResult<Account> account = VerifyPassword(*db, login, Passwort->Text());
  if (account.status == AccountStatus::ReadFailed) {
    WriteLog(account.error, true);
    session->MsgBox("Database error. Please try again later.");
    return;
  }
  Ref<class App> app = App();
  if (!account.Done()) {
    if (app) {
      const auto now = LoginThrottle::Clock::now();
      app->LoginFailures.Failed(attempt, now, taken);
      app->FailedLogins.Failed(login, session->RemoteAddress(), now);
    }
    session->MsgBox("Invalid login or password!");
    return;
  }
  session->LoggedInAs(account.value);

  session->Cookies().Set("Login", login.ToUTF8(), OneYearFromNow());
  if (app) {
    app->LoginFailures.Succeeded(attempt);
    // A new nonce at every login; sent only with the application's own requests.
    const std::string known = app->Browsers.Issue(login);
    if (!known.empty()) {
      session->Cookies().Set(KnownBrowsers::kCookie, known, OneYearFromNow(), {}, "/", web::SameSite::Strict);
    }
  }

  // Every login replaces the stored remember-me token; the login goes on
  // when it cannot be stored.
  const AccountResult<String> token = IssueRememberMeToken(*db, login);
  if (!token.Done()) WriteLog(token.error, true);
  if (CheckRemember->Value()) {
    session->Cookies().Set("AutoLogin", token.value.ToUTF8(), SevenDaysFromNow());
  } else {
    session->Cookies().Remove("AutoLogin");
  }

  WriteLog("Login of " + session->Login + " from " + session->RemoteAddress(), true);
  session->ShowHomePage();
}

}  // namespace kzq::consolo
