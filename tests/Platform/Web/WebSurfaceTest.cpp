// The page-writing surface: a page and its dialogs written as tables of
// controls (made in one order, layered in another, anchored, wired to member
// functions), what the browser receives for them in order, controls layered
// in beneath others the browser has, the session's page instances, the
// framework's texts, and the events of pages and sessions that leave for good.
#include <gtest/gtest.h>

#include <type_traits>

#include "Library/EventLoop.h"
#include "Library/Timer.h"
#include "Web/TestBrowser.h"
#include "Web/WebApplication.h"
#include "Web/WebButton.h"
#include "Web/WebCheckbox.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"
#include "Web/WebListBox.h"
#include "Web/WebPage.h"
#include "Web/WebSession.h"
#include "Web/WebTextField.h"

namespace kzq::test {
namespace {

using Json = nlohmann::json;

// One list for the whole test binary. The SurfaceApp constructor empties it, and a test that wants
// only its later entries clears it again first.
std::vector<std::string>& Heard() {
  static std::vector<std::string> heard;
  return heard;
}

// A dialog of the kind the console's tables describe.
class AccountDialog : public WebDialog {
  // No access specifier follows, yet the page and the tests reach Login and ok from outside, so
  // the macro has to leave the access public.
  KZQ_OBJECT(AccountDialog, WebDialog)
  AccountDialog() {
    Setup({.title = "Account", .width = 300, .height = 226, .resizable = true});
    // Made before Login, because CaptionedBy(Label1) reads this member while Login is being added;
    // the other way round there would be no label to tie to yet.
    Label1 = Add<WebLabel>("Label1", {20, 14, 100, 22}, Text("Login:"));
    Login = Add<WebTextField>("Login", {20, 48, 260, 22}, CaptionedBy(Label1),
                              On<Event::TextChanged>(this, &AccountDialog::Login_TextChanged));
    Label2 = Add<WebLabel>("Label2", {20, 82, 100, 22}, Text("Password:"));
    // A setting can be any callable that takes the control, which is how a property without a
    // setting word of its own is set within the row.
    Passwort = Add<WebTextField>("Passwort", {20, 116, 260, 22}, [](WebTextField& f) { f.SetPassword(true); },
                                 CaptionedBy(Label2));
    CheckAdmin = Add<WebCheckbox>("CheckAdmin", {20, 150, 100, 22}, Caption("Admin"));
    // Starts disabled to agree with the empty Login field; from then on Login_TextChanged decides.
    AddButton = Add<WebButton>("AddButton", {180, 184, 100, 22}, Caption("Add"), Disabled,
                               On<Event::Action>(this, &AccountDialog::AddButton_Action));
    // The buttons run leftwards from the margin: AddButton ends at 180 + 100 = 280, 20 short of
    // the width of 300, and this one ends at 68 + 100 = 168, a gap of 12 before it.
    CancelButton = Add<WebButton>("CancelButton", {68, 184, 100, 22}, Caption("Cancel"), AsCancel,
                                  On<Event::Action>(this, &AccountDialog::CancelButton_Action));
  }
  // AddButton is made after this handler is attached, so the event must not arrive before the
  // constructor has finished.
  void Login_TextChanged(WebTextControl& sender) { AddButton->SetEnabled(!sender.Text().IsEmpty()); }
  void AddButton_Action(WebButton&) {
    // Set before Hide(), because hiding leads to the Dismissed event and the page's handler reads
    // ok there.
    ok = true;
    Hide();
  }
  void CancelButton_Action(WebButton&) {
    // Written even though it is the initial value: the same dialog object can be shown again, and
    // an earlier Add would have left true behind.
    ok = false;
    Hide();
  }

