// The live chat among everybody connected: every line sent goes into the
// chat list of every session's chat page, newest first, and a list shows
// the logins that have the chat page on the screen. Nothing is stored: the
// lines live in the pages' lists only (the newest MaxLines of them, within
// MaxBytes of text), which share each line's text.
//
// The online list and its change counter are shared by the whole
// application (class-wide); each page keeps the counter's value of its last
// rebuild and a one-second timer, running in the browser, rebuilds the
// page's list when the shared counter has moved.
#pragma once

#include <vector>

#include "Library/Array.h"
#include "Web/WebButton.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Consolo/Core/ConsoloPage.h"
#include "Web/WebTextField.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class Session;

class ChatPage : public ConsoloPage {
  KZQ_OBJECT(ChatPage, ConsoloPage)
  ChatPage();

  // One entry per chat page on the screen, the login of its session, in the
  // order they were shown; a login with the chat shown in two sessions has
  // two entries.
  static Ref<Array<String>> UsersOnline;
  // Grows by one with every entry added or removed.
  static int32_t UsersOnlineChanged;
  // The application's start makes the online list anew, its end releases it.
  static void ApplicationStarted();
  static void ApplicationEnded();

  // The most lines a chat list keeps: the newest; older ones are dropped.
  static constexpr int32_t MaxLines = 1000;
  // The most text a chat list keeps, in bytes: the newest lines within it
  // (the newest line always); older ones are dropped.
  static constexpr int64_t MaxBytes = 16 * 1024 * 1024;

  // UsersOnlineChanged as of this page's last rebuild of userList.
  int32_t MyUsersOnlineChanged = 0;

  Ref<WebButton> Button1;
  Ref<WebLabel> Label1;
  Ref<WebListBox> List;
  Ref<WebListBox> userList;
  Ref<WebTextField> TextField1;
  Ref<WebButton> Button2;
  Ref<WebTimer> updateTimer;

  // Sends the text of TextField1 to every session's chat page.
  void Send();
  // Rebuilds userList from UsersOnline.
  void UpdateUsersList();
  // The page's entry in the online list under the session's login, which
  // follows a rename of the account.
  void FollowLogin();
  // Puts the line at the top of the chat list of each session's chat page,
  // skipping the sessions that have ended; the page is made for a session
  // that has none. The lists share the line's text, and each drops its
  // oldest lines beyond MaxLines and MaxBytes.
  static void Broadcast(const String& line, const std::vector<Ref<class Session>>& sessions);

  void Button2_Action(WebButton& sender);
  void TextField1_KeyPressed(WebTextControl& sender, const WebKeyEvent& key);
  void updateTimer_Action(WebTimer& sender);

 protected:
  void Event_Open() override;
  void Event_Shown() override;
  void Event_Hidden() override;

 private:
  // Whether this page has its entry in UsersOnline, and the login it was
  // entered with.
  bool online_ = false;
  String onlineLogin_;
};

// The current session's chat page; without a current session it raises NilObjectException.
Ref<class ChatPage> ChatPage();

}  // namespace kzq::consolo
