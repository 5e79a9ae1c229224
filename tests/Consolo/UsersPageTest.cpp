// The users page and its two dialogs over a real database.rsd: the list
// (deleted and NULL rows left out, the check mark, the row tags), the
// buttons' states, adding with a duplicate login, changing with and
// without a password, changes that fail, deleting, the dialogs' own
// behaviour, the message to a selected account, and the waiting messages
// that every administration page pops up when it is shown.
#include "AdministrationTestSupport.h"

#include <functional>

#include "Consolo/Messaging/MessageDialogs.h"

namespace kzq::consolo::test {
namespace {

// The helpers read the table through the application's own connection, so a test can compare what
// the page shows with what is really stored.
class UsersPageTest : public AdministrationTest {
 protected:
  // The accounts as the table holds them: login -> RowID.
  std::string RowIDOf(const std::string& login) {
    // Deleted is not part of the condition, so an account marked deleted is still found. A login
    // without a row gives empty text.
    Ref<RecordSet> rs = app->db->SQLSelect(String("SELECT RowID AS id FROM Users WHERE Login = '" + login + "'"));
    return rs && !rs->IsEOF() ? rs->Field("id")->StringValue().ToUTF8() : "";
  }
  // Keeps three outcomes apart: "<no row>" when the login does not exist, "NULL" for a column
  // without a value, and otherwise the column's text. Tests rely on the first to show that a
  // refused insert or rename left nothing behind.
  std::string Value(const std::string& login, const char* column) {
    Ref<RecordSet> rs =
        app->db->SQLSelect(String(std::string("SELECT ") + column + " AS v FROM Users WHERE Login = '" + login + "'"));
    if (!rs || rs->IsEOF()) return "<no row>";
    return rs->Field("v")->IsNull() ? "NULL" : rs->Field("v")->StringValue().ToUTF8();
  }
  // Looks the login up in the first column as it is shown now, comparing exactly. The result is -1
  // when it is not listed, and Choose takes -1 as "no selection", so passing a missing login on to
  // Choose selects nothing. Rows move when the list is refilled, so the index is asked for anew
  // each time.
  int RowOf(const Ref<class UsersPage>& page, const std::string& login) {
    std::vector<std::string> logins = Cells(*page->List, 0);
    auto it = std::find(logins.begin(), logins.end(), login);
    return it == logins.end() ? -1 : static_cast<int>(it - logins.begin());
  }
  // Returns void because ASSERT_FALSE leaves the function with a plain return. A failure here ends
  // only this helper, and the calling test goes on.
  void Exec(const std::string& sql) {
    app->db->SQLExecute(String(sql));
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
};

TEST_F(UsersPageTest, TheLayout) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  EXPECT_EQ(page->Name(), "UsersPage");
  EXPECT_EQ(page->Title(), "Users");
  EXPECT_EQ(page->DesignWidth(), 800);
  EXPECT_EQ(page->DesignHeight(), 574);
  EXPECT_EQ(page->MinWidth(), 600);
  EXPECT_EQ(page->MinHeight(), 400);
  const Anchor leftBottom = Anchor::Left | Anchor::Bottom, leftTop = Anchor::Left | Anchor::Top;
  // The numbers fit together: the list ends at 48 + 472 = 520, the lower buttons start 12 below it
  // at 532 and end at 554, which leaves 20 to the design height of 574. The list is anchored on
  // all sides and the lower buttons to the bottom, so both must keep these distances when the page
  // grows.
  ExpectLayout(*page, {{"List", 20, 48, 760, 472, 1, Anchor::All},
                       {"BackButton", 20, 14, 100, 22, 2, leftTop},
                       {"AddButton", 20, 532, 100, 22, 3, leftBottom},
                       {"EditButton", 132, 532, 110, 22, 4, leftBottom},
                       {"DeleteButton", 254, 532, 110, 22, 5, leftBottom},
                       {"AddUserDialog1", 120, 120, 300, 226, 6, Anchor::None},
                       {"EditUserDialog1", 140, 140, 300, 226, 7, Anchor::None},
                       {"MessageButton", 376, 532, 141, 22, 8, leftBottom},
                       {"UpdateButton1", 132, 14, 100, 22, 9, leftTop}});
  const std::pair<const char*, const char*> captions[] = {{"BackButton", "Back"},       {"AddButton", "Add User"},
                                                          {"EditButton", "Edit User"}, {"DeleteButton", "Delete User"},
                                                          {"MessageButton", "Send Message"}, {"UpdateButton1", "Update"}};
  for (const auto& [name, caption] : captions) {
    // The cast yields nothing for a missing control or one of another type, so the assertion has
    // to come before the button is used.
    auto button = Cast<WebButton>(page->ControlWithName(name));
    ASSERT_TRUE(button) << name;
    EXPECT_EQ(button->Caption(), caption) << name;
    EXPECT_FALSE(button->AutoDisable()) << name;
  }
  EXPECT_EQ(page->List->ColumnCount(), 2);
  EXPECT_EQ(page->List->Heading(0), "Login");
  EXPECT_EQ(page->List->Heading(1), "Admin");
  EXPECT_EQ(page->List->ColumnWidths(), "*");
  EXPECT_EQ(page->List->MinimumRowHeight(), 22);
  EXPECT_FALSE(page->List->Multiline());
  EXPECT_EQ(page->List->AlternateRowColor(), Color(0xEDF3FEu));