  Ref<WebLabel> Label1, Label2;
  Ref<WebTextField> Login, Passwort;
  Ref<WebCheckbox> CheckAdmin;
  Ref<WebButton> AddButton, CancelButton;
  bool ok = false;
};
KZQ_DEFINE_TYPE(AccountDialog, "AccountDialog")

// A page of the kind the console's tables describe: made in the order
// List, AddDialog1, EditDialog1, the buttons; layered as the table says.
class AccountsPage : public WebPage {
  KZQ_OBJECT(AccountsPage, WebPage)
  AccountsPage() {
    // The table fills this size with margins of 20: List ends at 20 + 760 = 780 across, and the
    // bottom row of buttons at 532 + 22 = 554 down.
    Setup({.title = "Users", .width = 800, .height = 574, .minWidth = 600, .minHeight = 400});
    // A layer is a key to sort by, not an index: List has layer 1 but ends up at index 0. Headings
    // is a plain static function used as a setting.
    List = Add<WebListBox>("List", {20, 48, 760, 472}, Layer{1}, Anchor::All, Headings,
                           On<Event::SelectionChanged>(this, &AccountsPage::List_SelectionChanged));
    // Caption here replaces the title "Account" that the dialog's constructor set, and
    // Anchor::None reaches the browser as an empty lock. Layer 6 puts the dialog above buttons
    // that are made after it.
    AddDialog1 = Add<AccountDialog>("AddDialog1", {120, 120, 300, 226}, Layer{6}, Anchor::None, Caption("Add User"),
                                    On<Event::Dismissed>(this, &AccountsPage::AddDialog1_Dismissed));
    // Same class as AddDialog1 but a sheet, and without a Dismissed handler, so closing it leaves
    // no entry in Heard().
    EditDialog1 = Add<AccountDialog>("EditDialog1", {140, 140, 300, 226}, Layer{7}, Anchor::None, Caption("Edit User"),
                                     [](AccountDialog& d) { d.SetType(WebDialog::TypeSheet); });
    BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Layer{2}, Caption("Back"));
    // Wired through the setter instead of an On setting in the row, so that both ways of attaching
    // a member function are exercised.
    BackButton->SetActionHandler(Handler(this, &AccountsPage::BackButton_Action));
    AddButton = Add<WebButton>("AddButton", {20, 532, 100, 22}, Layer{3}, Anchor::Left | Anchor::Bottom,
                               Caption("Add User"), On<Event::Action>(this, &AccountsPage::AddButton_Action));
    EditButton = Add<WebButton>("EditButton", {132, 532, 110, 22}, Layer{4}, Anchor::Left | Anchor::Bottom,
                                Caption("Edit User"), Disabled);
    DeleteButton = Add<WebButton>("DeleteButton", {254, 532, 110, 22}, Layer{5}, Anchor::Left | Anchor::Bottom,
                                  Caption("Delete User"), Disabled);
    MessageButton = Add<WebButton>("MessageButton", {376, 532, 141, 22}, Layer{8}, Anchor::Left | Anchor::Bottom,
                                   Caption("Send Message"), Disabled);
    // An invisible control is still created in the browser, with visible false, so the expected
    // operations include it.
    UpdateButton1 = Add<WebButton>("UpdateButton1", {132, 14, 100, 22}, Layer{9}, Caption("Update"), Invisible);
    // Made before Info but given the higher layer, so the two change places: Info comes at index 9
    // and Search at index 10.
    Search = Add<WebTextField>("Search", {556, 14, 224, 22}, Layer{11}, AriaLabel("Search Users"));
    Info = Add<WebLabel>("Info", {244, 14, 300, 22}, Layer{10}, Text("Info"), On<Event::Open>(this, &AccountsPage::Info_Open));
  }
  // Replaces the text "Info" given in the row, so a browser showing "opened" proves that the Open
  // handler ran.
  void Info_Open(WebLabel& sender) { sender.SetText("opened"); }
  static void Headings(WebListBox& list) {
    // Two columns cover the heading indexes used below, 0 and 1.
    list.SetColumnCount(2);
    list.SetHeading(0, "Login");
    list.SetHeading(1, "Admin");
  }
  void List_SelectionChanged(WebListBox& sender) {
    // A negative index counts as no selection and disables the button again; row 0 is a valid
    // selection, hence >= and not >.
    EditButton->SetEnabled(sender.ListIndex() >= 0);
    Heard().push_back("selection " + std::to_string(sender.ListIndex()));
  }
  void BackButton_Action(WebButton&) { Heard().push_back("back"); }
  void AddButton_Action(WebButton&) { AddDialog1->Show(); }
  void AddDialog1_Dismissed(WebDialog& sender) {
    // The event hands over the base class. The cast holds because this handler is attached to
    // AddDialog1 alone, which is an AccountDialog; wiring it to another kind of dialog would make
    // the cast undefined.
    auto& dialog = static_cast<AccountDialog&>(sender);
    Heard().push_back(std::string("dismissed ") + (dialog.ok ? "ok " : "cancelled ") + dialog.Login->Text().ToUTF8());
  }

