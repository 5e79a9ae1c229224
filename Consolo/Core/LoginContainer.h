// The login form of the login page: login name, password, "Remember me" and
// the Login button, which Return in either field also presses. RunLogin
// checks the name and the password against table Users; on success the
// session's user is set, the cookie "Login" keeps the name for a year, a new
// remember-me token replaces the account's stored one (its digest is kept;
// with "Remember me" the token itself goes into the cookie "AutoLogin" for
// seven days), the cookie "KnownBrowser" tells later attempts that this
// browser has logged in to the account before (LoginLimits.h), the login is
// logged, and the hub or the home page is shown. An unknown name and a
// wrong password give the same message. Failed logins are logged and
// bounded (LoginLimits.h): an attempt whose turn has not come waits on a
// timer of its own, its Login button disabled, and is then checked with the
// password the form holds at that time (a name changed meanwhile is an
// attempt of its own, which waits its own turn), or, when its account gave
// it no turn, answered "Invalid login or password!" without a check;
// presses meanwhile add nothing.
#pragma once

#include "Consolo/Core/LoginLimits.h"
#include "Library/Timer.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebContainer.h"
#include "Web/WebLabel.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class LoginContainer : public WebContainer {
  KZQ_OBJECT(LoginContainer, WebContainer)
  LoginContainer();

  Ref<WebLabel> Label1;
  Ref<WebTextField> Login;
  Ref<WebLabel> Label2;
  Ref<WebTextField> Passwort;
  Ref<WebButton> LoginButton;
  Ref<WebCheckbox> CheckRemember;

  void Login_Open(WebTextField& sender);
  void Login_TextChanged(WebTextControl& sender);
  void Login_KeyPressed(WebTextControl& sender, const KeyEvent& details);
  void Passwort_KeyPressed(WebTextControl& sender, const KeyEvent& details);
  void LoginButton_Action(WebButton& sender);
  void RunLogin();

 protected:
  void Event_Shown() override;

 private:
  // Who attempts the login with the form as it is now.
  LoginThrottle::Attempt CurrentAttempt();
  // An attempt that waits, and what it was given.
  struct Waited {
    LoginThrottle::Attempt attempt;
    LoginThrottle::Turn turn;
  };
  // Answers the form now when the attempt's turn is now (or has come:
  // `waited`), else makes it wait.
  void TryLogin(const Waited* waited);
  // Checks the form's name and password now (`taken`: with a turn of its
  // account, counted already).
  void CheckLogin(const LoginThrottle::Attempt& attempt, bool taken);
  // An attempt waits for its turn on this timer.
  Ref<Timer> turn_;
  bool waiting_ = false;
};

}  // namespace kzq::consolo
