/*
 * Gives each kind of failure its own button and handler, and lets the failure leave the handler
 * uncaught. The three server failures happen inside the handler, while the script one is merely
 * sent from it and fails in the browser. The handlers share no state, so they can be used in any
 * order.
 */
#include "Consolo/Hub/TestPage.h"

#include "Consolo/Core/Session.h"
#include "Library/Array.h"
#include "Library/FolderItem.h"
#include "Library/MemoryBlock.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(TestPage, "TestPage", KZQ_PROPERTY(Button2), KZQ_PROPERTY(JavaScriptErrorButton),
                KZQ_PROPERTY(NilObjectExceptionButton), KZQ_PROPERTY(OutOfBoundsExceptionButton1),
                KZQ_PROPERTY(OutOfBoundsExceptionButton11), KZQ_PROPERTY(Label1))

TestPage::TestPage() {
  Setup({.title = "Tests", .width = 600, .height = 400, .minWidth = 600, .minHeight = 400});
  Button2 = Add<WebButton>("Button2", {20, 14, 100, 22}, Caption("Back"), BackAction());
  JavaScriptErrorButton = Add<WebButton>("JavaScriptErrorButton", {20, 61, 215, 22}, Caption("Cause Javascript Error"),
                                         On<Event::Action>(this, &TestPage::JavaScriptErrorButton_Action));
  NilObjectExceptionButton =
      Add<WebButton>("NilObjectExceptionButton", {20, 95, 215, 22}, Caption("Raise NilObjectException"),
                     On<Event::Action>(this, &TestPage::NilObjectExceptionButton_Action));
  OutOfBoundsExceptionButton1 =
      Add<WebButton>("OutOfBoundsExceptionButton1", {20, 129, 215, 22}, Caption("Raise OutOfBoundsException"),
                     On<Event::Action>(this, &TestPage::OutOfBoundsExceptionButton1_Action));
  // In spite of its name, this button is the memory test, by both its caption and its handler.
  OutOfBoundsExceptionButton11 =
      Add<WebButton>("OutOfBoundsExceptionButton11", {20, 163, 215, 22}, Caption("Raise OutOfMemoryException"),
                     On<Event::Action>(this, &TestPage::OutOfBoundsExceptionButton11_Action));
  Label1 = Add<WebLabel>("Label1", {20, 358, 447, 22}, Anchor::Left | Anchor::Bottom,
                         Text("You can create problems here to be logged."));
}

void TestPage::JavaScriptErrorButton_Action(WebButton&) {
  // No script of the page or the framework is called hello.
  ExecuteJavaScript("hello();");
}

void TestPage::NilObjectExceptionButton_Action(WebButton&) {
  // Left unassigned, so the reference is nil and the call on it raises before MsgBox gets a text.
  Ref<FolderItem> file;
  MsgBox(file->Name());
}

void TestPage::OutOfBoundsExceptionButton1_Action(WebButton&) {
  Ref<Array<int32_t>> values = New<Array<int32_t>>(3);
  // Index 5 lies past the end of an array made with 3.
  values->Set(5, 1);
}

void TestPage::OutOfBoundsExceptionButton11_Action(WebButton&) {
  constexpr int64_t kBlockSize = 1000000000;
  // Each block has a variable of its own, so the earlier ones are still held when the next is
  // requested and the demand adds up to 4,000,000,000 bytes. With one reused variable the blocks
  // would be released in turn.
  Ref<MemoryBlock> block1 = New<MemoryBlock>(kBlockSize);
  Ref<MemoryBlock> block2 = New<MemoryBlock>(kBlockSize);
  Ref<MemoryBlock> block3 = New<MemoryBlock>(kBlockSize);
  Ref<MemoryBlock> block4 = New<MemoryBlock>(kBlockSize);
}

Ref<class TestPage> Session::TestPage() { return PageInstance<class TestPage>(); }

Ref<class TestPage> TestPage() { return Session()->TestPage(); }

}  // namespace kzq::consolo