 protected:
  void Event_Hidden() override { Heard().push_back("hidden " + Name().ToUTF8()); }

 public:
  Ref<WebListBox> List;
  Ref<AccountDialog> AddDialog1, EditDialog1;
  Ref<WebButton> BackButton, AddButton, EditButton, DeleteButton, MessageButton, UpdateButton1;
  Ref<WebLabel> Info;
  Ref<WebTextField> Search;
};
KZQ_DEFINE_TYPE(AccountsPage, "AccountsPage")

class OtherPage : public WebPage {
  // The constructor sets a title but no name; the tests rely on the page being called "OtherPage"
  // all the same.
  KZQ_OBJECT(OtherPage, WebPage)
  OtherPage() { Setup({.title = "Other"}); }

 protected:
  void Event_Hidden() override { Heard().push_back("hidden " + Name().ToUTF8()); }
};
KZQ_DEFINE_TYPE(OtherPage, "OtherPage")

// Laid out by its base class's constructor.
class LaterPage : public OtherPage {
  // While OtherPage's constructor runs, the object is not yet a LaterPage to C++, so a name
  // settled there would come out as "OtherPage". The tests expect "LaterPage".
  KZQ_OBJECT(LaterPage, OtherPage)
};
KZQ_DEFINE_TYPE(LaterPage, "LaterPage")

// An application session class of its own: the framework's texts are its.
class Session : public WebSession {
  KZQ_OBJECT(Session, WebSession)
  using WebSession::WebSession;
  // Ignores the language it is given, so the answer is the same for all of them and differs
  // visibly from the framework's own text.
  String ErrorThankYou(const String&) const override { return "Merci"; }
};
KZQ_DEFINE_TYPE(Session, "Session")

Ref<Session> SessionOf(const TestBrowser& browser) { return Cast<Session>(browser.Session()); }

class SurfaceApp : public WebApplication {
 public:
  // The test framework builds a new fixture for each test, and with it a new application, so
  // entries from an earlier test do not carry over.
  SurfaceApp() { Heard().clear(); }
  Ref<WebPage> DefaultPage() override {
    Ref<WebSession> session = WebSession::Current();
    // Without a current session there is nowhere to keep a page, so none is given. Otherwise this
    // is the same instance that the fixture later fetches.
    return session ? Ref<WebPage>(session->PageInstance<AccountsPage>()) : nullptr;
  }
  Ref<WebSession> _CreateNewSession(const WebRequestContext& request, const String& identifier) override {
    // The fixture casts the browser's session to Session and fails if that yields null, so the
    // application has to create this class.
    return New<Session>(request, identifier);
  }
  void Event_SessionEnded(WebSession& session) override {
    // By now the ended session is out of the count and its page is gone: with two sessions open,
    // the first to end reports "1 left, page none".
    Heard().push_back("session ended, " + std::to_string(SessionCount()) + " left, page " +
                      (session.CurrentPage() ? session.CurrentPage()->Name().ToUTF8() : std::string("none")));
  }
};

// What the browser was sent: "create <kind> <name> in <parent name>", "show <name>", "dialog <name> open|close",
// "set <name> <property>"; names instead of ids.
std::vector<std::string> Received(const TestBrowser& browser, size_t from = 0) {
  std::map<std::string, std::string> names;
  std::vector<std::string> lines;
  const auto& ops = browser.Operations();
  // Starts at 0 even when from is larger, because a later operation may refer to a control created
  // before from, and its name is learned from that create.
  for (size_t i = 0; i < ops.size(); ++i) {
    const Json& op = ops[i];
    std::string kind = op["op"];
    // Has to come before the skip below, or controls created earlier would show up with empty
    // names.
    if (kind == "create") names[op["id"]] = op["props"].value("name", "");
    if (i < from) continue;
    // A page has no parent id, so its parent reads "-". An id that was never created gives an
    // empty name.
    auto name = [&](const Json& id) { return id.is_string() ? names[id.get<std::string>()] : std::string("-"); };
    if (kind == "create") {
      // The "before" part appears when a control was inserted beneath an existing sibling, as in
      // "create label Note in AccountsPage before AddButton"; without it the control went on top.
      lines.push_back("create " + op["kind"].get<std::string>() + " " + name(op["id"]) + " in " + name(op["parent"]) +
                      (op.contains("before") ? " before " + name(op["before"]) : std::string()));
    } else if (kind == "show") {
      lines.push_back("show " + name(op["id"]));
    } else if (kind == "dialog") {
      lines.push_back("dialog " + name(op["id"]) + (op["open"].get<bool>() ? " open" : " close"));
    } else if (kind == "set") {
      // One line per property, so an operation that sets two properties gives two lines, in the
      // key order of the JSON object, which is alphabetical.
      for (const auto& [key, value] : op["props"].items()) lines.push_back("set " + name(op["id"]) + " " + key);
    } else {
      // Operations without a name to translate, such as "reset" and "config", are kept as their
      // bare kind.
      lines.push_back(kind);
    }
  }
  return lines;
}

class SurfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening the page creates the session and, through DefaultPage, the AccountsPage, so the
    // session can be read only afterwards.
    ASSERT_TRUE(browser.Open());
    session = Cast<Session>(browser.Session());
    ASSERT_TRUE(session);
    // Fetches the instance that is already on the screen; it does not make a second one.
    page = session->PageInstance<AccountsPage>();
  }
  SurfaceApp app;
  // Declared after app because it is built from it. Members are destroyed in reverse order, so the
  // references and the browser go before the application.
  TestBrowser browser{app};
  Ref<Session> session;
  Ref<AccountsPage> page;
};

