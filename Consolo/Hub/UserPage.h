// The home page of a user who is not an administrator: the greeting, Logout,
// the test page, and a message to the administrator account "Admin". Each
// showing pops up the messages that wait for the user.
//
// UserPage() is the current session's home page. Since the accessor shares
// its name with the class, the class is written "class UserPage" where the
// accessor is in scope.
#pragma once

#include "Consolo/Core/ConsoloPage.h"
#include "Library/FolderItem.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"

namespace kzq::consolo {

class UserPage : public ConsoloPage {
  KZQ_OBJECT(UserPage, ConsoloPage)
  UserPage();

  // In their layers, 1 to 8.
  Ref<WebLabel> Label1;
  Ref<WebButton> LogoutButton;
  Ref<WebButton> TestsButton;
  Ref<WebLabel> Label2;
  Ref<WebButton> ChatButton;
  Ref<WebLabel> Label3;
  Ref<WebButton> MessageButton;
  Ref<WebLabel> Label4;

  void Label1_Open(WebLabel& sender);
  void LogoutButton_Action(WebButton& sender);
  void TestsButton_Action(WebButton& sender);
  void ChatButton_Action(WebButton& sender);
  void MessageButton_Action(WebButton& sender);

  // The test of the picture cache: the picture of the file is asked for
  // twice; "Cache works. Image loaded twice, but only in memory once." when
  // both are the same picture, "Cache failed." otherwise. The text is shown
  // in a message box and returned. Raises as NewCachedWebPicture does for a
  // file that is no picture.
  String TestPictureCache(const Ref<FolderItem>& file);

};

// The current session's home page; without a current session it raises NilObjectException.
Ref<class UserPage> UserPage();

}  // namespace kzq::consolo
