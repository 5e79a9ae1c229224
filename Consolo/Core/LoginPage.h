// The page of a browser that is not logged in, the application's default
// page: the login form, kept in the middle of the page, and below it the
// login-page note, the text of CONSOLO_LOGIN_NOTE (empty unless set), which
// may tell visitors how to log in.
//
// LoginPage() is the current session's login page. Since the accessor
// shares its name with the class, the class is written "class LoginPage"
// where the accessor is in scope.
#pragma once

#include "Consolo/Core/LoginContainer.h"
#include "Web/WebLabel.h"
#include "Web/WebPage.h"

namespace kzq::consolo {

class LoginPage : public WebPage {
  KZQ_OBJECT(LoginPage, WebPage)
  LoginPage();

  Ref<LoginContainer> LoginContainer1;
  Ref<WebLabel> Label1;
};

// The login-page note: CONSOLO_LOGIN_NOTE, empty when it is not set.
String LoginNote();

// The current session's login page; without a current session it raises NilObjectException.
Ref<class LoginPage> LoginPage();

}  // namespace kzq::consolo