  // The page sets its dialogs' titles and types over the classes' own.
  EXPECT_EQ(page->AddUserDialog1->Title(), "Add User");
  EXPECT_EQ(page->AddUserDialog1->DialogType(), WebDialog::TypeModal);
  EXPECT_EQ(page->EditUserDialog1->Title(), "Edit User");
  EXPECT_EQ(page->EditUserDialog1->DialogType(), WebDialog::TypeSheet);
  // Both dialogs are handled through their common base, since they share controls and positions.
  // Only what differs, the title, the type and the caption of AddButton, is checked outside the
  // loop.
  for (Ref<UserDialog> dialog : {Ref<UserDialog>(page->AddUserDialog1), Ref<UserDialog>(page->EditUserDialog1)}) {
    EXPECT_TRUE(dialog->Resizable());
    EXPECT_FALSE(dialog->IsShown());
    EXPECT_FALSE(dialog->ok);
    ExpectLayout(*dialog, {{"Label1", 20, 14, 100, 22, 1, leftTop},
                           {"Login", 20, 48, 260, 22, 2, leftTop},
                           {"Label2", 20, 82, 100, 22, 3, leftTop},
                           {"Passwort", 20, 116, 260, 22, 4, leftTop},
                           {"CheckAdmin", 20, 150, 100, 22, 5, leftTop},
                           {"AddButton", 180, 184, 100, 22, 6, leftTop},
                           {"CancelButton", 68, 184, 100, 22, 7, leftTop}});
    EXPECT_EQ(dialog->Label1->Text(), "Login:");
    EXPECT_EQ(dialog->Label2->Text(), "Password:");
    EXPECT_TRUE(dialog->Passwort->Password());
    EXPECT_FALSE(dialog->Login->Password());
    EXPECT_EQ(dialog->CheckAdmin->Caption(), "Admin");
    // Nothing has been typed yet, and the button is enabled only while Login holds text.
    EXPECT_FALSE(dialog->AddButton->Enabled());
    EXPECT_EQ(dialog->CancelButton->Caption(), "Cancel");
  }
  EXPECT_EQ(page->AddUserDialog1->AddButton->Caption(), "Add");
  EXPECT_EQ(page->EditUserDialog1->AddButton->Caption(), "Change");
  // The classes themselves.
  EXPECT_EQ(New<AddUserDialog>()->DialogType(), WebDialog::TypeModal);
  // Fresh instances are used here because those on the page already carry the page's own settings,
  // which would hide a wrong default in the class.
  EXPECT_EQ(New<EditUserDialog>()->DialogType(), WebDialog::TypeSheet);
  EXPECT_EQ(New<EditUserDialog>()->Title(), "Edit User");

