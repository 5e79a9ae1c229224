/*
 * Builds the login page and supplies its note, then offers the page through a Session member and a
 * free function that forwards to it, so both give the same session's page.
 */
#include "Consolo/Core/LoginPage.h"

#include <cstdlib>

#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(LoginPage, "LoginPage", KZQ_PROPERTY(LoginContainer1), KZQ_PROPERTY(Label1))

LoginPage::LoginPage() {
  // The form's place below follows from this size: 276 + 300 + 276 = 852 across and 177 + 192 +
  // 177 = 546 down, so a change here must move the form too.
  Setup({.title = "Login", .width = 852, .height = 546, .minWidth = 600, .minHeight = 400});
  // Locked to no edge: it stays in the middle of the page.
  LoginContainer1 = Add<LoginContainer>("LoginContainer1", {276, 177, 300, 192}, Anchor::Horizontal | Anchor::Vertical);
  // The note is read once, when the page is made; a later change of the variable does not reach
  // this label.
  Label1 = Add<WebLabel>("Label1", {20, 504, 581, 22}, Anchor::Left | Anchor::Bottom, Text(LoginNote()));
}

String LoginNote() {
  // getenv gives null for an unset variable, and a String must not be built from that.
  const char* note = std::getenv("CONSOLO_LOGIN_NOTE");
  return note != nullptr ? String(note) : String();
}

Ref<class LoginPage> Session::LoginPage() { return PageInstance<class LoginPage>(); }

Ref<class LoginPage> LoginPage() { return Session()->LoginPage(); }

}  // namespace kzq::consolo