TEST_F(SurfaceTest, APageAndItsDialogsFromTheirTables) {
  // Layered as the table says, not in the order they were made.
  std::vector<std::string> layers;
  // Index 0 is the bottom layer, so this lists the controls from back to front.
  for (int32_t i = 0; i < page->ControlCount(); ++i) layers.push_back(page->ControlAtIndex(i)->Name().ToUTF8());
  EXPECT_EQ(layers, (std::vector<std::string>{"List", "BackButton", "AddButton", "EditButton", "DeleteButton",
                                              "AddDialog1", "EditDialog1", "MessageButton", "UpdateButton1", "Info",
                                              "Search"}));

  // The browser gets a parent before its children, and siblings from the bottom up. The "show"
  // comes last, when the whole tree exists.
  std::vector<std::string> expected = {"reset", "config", "create page AccountsPage in -", "create listbox List in AccountsPage",
                                       "create button BackButton in AccountsPage", "create button AddButton in AccountsPage",
                                       "create button EditButton in AccountsPage",
                                       "create button DeleteButton in AccountsPage"};
  for (const char* dialog : {"AddDialog1", "EditDialog1"}) {
    expected.push_back(std::string("create dialog ") + dialog + " in AccountsPage");
    // These rows carry no layer, so within a dialog the order is simply the order in which they
    // were made.
    for (const char* c : {"label Label1", "textfield Login", "label Label2", "textfield Passwort", "checkbox CheckAdmin",
                          "button AddButton", "button CancelButton"}) {
      expected.push_back(std::string("create ") + c + " in " + dialog);
    }
  }
  for (const char* c : {"create button MessageButton in AccountsPage", "create button UpdateButton1 in AccountsPage",
                        "create label Info in AccountsPage", "create textfield Search in AccountsPage",
                        "show AccountsPage"}) {
    expected.push_back(c);
  }
  EXPECT_EQ(Received(browser), expected);

  // Places, anchors and settings, as the browser has them.
  struct Row {
    const char* path;
    int left, top, width, height;
    // The anchored edges as letters in the order left, top, right, bottom: "ltrb" for Anchor::All,
    // "lb" for left and bottom.
    const char* lock;
    bool enabled, visible;
    const char* text;
  };
  // BackButton, UpdateButton1 and Info name no anchor in their rows and get "lt", left and top.
  const Row rows[] = {
      {"List", 20, 48, 760, 472, "ltrb", true, true, ""},
      {"BackButton", 20, 14, 100, 22, "lt", true, true, "Back"},
      {"AddButton", 20, 532, 100, 22, "lb", true, true, "Add User"},
      {"EditButton", 132, 532, 110, 22, "lb", false, true, "Edit User"},
      {"DeleteButton", 254, 532, 110, 22, "lb", false, true, "Delete User"},
      {"MessageButton", 376, 532, 141, 22, "lb", false, true, "Send Message"},
      {"UpdateButton1", 132, 14, 100, 22, "lt", true, false, "Update"},
      {"Info", 244, 14, 300, 22, "lt", true, true, "opened"},
  };
  for (const Row& r : rows) {
    const TestBrowser::Element* e = browser.Find(r.path);
    // Stops the test here, since the lines below dereference the element.
    ASSERT_NE(e, nullptr) << r.path;
    EXPECT_EQ(e->props["left"], r.left) << r.path;
    EXPECT_EQ(e->props["top"], r.top) << r.path;
    EXPECT_EQ(e->props["width"], r.width) << r.path;
    EXPECT_EQ(e->props["height"], r.height) << r.path;
    EXPECT_EQ(e->props["lock"], r.lock) << r.path;
    EXPECT_EQ(e->props["enabled"], r.enabled) << r.path;
    EXPECT_EQ(e->props["visible"], r.visible) << r.path;
    EXPECT_EQ(browser.Text(r.path), r.text) << r.path;
  }
  // Looked up by id. Names repeat, for both dialogs and the page each have an AddButton, but an id
  // belongs to one control.
  const TestBrowser::Element* add = browser.Find("#" + page->AddDialog1->ID());
  const TestBrowser::Element* edit = browser.Find("#" + page->EditDialog1->ID());
  ASSERT_TRUE(add && edit);
  EXPECT_EQ(add->props["title"], "Add User") << "the page's caption over the dialog's own title";
  EXPECT_EQ(add->props["type"], WebDialog::TypeModal);
  EXPECT_EQ(edit->props["type"], WebDialog::TypeSheet);
  EXPECT_EQ(add->props["lock"], "");
  EXPECT_EQ(add->props["left"], 120);
  EXPECT_TRUE(page->AddDialog1->Resizable());
  EXPECT_EQ(browser.Find("#" + page->AddDialog1->Passwort->ID())->props["password"], true);
  EXPECT_EQ(page->List->Heading(1), "Admin");
  EXPECT_EQ(page->MinWidth(), 600);
}