  // One instance per session, under its class's name.
  Ref<class UsersPage> again;
  // The accessor gives the instance of the current session, so it has to run inside that browser's
  // session to find the same page.
  InSession(browser, [&] { again = UsersPage(); });
  EXPECT_EQ(again.get(), page.get());
  EXPECT_TRUE(page->_ImplicitInstance);
}

TEST_F(UsersPageTest, TheListLeavesOutDeletedAndNullRowsAndTagsRowsWithTheirRowID) {
  Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Guest'");
  // In SQL, NULL <> 1 is NULL and not true, so a condition of Deleted<>1 drops this row just as it
  // drops Guest's.
  Exec("UPDATE Users SET Deleted = NULL WHERE Login = 'Peter'");
  Exec("UPDATE Users SET Admin = 1 WHERE Login = 'Bob'");
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  // Guest and Peter are missing, and the others keep the order of the table. The second column
  // holds the check mark for an administrator and is empty otherwise.
  EXPECT_EQ(Rows(*page->List), (std::vector<std::vector<std::string>>{
                                   {"Admin", "\xE2\x9C\x94"}, {"Joe", ""}, {"Bob", "\xE2\x9C\x94"}}));
  // The tag ties a row to its account whatever its position in the list, and it is kept as text,
  // not as a number. With two accounts left out, the row position and the RowID cannot be taken
  // for each other.
  for (int r = 0; r < page->List->RowCount(); ++r) {
    Variant tag = page->List->RowTag(r);
    EXPECT_EQ(tag.Type(), VarType::kString);
    EXPECT_EQ(tag.StringValue().ToUTF8(), RowIDOf(page->List->Cell(r, 0).ToUTF8()));
  }
  EXPECT_EQ(page->List->ListIndex(), -1);
  // A fresh build of the element carries the same rows.
  ASSERT_TRUE(browser.Reconnect());
  // Lets the rebuilt elements reach the browser before they are looked up.
  browser.Pump();
  ASSERT_NE(browser.Find("List"), nullptr);
  EXPECT_EQ(browser.Find("List")->props["rows"].size(), 3u);

  // Every account marked deleted: an empty list. (The page lists itself: with
  // its own account deleted the administrator can no longer press Update.)
  Exec("UPDATE Users SET Deleted = 1");
  InSession(browser, [&] { page->update(); });
  EXPECT_EQ(page->List->RowCount(), 0);
  // With no rows there can be no selection, so the three buttons that act on a selected account
  // must be off.
  for (const char* name : {"EditButton", "DeleteButton", "MessageButton"}) EXPECT_FALSE(browser.IsEnabled(name)) << name;
}

TEST_F(UsersPageTest, ManyAccountsAreListedInTurnsAsTheTableGivesThem) {
  // 16,000 accounts: every seventh an administrator, every eleventh marked
  // deleted and some with Deleted NULL.
  Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16000) "
       "INSERT INTO Users (HashSeed, Login, Admin, Deleted, PasswordHash) SELECT 'S', 'user' || i, i % 7 = 0, "
       "CASE i % 11 WHEN 0 THEN 1 WHEN 5 THEN NULL ELSE 0 END, 'H' FROM n");
  TestBrowser& browser = LoggedIn();
  // What the one query of the page's statement gives, in its order.
  std::vector<std::vector<std::string>> expected;
  std::vector<std::string> rowIDs;
  // The statement has no ORDER BY, so the order is whatever the database gives. The test runs the
  // same text as the page in order to compare row by row.
  Ref<RecordSet> rs = app->db->SQLSelect("select RowID, Login, Admin from Users WHERE Deleted<>1");
  for (; rs && !rs->IsEOF(); rs->MoveNext()) {
    expected.push_back({rs->Field("Login")->StringValue().ToUTF8(),
                        rs->Field("Admin")->BooleanValue() ? "\xE2\x9C\x94" : ""});
    rowIDs.push_back(rs->Field("RowID")->StringValue().ToUTF8());
  }
  // Of the 16,000 new accounts 1,454 are marked deleted (multiples of 11) and 1,455 have NULL
  // (remainder 5), which leaves 13,091 besides the accounts that were there before. The bound
  // makes sure that the list is long enough to need several turns.
  ASSERT_GT(expected.size(), 12000u);
  // Runs the event loop until the page reports the end of its filling, at most 60 seconds, then
  // passes the result on to the browser. The assertion inside leaves only the lambda, so after a
  // timeout the comparisons that follow still run.
  auto filled = [&](const Ref<class UsersPage>& page) {
    EventLoop::Main().RunUntil([&] { return !page->Filling(); }, std::chrono::seconds(60));
    ASSERT_FALSE(page->Filling());
    browser.Pump();
  };

  // The handler fills a slice; the rest comes on later turns, and what
  // waits on the loop meanwhile runs before the list is full.
  auto page = Show(browser, &UsersPage);
  // If everything were added within the handler, Filling would already be false here and the rest
  // of this test would prove nothing.
  ASSERT_TRUE(page->Filling());
  EXPECT_LT(page->List->RowCount(), static_cast<int32_t>(expected.size()));
  bool served = false, servedWhileFilling = false;
  // The posted function stands for other work waiting on the same loop. It notes whether the page
  // was still filling at the moment it ran, because by the time the test looks the state may have
  // changed.
  EventLoop::Main().Post([&] {
    served = true;
    servedWhileFilling = page->Filling();
  });
  EventLoop::Main().RunUntil([&] { return served; }, std::chrono::seconds(60));
  EXPECT_TRUE(servedWhileFilling);
  // A row chosen meanwhile stays chosen.
  Choose(browser, page->List, 2);
  filled(page);
  EXPECT_EQ(Rows(*page->List), expected);
  std::vector<std::string> tags;
  for (int32_t r = 0; r < page->List->RowCount(); ++r) {
    EXPECT_EQ(page->List->RowTag(r).Type(), VarType::kString);
    tags.push_back(page->List->RowTag(r).StringValue().ToUTF8());
  }
  // Comparing the complete tag list in order shows that no slice was tagged with the RowIDs of
  // other rows.
  EXPECT_EQ(tags, rowIDs);
  EXPECT_EQ(page->List->ListIndex(), 2);
  EXPECT_TRUE(browser.IsEnabled("DeleteButton"));

  // A refill while the list fills starts it anew: every account once, none selected.
  ASSERT_TRUE(browser.Click("UpdateButton1"));
  ASSERT_TRUE(page->Filling());
  ASSERT_TRUE(browser.Click("UpdateButton1"));
  filled(page);
  EXPECT_EQ(Rows(*page->List), expected);
  EXPECT_EQ(page->List->ListIndex(), -1);

