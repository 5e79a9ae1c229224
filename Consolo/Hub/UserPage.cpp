/*
 * Greets the user by login and turns each button into one step: logging out through the session,
 * showing another page, or opening a message dialog. The login is read from the session when an
 * event needs it, so the page keeps no copy of its own. TestPictureCache stands apart from the
 * buttons and works on the file it is given.
 */
#include "Consolo/Hub/UserPage.h"

#include "Consolo/Core/Session.h"
#include "Consolo/Core/UtilModule.h"
#include "Consolo/Hub/TestPage.h"
#include "Consolo/Messaging/ChatPage.h"
#include "Consolo/Messaging/MessageDialogs.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(UserPage, "UserPage", KZQ_PROPERTY(Label1), KZQ_PROPERTY(LogoutButton), KZQ_PROPERTY(TestsButton),
                KZQ_PROPERTY(Label2), KZQ_PROPERTY(ChatButton), KZQ_PROPERTY(Label3), KZQ_PROPERTY(MessageButton), KZQ_PROPERTY(Label4))

UserPage::UserPage() {
  Setup({.title = "User", .width = 600, .height = 400, .minWidth = 600, .minHeight = 400});
  // The text here is a placeholder until Label1_Open puts the greeting in its place.
  Label1 = Add<WebLabel>("Label1", {132, 14, 253, 22}, Layer{1}, Text("Hello User"),
                         On<Event::Open>(this, &UserPage::Label1_Open));
  LogoutButton = Add<WebButton>("LogoutButton", {20, 14, 100, 22}, Layer{2}, Caption("Logout"),
                                On<Event::Action>(this, &UserPage::LogoutButton_Action));
  TestsButton = Add<WebButton>("TestsButton", {20, 79, 100, 22}, Layer{3}, Caption("Tests"),
                               On<Event::Action>(this, &UserPage::TestsButton_Action));
  Label2 = Add<WebLabel>("Label2", {132, 79, 350, 22}, Layer{4}, Text("Test page to create Exceptions"));
  ChatButton = Add<WebButton>("ChatButton", {20, 113, 100, 22}, Layer{5}, Caption("Chat"),
                              On<Event::Action>(this, &UserPage::ChatButton_Action));
  Label3 = Add<WebLabel>("Label3", {132, 113, 350, 22}, Layer{6}, Text("Chat with other users"));
  MessageButton = Add<WebButton>("MessageButton", {20, 147, 100, 22}, Layer{7}, Caption("Message"),
                                 On<Event::Action>(this, &UserPage::MessageButton_Action));
  Label4 = Add<WebLabel>("Label4", {132, 147, 350, 22}, Layer{8}, Text("Send Message to Admin"));
}

// Waits for the label's Open event to read the login; for the login "anna" the label reads "Hello
// anna".
void UserPage::Label1_Open(WebLabel& sender) { sender.SetText("Hello " + Session()->Login); }

void UserPage::LogoutButton_Action(WebButton&) { Session()->LogOut(); }

void UserPage::TestsButton_Action(WebButton&) { TestPage()->Show(); }

void UserPage::ChatButton_Action(WebButton&) { ChatPage()->Show(); }

void UserPage::MessageButton_Action(WebButton&) {
  Ref<MessageToDialog> dialog = New<MessageToDialog>();
  // Half of the page's present size, taken at the click: 200 down and 300 across while the page
  // measures 600 by 400.
  dialog->SetVerticalCenter(Height() / 2);
  dialog->SetHorizontalCenter(Width() / 2);
  // Sender and recipient are filled in before Show, so the dialog has both by the time it appears.
  dialog->FromLogin = Session()->Login;
  dialog->ToLogin = "Admin";
  dialog->Show();
}

String UserPage::TestPictureCache(const Ref<FolderItem>& file) {
  Ref<CachedWebPicture> first = NewCachedWebPicture(file);
  Ref<CachedWebPicture> second = NewCachedWebPicture(file);
  // Compares the identity of the two objects, not their contents, so two equal pictures held
  // separately count as a failure. Both references stay alive up to here, which keeps the second
  // picture from landing at the address of a released first one.
  String result = first.get() == second.get() ? String("Cache works. Image loaded twice, but only in memory once.")
                                              : String("Cache failed.");
  MsgBox(result);
  return result;
}

Ref<class UserPage> Session::UserPage() { return PageInstance<class UserPage>(); }

Ref<class UserPage> UserPage() { return Session()->UserPage(); }

}  // namespace kzq::consolo
