#include "Consolo/Messaging/ChatPage.h"

#include "Consolo/Core/App.h"
#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ChatPage, "ChatPage", KZQ_PROPERTY(MyUsersOnlineChanged))

Ref<Array<String>> ChatPage::UsersOnline;
int32_t ChatPage::UsersOnlineChanged = 0;

void ChatPage::ApplicationStarted() {
  UsersOnline = New<Array<String>>();
  UsersOnlineChanged = 0;
}

void ChatPage::ApplicationEnded() { UsersOnline = nullptr; }

namespace {
// The online list; made on first use when the application has not made it
// (or a page outlives the application's end).
Array<String>& Online() {
  if (!ChatPage::UsersOnline) ChatPage::UsersOnline = New<Array<String>>();
  return *ChatPage::UsersOnline;
}
}  // namespace

ChatPage::ChatPage() {
  Setup({.title = "Chat", .width = 600, .height = 400, .minWidth = 600, .minHeight = 400});
  Button1 = Add<WebButton>("Button1", {20, 14, 100, 22}, Caption("Back"), BackAction());
  Label1 = Add<WebLabel>("Label1", {132, 14, 448, 22}, Text("This is a live chat between all users on this server."),
                         [](WebLabel& l) { l.SetMultiline(false); });
  List = Add<WebListBox>("List", {20, 48, 417, 298}, Anchor::All, ListLook({"Messages"}, "*"));
  userList = Add<WebListBox>("userList", {449, 48, 131, 298}, Anchor::Top | Anchor::Right | Anchor::Bottom,
                             ListLook({"Users Online"}, "*"));
  TextField1 = Add<WebTextField>("TextField1", {20, 358, 417, 22}, Anchor::Left | Anchor::Right | Anchor::Bottom,
                                 AriaLabel("Chat Message"),
                                 On<Event::KeyPressed>(this, &ChatPage::TextField1_KeyPressed));
  Button2 = Add<WebButton>("Button2", {449, 358, 131, 22}, Anchor::Right | Anchor::Bottom, Caption("Send"),
                           On<Event::Action>(this, &ChatPage::Button2_Action));
  updateTimer = Add<WebTimer>("updateTimer", {548, 14, 32, 32}, [](WebTimer& t) {
    t.SetPeriod(1000);
    t.SetMode(WebTimer::ModeOff);
  }, On<Event::Action>(this, &ChatPage::updateTimer_Action));
}

void ChatPage::Event_Open() {
  ConsoloPage::Event_Open();
  updateTimer->SetMode(WebTimer::ModeMultiple);
}

void ChatPage::Event_Shown() {
  ConsoloPage::Event_Shown();
  Ref<class Session> session = Session();
  // One entry per page on the screen: a page shown again while it is on
  // the screen is entered once.
  if (!online_) {
    UsersOnlineChanged += 1;
    Online().Append(session->Login);
    online_ = true;
    onlineLogin_ = session->Login;
  }
}

void ChatPage::Event_Hidden() {
  ConsoloPage::Event_Hidden();
  if (!online_) return;
  online_ = false;
  // The login the page was entered with: the session may have logged out since.
  Array<String>& online = Online();
  for (int64_t i = 0; i <= online.Ubound(); ++i) {
    if (SameText(online(i), onlineLogin_)) {
      online.Remove(i);
      UsersOnlineChanged += 1;
      break;
    }
  }
}

void ChatPage::FollowLogin() {
  Ref<class Session> session = Session();
  if (!online_ || !session || session->Login.IsEmpty() || session->Login.Bytes() == onlineLogin_.Bytes()) return;
  Array<String>& online = Online();
  for (int64_t i = 0; i <= online.Ubound(); ++i) {
    if (SameText(online(i), onlineLogin_)) {
      online(i) = session->Login;
      UsersOnlineChanged += 1;
      break;
    }
  }
  onlineLogin_ = session->Login;
}

void ChatPage::updateTimer_Action(WebTimer&) {
  FollowLogin();
  if (MyUsersOnlineChanged != UsersOnlineChanged) UpdateUsersList();
}

void ChatPage::UpdateUsersList() {
  MyUsersOnlineChanged = UsersOnlineChanged;
  userList->DeleteAllRows();
  Array<String>& online = Online();
  for (int64_t i = 0; i <= online.Ubound(); ++i) userList->AddRow(online(i));
}

void ChatPage::Button2_Action(WebButton&) { Send(); }

void ChatPage::TextField1_KeyPressed(WebTextControl&, const WebKeyEvent& key) {
  if (key.KeyCode == 13) Send();
}

void ChatPage::Send() {
  String text = TextField1->Text();
  if (text.IsEmpty()) return;
  FollowLogin();
  String line = Session()->Login + ": " + text;
  // The sessions as they are now: a session that ends while the line goes
  // round is skipped, and one that begins meanwhile does not get it.
  Ref<class App> app = App();
  std::vector<Ref<class Session>> sessions;
  int32_t count = app->SessionCount();
  for (int32_t i = 0; i < count; ++i) sessions.push_back(app->SessionAtIndex(i));
  Broadcast(line, sessions);
  TextField1->SetText(String());
}

void ChatPage::Broadcast(const String& line, const std::vector<Ref<class Session>>& sessions) {
  // One copy of the text for all the lists.
  const WebListBox::SharedRow row({line});
  for (const Ref<class Session>& session : sessions) {
    if (!session || session->HasEnded()) continue;
    WebListBox& list = *session->ChatPage()->List;
    list.InsertRow(0, row);
    while (list.RowCount() > MaxLines || (list.RowCount() > 1 && list.TextBytes() > MaxBytes)) {
      list.RemoveRow(list.RowCount() - 1);
    }
  }
}

Ref<class ChatPage> Session::ChatPage() { return PageInstance<class ChatPage>(); }

Ref<class ChatPage> ChatPage() { return Session()->ChatPage(); }

}  // namespace kzq::consolo