  // Leaving the page ends the filling.
  ASSERT_TRUE(browser.Click("UpdateButton1"));
  ASSERT_TRUE(browser.Click("BackButton"));
  // Counted after the page was left and before the queued turns run. A slice still waiting on the
  // loop would raise the number, so an equal count afterwards shows that the filling has really
  // stopped.
  const int32_t left = page->List->RowCount();
  EXPECT_FALSE(page->Filling());
  RunQueuedTurns();
  EXPECT_EQ(page->List->RowCount(), left);
}

TEST_F(UsersPageTest, TheButtonsFollowTheSelection) {
  TestBrowser& browser = LoggedIn("aDmIn");  // the same login in another letter case
  auto page = Show(browser, &UsersPage);
  // The order is Edit, Message, Delete. For one's own account only the last differs.
  auto states = [&] {
    return std::vector<bool>{browser.IsEnabled("EditButton"), browser.IsEnabled("MessageButton"),
                             browser.IsEnabled("DeleteButton")};
  };
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  // The session was opened as "aDmIn" while the table holds "Admin", so the page has to ignore
  // letter case to recognise the row as one's own.
  Choose(browser, page->List, RowOf(page, "Admin"));
  EXPECT_EQ(states(), (std::vector<bool>{true, true, false})) << "one's own account";
  Choose(browser, page->List, RowOf(page, "Joe"));
  EXPECT_EQ(states(), (std::vector<bool>{true, true, true}));
  Choose(browser, page->List, -1);
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  // A refill leaves no row selected.
  Choose(browser, page->List, 1);
  ASSERT_TRUE(browser.Click("UpdateButton1"));
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
  // "Back" goes home; the page is shown again from there.
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "HomeStandIn");
}

