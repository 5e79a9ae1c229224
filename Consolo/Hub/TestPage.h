// The page on which a user provokes the failures Consolo records: a script
// error in the browser, and a nil object, an index out of bounds and
// exhausted memory on the server. Nothing here catches them: they take the
// session's ordinary ways into tables JavaScriptErrors and Exceptions. Open
// to every logged-in user; Back shows the session's mainpage.
//
// The memory button asks for four blocks of 1,000,000,000 bytes, held
// together until the handler ends. A block the system cannot give raises
// OutOfMemoryException; the blocks it does give are never written to, so
// they take no resident memory and go back when the handler ends.
//
// TestPage() is the current session's test page. Since the accessor shares
// its name with the class, the class is written "class TestPage" where the
// accessor is in scope.
#pragma once

#include "Consolo/Core/ConsoloPage.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"

namespace kzq::consolo {

class TestPage : public ConsoloPage {
  KZQ_OBJECT(TestPage, ConsoloPage)
  TestPage();

  Ref<WebButton> Button2;
  Ref<WebButton> JavaScriptErrorButton;
  Ref<WebButton> NilObjectExceptionButton;
  Ref<WebButton> OutOfBoundsExceptionButton1;
  Ref<WebButton> OutOfBoundsExceptionButton11;
  Ref<WebLabel> Label1;

  void JavaScriptErrorButton_Action(WebButton& sender);
  void NilObjectExceptionButton_Action(WebButton& sender);
  void OutOfBoundsExceptionButton1_Action(WebButton& sender);
  void OutOfBoundsExceptionButton11_Action(WebButton& sender);

};

// The current session's test page; without a current session it raises NilObjectException.
Ref<class TestPage> TestPage();

}  // namespace kzq::consolo