// What a screen reader calls a control: the label a row ties it to, else its
// own accessible name; the browser has them with the control, and hears of
// a change. Controls without either describe neither; a Cancel is marked.
TEST_F(SurfaceTest, ControlsNamedByTheirCaptionsOrTheirOwnNames) {
  const AccountDialog& dialog = *page->AddDialog1;
  // A null in a row means that the browser should have no such property for the control.
  struct Case {
    const WebControl* control;
    Json labelledBy, accessibleName;
  };
  const Case cases[] = {
      {dialog.Login.get(), dialog.Label1->ID(), nullptr},
      {dialog.Passwort.get(), dialog.Label2->ID(), nullptr},
      {page->Search.get(), nullptr, "Search Users"},
      {dialog.CheckAdmin.get(), nullptr, nullptr},
      {page->List.get(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const TestBrowser::Element* e = browser.Find("#" + c.control->ID());
    ASSERT_NE(e, nullptr) << c.control->Name().ToUTF8();
    // A missing property and a null one are treated alike, so the comparison does not depend on
    // which of them was sent.
    EXPECT_EQ(e->props.contains("labelledBy") ? e->props["labelledBy"] : Json(nullptr), c.labelledBy)
        << c.control->Name().ToUTF8();
    EXPECT_EQ(e->props.contains("accessibleName") ? e->props["accessibleName"] : Json(nullptr), c.accessibleName)
        << c.control->Name().ToUTF8();
  }
  EXPECT_EQ(browser.Find("#" + dialog.CancelButton->ID())->props["cancel"], true);
  EXPECT_EQ(browser.Find("#" + dialog.AddButton->ID())->props["cancel"], false);

  // Marks the end of what has been sent so far, so that the check below sees the later operations
  // alone.
  size_t from = browser.Operations().size();
  page->Search->SetAccessibleName("Find a User");
  page->AddDialog1->Login->SetCaptionLabel(nullptr);
  // Ties the password field to the other label, which shows that an existing tie can be moved as
  // well as removed.
  page->AddDialog1->Passwort->SetCaptionLabel(page->AddDialog1->Label1.get());
  // These changes are made by the test and not inside a browser event, so they have to be pumped
  // out before the browser can have them.
  browser.Pump();
  EXPECT_EQ(Received(browser, from),
            (std::vector<std::string>{"set Search accessibleName", "set Login labelledBy", "set Passwort labelledBy"}));
  EXPECT_EQ(browser.Find("#" + page->Search->ID())->props["accessibleName"], "Find a User");
  // Removing the label sends an empty string, not null, so the property stays present with nothing
  // in it.
  EXPECT_EQ(browser.Find("#" + dialog.Login->ID())->props["labelledBy"], "") << "no caption any more";
  EXPECT_EQ(browser.Find("#" + dialog.Passwort->ID())->props["labelledBy"], dialog.Label1->ID());
  EXPECT_EQ(dialog.Passwort->CaptionLabelID(), dialog.Label1->ID());
  EXPECT_EQ(page->Search->AccessibleName(), "Find a User");
}

TEST_F(SurfaceTest, MemberFunctionsHandleTheEvents) {
  size_t from = browser.Operations().size();
  // The handler notes "back" and changes no control, so this click adds nothing to the operations
  // compared below.
  ASSERT_TRUE(browser.Click("BackButton"));
  ASSERT_TRUE(browser.Click("AddButton"));
  EXPECT_EQ(Received(browser, from), (std::vector<std::string>{"dialog AddDialog1 open"}));
  EXPECT_FALSE(browser.Click("AddDialog1.AddButton")) << "disabled until a login is typed";
  from = browser.Operations().size();
  ASSERT_TRUE(browser.Type("AddDialog1.Login", "anna"));
  // Typing sends back one change, the button's. The browser already has the text that was typed,
  // so it is not returned to it.
  EXPECT_EQ(Received(browser, from), (std::vector<std::string>{"set AddButton enabled"}));
  from = browser.Operations().size();
  ASSERT_TRUE(browser.Click("AddDialog1.AddButton"));
  EXPECT_EQ(Received(browser, from), (std::vector<std::string>{"dialog AddDialog1 close"}));
  page->List->AddRow("anna", "");
  // Selecting from code raises SelectionChanged just as a user would, and that handler enables
  // EditButton.
  page->List->SetListIndex(0);
  browser.Pump();
  EXPECT_TRUE(browser.IsEnabled("EditButton"));
  EXPECT_EQ(Heard(), (std::vector<std::string>{"back", "dismissed ok anna", "selection 0"}));
}

// A handler whose parameters do not fit the event does not compile.
static_assert(std::is_invocable_v<HandlerSetting<Event::Action, AccountsPage, void (AccountsPage::*)(WebButton&)>,
                                  WebButton&>);
// A handler for another control class is refused, although the event itself exists on a button.
static_assert(!std::is_invocable_v<HandlerSetting<Event::Action, AccountsPage, void (AccountsPage::*)(WebListBox&)>,
                                   WebButton&>);
// A button has no Dismissed event, so the setting is refused even though the handler does take a
// WebButton.
static_assert(!std::is_invocable_v<HandlerSetting<Event::Dismissed, AccountsPage, void (AccountsPage::*)(WebButton&)>,
                                   WebButton&>);
// Here the handler takes a label, so its setting cannot be used in a button's row.
static_assert(!std::is_invocable_v<HandlerSetting<Event::Open, AccountsPage, void (AccountsPage::*)(WebLabel&)>,
                                   WebButton&>);

TEST_F(SurfaceTest, AControlLayeredInBeneathOthersTheBrowserHas) {
  size_t from = browser.Operations().size();
  // Among equal layers the newcomer goes above those already there: List (1), BackButton (2), Note
  // (2), AddButton (3).
  auto note = page->Add<WebLabel>("Note", {20, 20, 100, 22}, Layer{2}, Text("between"));
  browser.Pump();
  EXPECT_EQ(Received(browser, from), (std::vector<std::string>{"create label Note in AccountsPage before AddButton"}));
  EXPECT_EQ(note->ZIndex(), 2) << "above List and BackButton (layer 2, made earlier)";
  // Unlayered controls go on top; later layered ones stay beneath them.
  auto top = page->AddControl(New<WebLabel>());
  // Layer 0 sorts below List's layer 1, so this control takes index 0 and moves the others up by
  // one, Note from 2 to 3.
  auto low = page->AddControl(New<WebLabel>(), Layer{0});
  // Eleven controls from the table and three added here make 14, so top stays at index 13 although
  // low was added after it.
  EXPECT_EQ(top->ZIndex(), page->ControlCount() - 1);
  EXPECT_EQ(low->ZIndex(), 0);
  browser.Pump();
  const auto& children = browser.Find("#" + page->ID())->children;
  // Equal sizes are required before the loop, which indexes both lists together.
  ASSERT_EQ(children.size(), static_cast<size_t>(page->ControlCount()));
  for (int32_t i = 0; i < page->ControlCount(); ++i) EXPECT_EQ(children[i], page->ControlAtIndex(i)->ID()) << i;
}

TEST_F(SurfaceTest, PageInstances) {
  auto other = session->PageInstance<OtherPage>();
  EXPECT_EQ(other.get(), session->PageInstance<OtherPage>().get());
  EXPECT_TRUE(other->_ImplicitInstance);
  EXPECT_EQ(session->PageInstance<AccountsPage>().get(), page.get());
  // A stale implicit page of that name and another class gives way.
  session->RemoveControl(other);
  auto stale = New<AccountsPage>();
  stale->SetName("OtherPage");
  // Marks the page as one the session made for itself, so it competes for the name with the
  // instance asked for next.
  stale->_ImplicitInstance = true;
  session->AddControl(stale);
  auto fresh = session->PageInstance<OtherPage>();
  // Both pointers are cast to WebPage because the two page classes are unrelated and their
  // pointers cannot be compared directly.
  EXPECT_NE(static_cast<WebPage*>(fresh.get()), static_cast<WebPage*>(stale.get()));
  for (int32_t i = 0; i < session->PageCount(); ++i) EXPECT_NE(session->PageAtIndex(i).get(), static_cast<WebPage*>(stale.get()));
  EXPECT_FALSE(fresh->IsCurrent()) << "a getter does not show its page";
}

TEST_F(SurfaceTest, PagesAreNamedAfterTheirClassRecords) {
  EXPECT_EQ(New<OtherPage>()->Name(), "OtherPage");
  EXPECT_EQ(New<LaterPage>()->Name(), "LaterPage") << "laid out by its base's constructor";
  EXPECT_EQ(New<AccountDialog>()->Name(), "AccountDialog");
  EXPECT_EQ(page->AddDialog1->Name(), "AddDialog1") << "named where it was added";
  // The implicit instance is found by its class record, whatever its name,
  // and a subclass's instance is not its base's.
  auto later = session->PageInstance<LaterPage>();
  // Asked for while the LaterPage instance already exists, so a lookup that accepted subclasses
  // would wrongly return that one.
  auto other = session->PageInstance<OtherPage>();
  EXPECT_NE(static_cast<WebPage*>(later.get()), static_cast<WebPage*>(other.get()));
  // After this a lookup by name would miss the page, so finding it again below shows that its
  // class is what counts.
  other->SetName("Renamed");
  EXPECT_EQ(session->PageInstance<OtherPage>().get(), other.get());
  EXPECT_EQ(session->PageInstance<LaterPage>().get(), later.get());
}

TEST_F(SurfaceTest, TheFrameworksTextsUnderTheSessionClassesName) {
  EXPECT_EQ(session->ErrorDialogSubmit(""), "Send");
  EXPECT_EQ(session->NoJavascriptMessage(""), "Javascript must be enabled to access this page.");
  EXPECT_EQ(session->ErrorThankYou(""), "Merci") << "an override wins";
  // The key is the session class's name, a dot and the name of the text. It is defined for "nl"
  // alone, so "fr" below still gets the built-in wording.
  DefineLocalizedText("nl", "Session.ErrorDialogCancel", "Niet verzenden");
  EXPECT_EQ(session->ErrorDialogCancel("nl"), "Niet verzenden");
  EXPECT_EQ(session->ErrorDialogCancel("fr"), "Do Not Send");
  // The answer to a reported script error is built from the session's texts, so the override has
  // to appear in it too.
  EXPECT_NE(browser.ReportScriptError("x", "y").find("Merci"), std::string::npos);
}

TEST_F(SurfaceTest, PagesThatLeaveTheScreenForGoodAreHidden) {
  auto other = session->PageInstance<OtherPage>();
  other->Close();  // never shown: it does not leave the screen
  EXPECT_TRUE(Heard().empty());
  page->Close();
  EXPECT_EQ(Heard(), (std::vector<std::string>{"hidden AccountsPage"}));
  EXPECT_FALSE(session->CurrentPage());

  // The page on the screen when its session ends, then the application hears of it.
  Heard().clear();
  // A second browser on the same application opens a session of its own, which makes two.
  TestBrowser second(app);
  ASSERT_TRUE(second.Open());
  SessionOf(second)->PageInstance<OtherPage>()->Show();
  // Drops whatever was noted while OtherPage took the place of AccountsPage, so the comparison
  // covers Quit() alone.
  Heard().clear();
  SessionOf(second)->Quit();
  // The page hears first and the application second. The one session left is the fixture's.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"hidden OtherPage", "session ended, 1 left, page none"}));
}

TEST_F(SurfaceTest, TheApplicationHearsOfEverySessionThatEnds) {
  TestBrowser second(app);
  ASSERT_TRUE(second.Open());
  Heard().clear();
  app.Timeout = 60;
  // Passes a time 61 seconds ahead instead of waiting, which is one second beyond the timeout of
  // 60 and so expires both sessions.
  app.ExpireSessions(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  // The sessions end one after the other, each hiding its page first, so the count falls from 1 to
  // 0.
  EXPECT_EQ(Heard(), (std::vector<std::string>{"hidden AccountsPage", "session ended, 1 left, page none",
                                               "hidden AccountsPage", "session ended, 0 left, page none"}));
}

TEST_F(SurfaceTest, TheApplicationsTimersStopWhenItQuits) {
  // Not added to any page or session, so it can be stopped only by the application quitting.
  auto timer = New<Timer>();
  timer->SetPeriod(1);
  int ticks = 0;
  timer->SetActionHandler([&](Timer&) { ++ticks; });
  Heard().clear();
  app.Quit();
  EXPECT_EQ(timer->Mode(), Timer::kModeOff);
  // Gives a timer that was still running time to fire. The mode alone would not show that no tick
  // was left waiting.
  EventLoop::Main().RunFor(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(Heard(), (std::vector<std::string>{"hidden AccountsPage", "session ended, 0 left, page none"}));
}

}  // namespace
}  // namespace kzq::test