TEST_F(UsersPageTest, AddingAnAccountAndAddingADuplicateLogin) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  ASSERT_TRUE(browser.Click("AddButton"));
  EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"AddUserDialog1"});
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", "Carol"));
  ASSERT_TRUE(browser.Type("AddUserDialog1.Passwort", "c secret"));
  ASSERT_TRUE(browser.SetChecked("AddUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(browser.Click("AddUserDialog1.AddButton"));
  EXPECT_TRUE(browser.OpenDialogNames().empty());
  EXPECT_TRUE(browser.MessageBoxes().empty());

  // The seed is made when the account is added and cannot be known beforehand. It is read back,
  // checked for its form of 32 upper-case hexadecimal digits, and then used to compute the hash
  // that must have been stored.
  const std::string seed = Value("Carol", "HashSeed");
  EXPECT_TRUE(std::regex_match(seed, std::regex("[0-9A-F]{32}"))) << seed;
  EXPECT_EQ(Value("Carol", "PasswordHash"), HashWithSeed("c secret", String(seed)).ToUTF8());
  EXPECT_EQ(Value("Carol", "Admin"), "1");
  EXPECT_EQ(Value("Carol", "Deleted"), "0");
  EXPECT_EQ(Value("Carol", "LoginSecret"), "NULL");
  // An assertion and not an expectation, because the next line uses the index to read a cell.
  ASSERT_GE(RowOf(page, "Carol"), 0);
  EXPECT_EQ(page->List->Cell(RowOf(page, "Carol"), 1), "\xE2\x9C\x94");
  // The dialog is emptied, which disables "Add" again.
  EXPECT_EQ(page->AddUserDialog1->Login->Text(), "");
  EXPECT_EQ(page->AddUserDialog1->Passwort->Text(), "");
  EXPECT_FALSE(page->AddUserDialog1->CheckAdmin->Value());
  EXPECT_FALSE(page->AddUserDialog1->AddButton->Enabled());

  // A login that exists (also one marked deleted) is refused by the
  // database; the list is refilled and the dialog emptied all the same.
  Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Joe'");
  // Carol is visible in the list, Joe is not, yet both logins are still taken: a deleted account
  // keeps its row, and the table's UNIQUE rule does not look at Deleted.
  for (const char* login : {"Carol", "Joe"}) {
    // MessageBoxes keeps the earlier boxes too. Its size before the action marks where the new
    // ones begin, and MessagesSince returns only those.
    size_t mark = browser.MessageBoxes().size();
    ASSERT_TRUE(browser.Click("AddButton"));
    ASSERT_TRUE(browser.Type("AddUserDialog1.Login", login));
    ASSERT_TRUE(browser.Type("AddUserDialog1.Passwort", "other"));
    ASSERT_TRUE(browser.Click("AddUserDialog1.AddButton"));
    std::vector<std::string> shown = MessagesSince(browser, mark);
    ASSERT_EQ(shown.size(), 1u) << login;
    EXPECT_EQ(shown[0], "Failed to add to the database.\nUNIQUE constraint failed: Users.Login") << login;
    EXPECT_EQ(page->AddUserDialog1->Login->Text(), "") << login;
  }
  EXPECT_EQ(Count("Users WHERE Login = 'Carol'"), 1);
  // The refused insert must not bring the deleted account back into the list.
  EXPECT_EQ(RowOf(page, "Joe"), -1);
  // Compared exactly: another letter case is another login.
  ASSERT_TRUE(browser.Click("AddButton"));
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", "carol"));
  ASSERT_TRUE(browser.Click("AddUserDialog1.AddButton"));
  EXPECT_GE(RowOf(page, "carol"), 0);
  EXPECT_EQ(Value("carol", "PasswordHash"), HashWithSeed("", String(Value("carol", "HashSeed"))).ToUTF8());
}

TEST_F(UsersPageTest, TheDialogsCollectInputOnly) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  auto add = page->AddUserDialog1;
  ASSERT_TRUE(browser.Click("AddButton"));
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", " "));
  EXPECT_TRUE(browser.IsEnabled("AddUserDialog1.AddButton")) << "a single blank is a login";
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", ""));
  EXPECT_FALSE(browser.IsEnabled("AddUserDialog1.AddButton"));
  // Cancel keeps what was typed; nothing is stored.
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", "Dave"));
  ASSERT_TRUE(browser.Type("AddUserDialog1.Passwort", "d"));
  ASSERT_TRUE(browser.SetChecked("AddUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(browser.Click("AddUserDialog1.CancelButton"));
  EXPECT_TRUE(browser.OpenDialogNames().empty());
  // The page stores an account only for a confirmed dialog, and ok is what tells Cancel from "Add"
  // after both have closed it.
  EXPECT_FALSE(add->ok);
  EXPECT_EQ(Count("Users WHERE Login = 'Dave'"), 0);
  // The same dialog instance is shown again, so the input left by Cancel is still in it. After a
  // confirmed "Add" the page would have emptied it.
  ASSERT_TRUE(browser.Click("AddButton"));
  EXPECT_EQ(browser.Text("AddUserDialog1.Login"), "Dave");
  EXPECT_EQ(add->Passwort->Text(), "d");
  EXPECT_TRUE(add->CheckAdmin->Value());
  // "Add" with an empty password is confirmed all the same.
  ASSERT_TRUE(browser.Type("AddUserDialog1.Passwort", ""));
  ASSERT_TRUE(browser.Click("AddUserDialog1.AddButton"));
  EXPECT_TRUE(add->ok);
  EXPECT_EQ(Count("Users WHERE Login = 'Dave'"), 1);

  // The edit dialog's "Change" follows a login set from code.
  auto edit = page->EditUserDialog1;
  // The page fills this dialog from the selected account without any typing, so the button has to
  // react to changes made by code as well.
  InSession(browser, [&] { edit->Login->SetText("Someone"); });
  EXPECT_TRUE(edit->AddButton->Enabled());
  InSession(browser, [&] { edit->Login->SetText(""); });
  EXPECT_FALSE(edit->AddButton->Enabled());
}

TEST_F(UsersPageTest, ChangingAnAccountWithAndWithoutAPassword) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  // Remembered before any change, to show later which of the two a change touches.
  const std::string seed = Value("Joe", "HashSeed"), hash = Value("Joe", "PasswordHash");
  Choose(browser, page->List, RowOf(page, "Joe"));
  ASSERT_TRUE(browser.Click("EditButton"));
  EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"EditUserDialog1"});
  EXPECT_EQ(browser.Text("EditUserDialog1.Login"), "Joe");
  // The stored password is not shown. An empty field stands for "leave it as it is", as the first
  // change below relies on.
  EXPECT_EQ(page->EditUserDialog1->Passwort->Text(), "");
  EXPECT_FALSE(page->EditUserDialog1->CheckAdmin->Value());
  EXPECT_TRUE(browser.IsEnabled("EditUserDialog1.AddButton"));

  // Login and flag only: the password stays.
  ASSERT_TRUE(browser.Type("EditUserDialog1.Login", "Joseph"));
  ASSERT_TRUE(browser.SetChecked("EditUserDialog1.CheckAdmin", true));
  ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
  EXPECT_TRUE(browser.MessageBoxes().empty());
  // Looked up under the new login, so these lines also prove that the row was renamed and not
  // replaced: a new account would have a new seed.
  EXPECT_EQ(Value("Joseph", "HashSeed"), seed);
  EXPECT_EQ(Value("Joseph", "PasswordHash"), hash);
  EXPECT_EQ(Value("Joseph", "Admin"), "1");
  EXPECT_EQ(RowOf(page, "Joe"), -1);
  EXPECT_EQ(page->List->Cell(RowOf(page, "Joseph"), 1), "\xE2\x9C\x94");
  // A successful change refills the list, which clears the selection. The row must therefore be
  // chosen again before the next edit.
  EXPECT_EQ(page->List->ListIndex(), -1);

  // A new password is hashed with the seed the account has.
  Choose(browser, page->List, RowOf(page, "Joseph"));
  ASSERT_TRUE(browser.Click("EditButton"));
  EXPECT_TRUE(page->EditUserDialog1->CheckAdmin->Value());
  ASSERT_TRUE(browser.Type("EditUserDialog1.Passwort", "new secret"));
  ASSERT_TRUE(browser.SetChecked("EditUserDialog1.CheckAdmin", false));
  ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
  // Keeping the seed is what makes the new hash predictable, and it must differ from the old one
  // only through the password.
  EXPECT_EQ(Value("Joseph", "HashSeed"), seed);
  EXPECT_EQ(Value("Joseph", "PasswordHash"), HashWithSeed("new secret", String(seed)).ToUTF8());
  EXPECT_EQ(Value("Joseph", "Admin"), "0");

  // Cancel changes nothing and keeps the selection.
  Choose(browser, page->List, RowOf(page, "Bob"));
  ASSERT_TRUE(browser.Click("EditButton"));
  ASSERT_TRUE(browser.Type("EditUserDialog1.Login", "Robert"));
  ASSERT_TRUE(browser.Click("EditUserDialog1.CancelButton"));
  // Asking for the login by the login looks circular but is a test for the row: had the rename
  // gone through, the answer would be "<no row>".
  EXPECT_EQ(Value("Bob", "Login"), "Bob");
  EXPECT_EQ(page->List->ListIndex(), RowOf(page, "Bob"));
}

TEST_F(UsersPageTest, AChangeGoesToTheAccountTheDialogWasFilledFrom) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  Choose(browser, page->List, RowOf(page, "Joe"));
  ASSERT_TRUE(browser.Click("EditButton"));
  // The sheet is open while another row is chosen (a second browser window
  // of the session, or a row chosen as the sheet slid in).
  Choose(browser, page->List, RowOf(page, "Bob"));
  ASSERT_TRUE(browser.Type("EditUserDialog1.Passwort", "for joe"));
  ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
  EXPECT_EQ(Value("Joe", "PasswordHash"), HashWithSeed("for joe", String(Value("Joe", "HashSeed"))).ToUTF8());
  // Each account has its own seed, so the check computes the hash Bob would have if the password
  // had gone to him.
  EXPECT_NE(Value("Bob", "PasswordHash"), HashWithSeed("for joe", String(Value("Bob", "HashSeed"))).ToUTF8());
  EXPECT_EQ(Value("Bob", "Login"), "Bob");
}

TEST_F(UsersPageTest, AChangeThatFailsIsShownAndTheListRefilled) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  // Goes the whole way through the page: select, open, overwrite login and password, confirm. An
  // empty password changes only login and flag. The account must be listed, or there is no row to
  // edit.
  auto change = [&](const std::string& from, const std::string& to, const std::string& password) {
    Choose(browser, page->List, RowOf(page, from));
    ASSERT_TRUE(browser.Click("EditButton"));
    ASSERT_TRUE(browser.Type("EditUserDialog1.Login", to));
    ASSERT_TRUE(browser.Type("EditUserDialog1.Passwort", password));
    ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
  };

  // A login another account holds, with and without a new password.
  for (const char* password : {"", "pw"}) {
    size_t mark = browser.MessageBoxes().size();
    change("Joe", "Bob", password);
    EXPECT_EQ(MessagesSince(browser, mark),
              std::vector<std::string>{"Failed to change the user.\nUNIQUE constraint failed: Users.Login"});
    EXPECT_GE(RowOf(page, "Joe"), 0);
    EXPECT_EQ(page->List->ListIndex(), -1) << "refilled";
  }

  // The account deleted by another session while the dialog was open.
  for (const char* password : {"", "pw"}) {
    Choose(browser, page->List, RowOf(page, "Peter"));
    ASSERT_TRUE(browser.Click("EditButton"));
    // The order matters: the dialog is filled while the account still exists, and only then is it
    // marked deleted behind the page's back. The list and the dialog are both out of date when
    // "Change" is pressed.
    Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Peter'");
    ASSERT_TRUE(browser.Type("EditUserDialog1.Login", "Pete"));
    ASSERT_TRUE(browser.Type("EditUserDialog1.Passwort", password));
    size_t mark = browser.MessageBoxes().size();
    ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"This user has been deleted in the meantime."});
    EXPECT_EQ(Value("Peter", "Deleted"), "1");
    // The row still exists, so an update by RowID alone would succeed and rename a deleted
    // account. The old login must remain.
    EXPECT_EQ(Value("Pete", "Login"), "<no row>");
    EXPECT_EQ(RowOf(page, "Peter"), -1) << "refilled";
    // Prepares the second pass. The list was refilled without Peter, so he has to be restored in
    // the table and then listed again before he can be chosen.
    Exec("UPDATE Users SET Deleted = 0 WHERE Login = 'Peter'");
    ASSERT_TRUE(browser.Click("UpdateButton1"));
  }

  // "Edit User" on a row deleted meanwhile shows no dialog.
  Choose(browser, page->List, RowOf(page, "Guest"));
  // Here the row is still listed but the account is already gone when "Edit User" is pressed, so
  // the page has to look in the table before it opens the dialog.
  Exec("UPDATE Users SET Deleted = 1 WHERE Login = 'Guest'");
  size_t mark = browser.MessageBoxes().size();
  ASSERT_TRUE(browser.Click("EditButton"));
  EXPECT_TRUE(browser.OpenDialogNames().empty());
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"This user has been deleted in the meantime."});
  EXPECT_EQ(RowOf(page, "Guest"), -1);

  // A statement the database refuses.
  Exec("CREATE TRIGGER NoChanges BEFORE UPDATE ON Users BEGIN SELECT RAISE(ABORT, 'changes refused'); END");
  mark = browser.MessageBoxes().size();
  change("Bob", "Bobby", "");
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Failed to change the user.\nchanges refused"});
  EXPECT_EQ(Value("Bob", "Login"), "Bob");
  // ... and a delete the database refuses is reported too.
  Choose(browser, page->List, RowOf(page, "Bob"));
  mark = browser.MessageBoxes().size();
  ASSERT_TRUE(browser.Click("DeleteButton"));
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Failed to delete the user.\nchanges refused"});
  EXPECT_EQ(Value("Bob", "Deleted"), "0");
  EXPECT_GE(RowOf(page, "Bob"), 0);
}

// Another connection to the file holds its write lock meanwhile (the
// database keeps a write-ahead log, where a reader blocks no commit), so
// that nothing can be written: each change is shown with the database's
// reason and nothing of it is kept.
TEST_F(UsersPageTest, AChangeThatCannotBeWrittenIsShownAndKeepsNothing) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  // With no waiting time a locked database is reported at once, and the test does not sit out a
  // timeout for each of the three changes.
  Cast<SQLiteDatabase>(app->db)->SetTimeout(0);
  Ref<SQLiteDatabase> reader = New<SQLiteDatabase>();
  reader->SetDatabaseFile(DatabaseFile());
  ASSERT_TRUE(reader->Connect());
  // BEGIN IMMEDIATE takes the write lock straight away, without a change of its own. A plain BEGIN
  // would take it only at the first write and would block nothing here.
  reader->SQLExecute("BEGIN IMMEDIATE");
  ASSERT_FALSE(reader->Error());

  size_t mark = browser.MessageBoxes().size();
  ASSERT_TRUE(browser.Click("AddButton"));
  ASSERT_TRUE(browser.Type("AddUserDialog1.Login", "Carol"));
  ASSERT_TRUE(browser.Click("AddUserDialog1.AddButton"));
  EXPECT_EQ(MessagesSince(browser, mark),
            std::vector<std::string>{"Failed to add to the database.\ndatabase is locked"});
  EXPECT_EQ(RowOf(page, "Carol"), -1);
  EXPECT_EQ(page->AddUserDialog1->Login->Text(), "");

  // Reading still works under the lock: the list is filled and the dialog gets its account. Only
  // the write after "Change" fails.
  Choose(browser, page->List, RowOf(page, "Joe"));
  ASSERT_TRUE(browser.Click("EditButton"));
  ASSERT_TRUE(browser.Type("EditUserDialog1.Login", "Joseph"));
  mark = browser.MessageBoxes().size();
  ASSERT_TRUE(browser.Click("EditUserDialog1.AddButton"));
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Failed to change the user.\ndatabase is locked"});

  Choose(browser, page->List, RowOf(page, "Bob"));
  mark = browser.MessageBoxes().size();
  ASSERT_TRUE(browser.Click("DeleteButton"));
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Failed to delete the user.\ndatabase is locked"});

  // Ends the other transaction and frees the lock. The table is inspected afterwards to show that
  // none of the three refused changes was kept or written late.
  reader->SQLExecute("ROLLBACK");
  EXPECT_EQ(Value("Carol", "Login"), "<no row>");
  EXPECT_EQ(Value("Joseph", "Login"), "<no row>");
  EXPECT_EQ(Value("Bob", "Deleted"), "0");
  EXPECT_GE(RowOf(page, "Joe"), 0);
}

TEST_F(UsersPageTest, DeletingMarksTheAccountAndRefusesOnesOwn) {
  TestBrowser& browser = LoggedIn();
  auto page = Show(browser, &UsersPage);
  Choose(browser, page->List, RowOf(page, "Bob"));
  ASSERT_TRUE(browser.Click("DeleteButton"));
  EXPECT_TRUE(browser.MessageBoxes().empty());
  // The row stays in the table and is only marked, which is why its login remains taken.
  EXPECT_EQ(Value("Bob", "Deleted"), "1");
  EXPECT_EQ(RowOf(page, "Bob"), -1);
  EXPECT_EQ(page->List->ListIndex(), -1);
  for (const char* name : {"EditButton", "DeleteButton", "MessageButton"}) EXPECT_FALSE(browser.IsEnabled(name)) << name;

  // One's own account, whatever the letter case: the button stays disabled,
  // and the handler refuses it as well.
  Choose(browser, page->List, RowOf(page, "Admin"));
  EXPECT_FALSE(browser.IsEnabled("DeleteButton"));
  // The handler is called directly, since a disabled button cannot be clicked. It must not depend
  // on the button state alone to protect one's own account.
  InSession(browser, [&] { page->DeleteButton_Action(*page->DeleteButton); });
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Please don't delete your own account."});
  EXPECT_EQ(Value("Admin", "Deleted"), "0");
  // Without a selection the handlers do nothing.
  Choose(browser, page->List, -1);
  InSession(browser, [&] {
    page->DeleteButton_Action(*page->DeleteButton);
    page->EditButton_Action(*page->EditButton);
    page->MessageButton_Action(*page->MessageButton);
  });
  // Still the one box from the refused delete above, so none of the three handlers reported
  // anything.
  EXPECT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_TRUE(browser.OpenDialogNames().empty());
}

TEST_F(UsersPageTest, SendMessageWritesFromTheUserToTheSelectedAccount) {
  TestBrowser& browser = LoggedIn();
  // Set before the page is shown, so that the page already has this size when the dialog's
  // position is worked out.
  browser.Resize(1001, 701);  // odd sizes: the half pixel is dropped
  auto page = Show(browser, &UsersPage);
  ASSERT_EQ(page->Width(), 1001);
  ASSERT_EQ(page->Height(), 701);
  Choose(browser, page->List, RowOf(page, "Joe"));
  ASSERT_TRUE(browser.Click("MessageButton"));
  ASSERT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"MessageToDialog"});
  const TestBrowser::Element* shown = browser.Find("MessageToDialog");
  ASSERT_TRUE(shown);
  // The dialog is centred on the page: 701 / 2 = 350.5 becomes 350 and 1001 / 2 = 500.5 becomes
  // 500.
  EXPECT_EQ(shown->props["vcenter"], 350);
  EXPECT_EQ(shown->props["hcenter"], 500);
  Ref<MessageToDialog> dialog = Cast<MessageToDialog>(page->ControlWithName("MessageToDialog"));
  ASSERT_TRUE(dialog);
  // The sender is the account of the session and the receiver the selected row.
  EXPECT_EQ(dialog->FromLogin, "Admin");
  EXPECT_EQ(dialog->ToLogin, "Joe");
  EXPECT_FALSE(dialog->parentMessage);

  // Sent: one unread row from Admin to Joe.
  ASSERT_TRUE(browser.Type("#" + dialog->TextArea1->ID(), "Please call me."));
  ASSERT_TRUE(browser.Click("#" + dialog->SendButton->ID()));
  // The columns are joined into one text per row, so a single comparison checks the values and
  // also that exactly one message was stored.
  EXPECT_EQ(Column("SELECT FromLogin || '>' || ToLogin || ':' || Message || ':' || MessageRead AS v FROM Messages", "v"),
            std::vector<std::string>{"Admin>Joe:Please call me.:0"});
  EXPECT_TRUE(browser.OpenDialogNames().empty());
}

TEST_F(UsersPageTest, EachAdministrationPagePopsUpWaitingMessagesWhenShown) {
  struct Case {
    const char* page;
    // A function and not a finished page, because the accessor gives an instance per session and
    // so may run only inside the session opened for this case.
    std::function<Ref<WebPage>()> accessor;
  };
  const Case cases[] = {
      {"UsersPage", [] { return Ref<WebPage>(UsersPage()); }},
      {"SQLPage", [] { return Ref<WebPage>(SQLPage()); }},
      {"FileBrowserPage", [] { return Ref<WebPage>(FileBrowserPage()); }},
  };
  for (const Case& c : cases) {
    // Each pass starts with exactly one unread message. Otherwise those of earlier passes could
    // open further dialogs and upset the counts below.
    Exec("DELETE FROM Messages");
    Exec("INSERT INTO Messages (Message, FromLogin, ToLogin, MessageRead) VALUES ('waiting for you', 'Joe', 'Admin', 0)");
    TestBrowser& browser = LoggedIn();
    // Logging in alone shows no message, so the dialog found after Show can only come from the
    // page under test.
    EXPECT_TRUE(browser.OpenDialogNames().empty()) << c.page;
    InSession(browser, [&] { c.accessor()->Show(); });
    EXPECT_EQ(browser.CurrentPageName(), c.page);
    EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"MessageFromUserDialog"}) << c.page;
    Ref<class Session> session = SessionOf(browser);
    // Must hold before element 0 is read in the next lines.
    ASSERT_EQ(MessageFromUserDialogs(*session).size(), 1u) << c.page;
    EXPECT_EQ(MessageFromUserDialogs(*session)[0]->Message->Text(), "waiting for you") << c.page;
    EXPECT_EQ(MessageFromUserDialogs(*session)[0]->From->Text(), "Message from Joe") << c.page;
  }
}

}  // namespace
}  // namespace kzq::consolo::test
