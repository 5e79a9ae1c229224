// The pages through the test browser: the desktop page (transfer, show,
// download, save, format and colour switches), the phone page (saving as
// JPEG) and the stored signatures page (list and picture), with the picture
// store in a temporary folder.
#include "InkvaleTestSupport.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::inkvale::test {
namespace {

// The tests play the browser's part, sending clicks, changed values and pad events, and then check
// the page objects, the scripts and message boxes received, and the stored rows. A picture goes
// from a data URL through the pad to the view, a download or a row, and from a row back to the
// view of the list page. The store is opened in SetUp, before a browser connects. Long listings
// advance only while the event loop runs, so their tests run it before comparing rows. Place is
// one line of an expected layout, with z counted from 1.
struct Place {
  const char* name;
  int32_t left, top, width, height, z;
};

// The count is compared first, so an extra control on the page fails even when each listed one
// matches. ZIndex counts from 0 and the tables from 1: Label3 with z 1 must report ZIndex 0.
void ExpectLayout(WebPage& page, const std::vector<Place>& places) {
  ASSERT_EQ(page.ControlCount(), static_cast<int32_t>(places.size()));
  for (const Place& p : places) {
    Ref<WebControl> c = page.ControlWithName(p.name);
    // Without this stop a missing control would be dereferenced in the next line. It leaves only
    // this helper, so the calling test goes on.
    ASSERT_TRUE(c) << p.name;
    EXPECT_EQ(c->Left(), p.left) << p.name;
    EXPECT_EQ(c->Top(), p.top) << p.name;
    EXPECT_EQ(c->Width(), p.width) << p.name;
    EXPECT_EQ(c->Height(), p.height) << p.name;
    EXPECT_EQ(c->ZIndex() + 1, p.z) << p.name;
    EXPECT_TRUE(c->Enabled() && c->Visible()) << p.name;
  }
}

class PagesTest : public InkvaleTest {
 protected:
  // The base SetUp must run first, because it creates the application that Start then opens.
  void SetUp() override {
    InkvaleTest::SetUp();
    Start();
  }
  // A browser on the desktop page.
  TestBrowser& Desktop() { return Browse(); }
  // The pad's "Changed" event with a picture, as its script sends it.
  void SendPicture(TestBrowser& browser, const Ref<SignatureControlKZQ>& pad, const std::string& type,
                   const String& bytes) {
    // The type written into the URL and the bytes are passed separately, so a caller has to give a
    // pair that fits together.
    browser.SendEvent(pad->ID(), "Changed", Json::array({DataURL(type, bytes)}));
  }
  // A value the browser changed, sent with an empty event, as the runtime does.
  void Change(TestBrowser& browser, const Ref<WebControl>& control, const char* key, const Json& value) {
    // With "event" null, the server only has a changed value to apply. For RadioGroup1, key
    // "selected" and value [0,0], the changes hold one entry with the group's id and the values
    // {"selected": [0,0]}.
    browser.SendRaw(Json{{"type", "event"},
                         {"token", browser.Token()},
                         {"changes", Json::array({Json{{"id", control->ID()}, {"values", Json{{key, value}}}}})},
                         {"event", nullptr}});
  }
};

// ---- the desktop page ------------------------------------------------------------

TEST_F(PagesTest, AFreshDesktopPage) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  EXPECT_EQ(browser.Title(), "Signature Test");
  EXPECT_EQ(page->DesignWidth(), 656);
  EXPECT_EQ(page->DesignHeight(), 506);
  EXPECT_EQ(page->MinWidth(), 600);
  EXPECT_EQ(page->MinHeight(), 400);
  // Label3 spans 80 to 270 by 92 to 114 and so lies inside the pad, which spans 20 to 320 by 48 to
  // 280. The two overlap, which makes their z order, 1 for the label and 2 for the pad, part of
  // what is tested.
  ExpectLayout(*page, {{"Label3", 80, 92, 190, 22, 1},
                       {"mySignature", 20, 48, 300, 232, 2},
                       {"Label1", 20, 14, 153, 22, 3},
                       {"Label2", 332, 14, 153, 22, 4},
                       {"ImageView1", 332, 48, 300, 232, 5},
                       {"SendButton", 20, 292, 100, 22, 6},
                       {"ClearButton", 132, 292, 100, 22, 7},
                       {"RadioGroup1", 20, 326, 100, 44, 8},
                       {"CheckBox1", 132, 326, 148, 22, 9},
                       {"DownloadButton", 332, 292, 146, 22, 10},
                       {"Info", 20, 394, 392, 22, 11},
                       {"SaveButton", 490, 292, 146, 22, 12},
                       {"ShowImagesButton", 490, 326, 146, 22, 13},
                       {"UseOtherColorsButton", 132, 360, 138, 22, 14},
                       {"CheckBox2", 20, 428, 250, 22, 15}});
  const std::pair<const char*, const char*> texts[] = {
      {"Label3", "Please sign on the line."}, {"Label1", "Enter Signature:"},
      {"Label2", "We saved this:"},           {"SendButton", "Send Image"},
      {"ClearButton", "Clear"},               {"CheckBox1", "Auto Send Image"},
      {"DownloadButton", "Download Image"},   {"Info", ""},
      {"SaveButton", "Save to DB"},           {"ShowImagesButton", "Show Save Images"},
      {"UseOtherColorsButton", "Use Other colors"}, {"CheckBox2", "Transparent Background"},
  };
  for (const auto& [name, text] : texts) EXPECT_EQ(browser.Text(name), text) << name;
  // CellCaption takes the row before the column, so the group is one column of two rows: PNG is
  // (0, 0) and JPEG is (1, 0).
  EXPECT_EQ(page->RadioGroup1->CellCaption(0, 0), "PNG");
  EXPECT_EQ(page->RadioGroup1->CellCaption(1, 0), "JPEG");
  EXPECT_EQ(page->RadioGroup1->SelectedTag().StringValue(), "JPEG");
  EXPECT_FALSE(page->CheckBox1->Value());
  EXPECT_FALSE(page->CheckBox2->Value());
  EXPECT_FALSE(page->ImageView1->Picture());
  EXPECT_TRUE(page->ImageView1->ProtectImage());
  EXPECT_FALSE(page->file);
  // The pad keeps a format of its own beside the radio group's selection. Both must start at JPEG,
  // or the first picture would arrive in another format than the page shows as chosen.
  EXPECT_EQ(page->mySignature->ImageFormat(), SignatureControlKZQ::ImageFormatType::JPEG);
  EXPECT_EQ(page->mySignature->LineColor(), Color(0xFF0080u));
}

TEST_F(PagesTest, DownloadAndSaveBeforeATransfer) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  ASSERT_TRUE(browser.Click("DownloadButton"));
  ASSERT_TRUE(browser.Click("SaveButton"));
  EXPECT_EQ(browser.MessageBoxes(), (std::vector<std::string>{"No signature yet.", "Please transfer image first."}));
  EXPECT_FALSE(page->file);
  // A refused download must not send the browser anywhere, and a refused save must not leave a
  // row.
  EXPECT_TRUE(browser.NavigatedTo().empty());
  EXPECT_TRUE(StoredPictures().empty());
}

TEST_F(PagesTest, SendShowsThePictureThatArrives) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  auto pad = page->mySignature;
  // The number of scripts before the click separates those the click causes from those sent when
  // the page was first shown.
  size_t before = browser.Scripts().size();
  ASSERT_TRUE(browser.Click("SendButton"));
  EXPECT_EQ(ScriptsFrom(browser, before),
            std::vector<std::string>{"XojoCustom.SignatureControlKZQ.SendImage(Xojo.get('" + pad->ID() + "').canvas);"});
  // SendImage only asks for the picture. It comes back later in an event of its own, which the
  // test has to send by hand.
  SendPicture(browser, pad, "image/jpeg", JPEGFile());
  ASSERT_TRUE(page->ImageView1->Picture());
  // The view shares the pad's picture object and makes no copy, so both give the same URL to the
  // browser.
  EXPECT_EQ(page->ImageView1->Picture().get(), pad->WebPicture().get());
  EXPECT_EQ(browser.Find("ImageView1")->props.value("src", ""), pad->WebPicture()->URL().ToUTF8());

  // Data that is no picture leaves the view as it was.
  auto shown = page->ImageView1->Picture();
  // The first event carries a data URL without content, the second no argument at all. Both must
  // be ignored without clearing the view.
  browser.SendEvent(pad->ID(), "Changed", Json::array({"data:,"}));
  browser.SendEvent(pad->ID(), "Changed", Json::array());
  EXPECT_EQ(page->ImageView1->Picture().get(), shown.get());

  // Clear wipes the drawing only: the view, Download and Save keep the picture.
  ASSERT_TRUE(browser.Click("ClearButton"));
  EXPECT_EQ(page->ImageView1->Picture().get(), shown.get());
  ASSERT_TRUE(browser.Click("SaveButton"));
  EXPECT_EQ(StoredPictures().size(), 1u);
}

TEST_F(PagesTest, TheDownloadIsNamedByTheFormatThatArrived) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  struct Case {
    const char* type;
    String bytes;
    const char* name;
  };
  // The name follows the picture that arrived, not the radio group: the group stays on JPEG
  // throughout, yet the PNG must download as "signature.png".
  const Case cases[] = {{"image/png", PNGFile(), "signature.png"}, {"image/jpeg", JPEGFile(), "signature.jpg"}};
  // Keeping the last file referenced here keeps it alive, so a new file cannot get the same
  // address and the pointer comparison below is reliable.
  Ref<WebFile> previous;
  for (const Case& c : cases) {
    SendPicture(browser, page->mySignature, c.type, c.bytes);
    ASSERT_TRUE(browser.Click("DownloadButton"));
    ASSERT_TRUE(page->file);
    EXPECT_NE(page->file.get(), previous.get()) << "each download makes a new file";
    EXPECT_EQ(page->file->Filename(), c.name);
    // The general type together with ForceDownload makes a browser save the file, where an image
    // type might be displayed in place of the page.
    EXPECT_EQ(page->file->MIMEType(), "application/octet-stream");
    EXPECT_TRUE(page->file->ForceDownload());
    EXPECT_EQ(browser.NavigatedTo(), page->file->URL().ToUTF8());
    unsigned status = 0;
    // The file is fetched from the address the browser was sent to, so serving it is tested as
    // well as making it.
    std::string body = browser.Request("GET", browser.NavigatedTo(), "", &status);
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(body, c.bytes.Bytes());
    previous = page->file;
  }
  EXPECT_TRUE(browser.MessageBoxes().empty());
}

TEST_F(PagesTest, SaveStoresTheBytesAsTheyArrived) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  const String png = PNGFile(), jpeg = JPEGFile();
  SendPicture(browser, page->mySignature, "image/png", png);
  ASSERT_TRUE(browser.Click("SaveButton"));
  // The second click stores the same picture again: saving does not look for duplicates, so one
  // PNG saved twice gives two rows with different IDs.
  ASSERT_TRUE(browser.Click("SaveButton"));
  SendPicture(browser, page->mySignature, "image/jpeg", jpeg);
  ASSERT_TRUE(browser.Click("SaveButton"));
  auto rows = StoredPictures();
  ASSERT_EQ(rows.size(), 3u);
  // The rows come in ID order, so 0 and 1 are the PNG and 2 is the JPEG. Equal bytes show that
  // saving does not encode the picture again.
  EXPECT_EQ(rows[0].second, png.Bytes());
  EXPECT_EQ(rows[1].second, png.Bytes());
  EXPECT_EQ(rows[2].second, jpeg.Bytes());
  EXPECT_NE(rows[0].first, rows[1].first);
  EXPECT_TRUE(browser.MessageBoxes().empty()) << "a save that works says nothing";
}

TEST_F(PagesTest, AFailedSaveIsReported) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  SendPicture(browser, page->mySignature, "image/png", PNGFile());
  // The table goes only after a picture has arrived, so the click gets past the "Please transfer
  // image first." check and fails at the insert.
  app->db->SQLExecute("DROP TABLE Pictures");
  ASSERT_TRUE(browser.Click("SaveButton"));
  ASSERT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_EQ(browser.MessageBoxes()[0].rfind("Failed to save to DB.\n", 0), 0u) << browser.MessageBoxes()[0];
  EXPECT_NE(browser.MessageBoxes()[0].find("Pictures"), std::string::npos) << browser.MessageBoxes()[0];
}

TEST_F(PagesTest, FormatAutoSendAndTransparencySwitches) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  const std::string get = "Xojo.get('" + page->mySignature->ID() + "')";
  struct Case {
    std::function<void()> act;
    std::vector<std::string> scripts;
  };
  // The cases share one page and run in order. JPEG is selected at the start, so the first case
  // picks PNG to make a real change. PNG sends '0' and JPEG '1', a ticked box 1 and an unticked
  // one 0. Only transparency sends a second script: the flag is set first, then ClearImage
  // repaints with it.
  const Case cases[] = {
      {[&] { Change(browser, page->RadioGroup1, "selected", Json::array({0, 0})); },
       {get + ".canvas.kzqImageFormat = '0';"}},
      {[&] { Change(browser, page->RadioGroup1, "selected", Json::array({1, 0})); },
       {get + ".canvas.kzqImageFormat = '1';"}},
      {[&] { browser.SetChecked("CheckBox1", true); }, {get + ".canvas.kzqAutoSendImage = 1;"}},
      {[&] { browser.SetChecked("CheckBox2", true); },
       {get + ".canvas.kzqTransparentBackground = 1;",
        "XojoCustom.SignatureControlKZQ.ClearImage(" + get + ".canvas);"}},
      {[&] { browser.SetChecked("CheckBox2", false); },
       {get + ".canvas.kzqTransparentBackground = 0;",
        "XojoCustom.SignatureControlKZQ.ClearImage(" + get + ".canvas);"}},
      {[&] { browser.SetChecked("CheckBox1", false); }, {get + ".canvas.kzqAutoSendImage = 0;"}},
  };
  for (const Case& c : cases) {
    size_t before = browser.Scripts().size();
    c.act();
    // The whole list is compared, so a script too many fails just as a missing one does.
    EXPECT_EQ(ScriptsFrom(browser, before), c.scripts);
  }
  // Choosing a format changes neither the view nor what arrived before.
  SendPicture(browser, page->mySignature, "image/png", PNGFile());
  auto shown = page->ImageView1->Picture();
  // The cases above left the group on JPEG, so this repeats the current choice, and the next line
  // is the real switch to PNG.
  Change(browser, page->RadioGroup1, "selected", Json::array({1, 0}));
  Change(browser, page->RadioGroup1, "selected", Json::array({0, 0}));
  EXPECT_EQ(page->mySignature->ImageFormat(), SignatureControlKZQ::ImageFormatType::PNG);
  EXPECT_EQ(page->ImageView1->Picture().get(), shown.get());
  // The picture received before the switches is still held by the pad; the format counts only for
  // pictures sent afterwards.
  EXPECT_FALSE(page->mySignature->PNGData().IsEmpty());
}

TEST_F(PagesTest, UseOtherColorsSendsTheSecondScheme) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  const std::string canvas = "Xojo.get('" + page->mySignature->ID() + "').canvas";
  // ClearImage has to come last: the lines before it only set properties on the canvas, and the
  // repaint puts them to use.
  const std::vector<std::string> expected = {
      canvas + ".kzqBackgroundColor = '#FFFF00';",
      canvas + ".kzqLineColor = '#FF0000';",
      canvas + ".kzqLineThickness = 5;",
      canvas + ".kzqShowHelperLine = 1;",
      canvas + ".kzqHelperLineColor = '#0000FF';",
      canvas + ".kzqHelperLineThickness = 2;",
      canvas + ".kzqBorderThickness = 2;",
      canvas + ".kzqBorderColor = '#0000FF';",
      "XojoCustom.SignatureControlKZQ.ClearImage(" + canvas + ");",
  };
  // The second press must send the same nine scripts: the button is no toggle, and values already
  // set are not left out.
  for (int press = 0; press < 2; ++press) {
    size_t before = browser.Scripts().size();
    ASSERT_TRUE(browser.Click("UseOtherColorsButton"));
    EXPECT_EQ(ScriptsFrom(browser, before), expected) << "press " << press + 1;
  }
}

TEST_F(PagesTest, DebugMessagesShowInTheInfoLine) {
  TestBrowser& browser = Desktop();
  auto page = SessionOf(browser)->MainPage();
  browser.SendEvent(page->mySignature->ID(), "DebugMessage", Json::array({"one"}));
  EXPECT_EQ(browser.Text("Info"), "one");
  browser.SendEvent(page->mySignature->ID(), "DebugMessage", Json::array({"two"}));
  // The new message replaces the old one and is shown as it came, while the phone page puts a
  // running number in front.
  EXPECT_EQ(browser.Text("Info"), "two");
}

// ---- the phone page --------------------------------------------------------------

TEST_F(PagesTest, APhonePage) {
  // The user agent alone decides the first page: this session starts on the phone page without a
  // click.
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto page = SessionOf(browser)->WebPagePhone();
  EXPECT_TRUE(page->IsCurrent());
  EXPECT_EQ(page->DesignWidth(), 320);
  EXPECT_EQ(page->DesignHeight(), 300);
  EXPECT_EQ(page->MinWidth(), 320);
  EXPECT_EQ(page->MinHeight(), 300);
  // The pad fills the design width between equal margins, 20 + 280 + 20 = 320, and Info ends at
  // the same right edge, 132 + 168 = 300.
  ExpectLayout(*page, {{"mySignature", 20, 14, 280, 153, 1},
                       {"ClearButton", 20, 179, 100, 22, 2},
                       {"Info", 132, 179, 168, 22, 3},
                       {"SaveButton", 20, 213, 112, 22, 4}});
  EXPECT_EQ(browser.Text("ClearButton"), "Clear");
  EXPECT_EQ(browser.Text("SaveButton"), "Save to DB");
  EXPECT_EQ(browser.Text("Info"), "");
  // The phone page draws in black, unlike the desktop page, so the line colour is set for each
  // page and not in the pad's class.
  EXPECT_EQ(page->mySignature->LineColor(), Color(0u));
  EXPECT_EQ(page->counter, 0);
  EXPECT_FALSE(page->saveToDB);
}

TEST_F(PagesTest, ThePhoneSavesEveryJPEGAfterSaveToDB) {
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto page = SessionOf(browser)->WebPagePhone();
  auto pad = page->mySignature;
  // A picture before "Save to DB" is not stored.
  SendPicture(browser, pad, "image/jpeg", JPEGFile());
  EXPECT_TRUE(StoredPictures().empty());

  size_t before = browser.Scripts().size();
  ASSERT_TRUE(browser.Click("SaveButton"));
  // The click itself stores nothing. It sets saveToDB, switches the pad to JPEG and asks for the
  // picture; the row is written when the picture arrives.
  EXPECT_TRUE(page->saveToDB);
  const std::string get = "Xojo.get('" + pad->ID() + "').canvas";
  EXPECT_EQ(ScriptsFrom(browser, before),
            (std::vector<std::string>{get + ".kzqImageFormat = '1';",
                                      "XojoCustom.SignatureControlKZQ.SendImage(" + get + ");"}));
  // Different sizes give different bytes, so a row with the wrong picture, or the same one twice,
  // would be noticed.
  const String first = JPEGFile(3, 3), second = JPEGFile(5, 5);
  SendPicture(browser, pad, "image/jpeg", first);
  SendPicture(browser, pad, "image/jpeg", second);
  auto rows = StoredPictures();
  // saveToDB is not reset by a save, so one click covers both pictures that follow and the one
  // sent before it stays out.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].second, first.Bytes());
  EXPECT_EQ(rows[1].second, second.Bytes());

  // A PNG is not what this page stores.
  SendPicture(browser, pad, "image/png", PNGFile());
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Please switch to JPEG and transfer image."});
  EXPECT_EQ(StoredPictures().size(), 2u);
  // The refused PNG leaves the flag on, so the next JPEG would be stored without another click.
  EXPECT_TRUE(page->saveToDB);

  // Clear only repaints.
  before = browser.Scripts().size();
  ASSERT_TRUE(browser.Click("ClearButton"));
  // A single script also shows that clearing does not ask the pad for a picture, which would be
  // stored while saveToDB is on.
  EXPECT_EQ(ScriptsFrom(browser, before),
            std::vector<std::string>{"XojoCustom.SignatureControlKZQ.ClearImage(" + get + ");"});
  EXPECT_EQ(StoredPictures().size(), 2u);
}

TEST_F(PagesTest, ThePhoneReportsAFailedSave) {
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto page = SessionOf(browser)->WebPagePhone();
  // The click comes before the table is dropped because it only prepares the saving; the failure
  // belongs to the arrival of the picture.
  ASSERT_TRUE(browser.Click("SaveButton"));
  app->db->SQLExecute("DROP TABLE Pictures");
  SendPicture(browser, page->mySignature, "image/jpeg", JPEGFile());
  ASSERT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_EQ(browser.MessageBoxes()[0].rfind("Failed to save to DB.\n", 0), 0u) << browser.MessageBoxes()[0];
}

TEST_F(PagesTest, ThePhoneCountsDebugMessages) {
  TestBrowser& browser = Browse(kIPhoneAgent);
  auto page = SessionOf(browser)->WebPagePhone();
  browser.SendEvent(page->mySignature->ID(), "DebugMessage", Json::array({"hello"}));
  // The counter is raised before the text is made, so the first message is numbered 1 and not 0.
  EXPECT_EQ(browser.Text("Info"), "1 hello");
  browser.SendEvent(page->mySignature->ID(), "DebugMessage", Json::array({"again"}));
  EXPECT_EQ(browser.Text("Info"), "2 again");
  EXPECT_EQ(page->counter, 2);
  // Another phone session starts afresh.
  auto other = SessionOf(Browse(kIPhoneAgent))->WebPagePhone();
  // Both values live in the page object, and each session has its own, so the two messages counted
  // above do not carry over.
  EXPECT_EQ(other->counter, 0);
  EXPECT_FALSE(other->saveToDB);
}

// ---- the stored signatures page -----------------------------------------------------

class ImagesPageTest : public PagesTest {
 protected:
  // Opens the list from the desktop page.
  Ref<ImagesPageClass> OpenList(TestBrowser& browser) {
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_TRUE(browser.Click("ShowImagesButton"));
    EXPECT_EQ(browser.CurrentPageName(), "ImagesPage");
    return SessionOf(browser)->ImagesPage();
  }
  // Rows count from 0, and -1 takes the selection away.
  void Select(TestBrowser& browser, const Ref<ImagesPageClass>& page, int32_t row) {
    Change(browser, page->List, "listIndex", row);
  }
  std::vector<std::vector<std::string>> Rows(const Ref<ImagesPageClass>& page) {
    std::vector<std::vector<std::string>> rows;
    for (int32_t r = 0; r < page->List->RowCount(); ++r) {
      rows.push_back({page->List->Cell(r, 0).ToUTF8(), page->List->Cell(r, 1).ToUTF8()});
    }
    return rows;
  }
  // The rows the page's statement gives when it is run once, in the order
  // of its result: ID, then the time stamp as the page shows it (the stored
  // text when it is no date).
  std::vector<std::vector<std::string>> ByOneStatement() {
    // The result is a snapshot of the store at the time of the call, so a test that changes the
    // store during a listing must call this first.
    Ref<RecordSet> rs = app->db->SQLSelect("select ID, CreationDate from Pictures");
    std::vector<std::vector<std::string>> rows;
    for (; rs && !rs->IsEOF(); rs->MoveNext()) {
      Ref<Date> d = rs->Field("CreationDate")->DateValue();
      rows.push_back({rs->Field("ID")->StringValue().ToUTF8(),
                      d ? (d->ShortDate() + " " + d->ShortTime()).ToUTF8()
                        : rs->Field("CreationDate")->StringValue().ToUTF8()});
    }
    return rows;
  }
  // Stores `count` rows in one statement, time stamps of every kind among
  // them (dates, a text that is none, NULL), then deletes every 13th, so
  // that the row ids have gaps.
  void StoreMany(int count) {
    // The recursive query counts i from 1 to count. Row 1 is stamped 1700000061, row 89 gets NULL
    // and row 97 the text; a multiple of both, such as 8633, gets the text because that case is
    // tested first. Stamps 61 seconds apart differ in their minute from one dated row to the next.
    app->db->SQLExecute(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
        ") insert into Pictures (PicData, CreationDate) select x'00', case when i % 97 = 0 then 'not a date' "
        "when i % 89 = 0 then null else datetime(1700000000 + i * 61, 'unixepoch') end from n");
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
    // Of 100 rows put into an empty store, IDs 13, 26 and so on up to 91 go, which leaves 93. A
    // row's place in the list can then no longer be worked out from its ID.
    app->db->SQLExecute("delete from Pictures where ID % 13 = 0");
    ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  }
  // Runs the loop until the page's listing has ended, for at most 60 s.
  void ListedWhole(TestBrowser& browser, const Ref<ImagesPageClass>& page) {
    // RunUntil also returns when the time is up, so the check at the end is what tells a finished
    // listing from one that was too slow.
    EventLoop::Main().RunUntil([&] { return !page->Listing(); }, std::chrono::seconds(60));
    // The test browser takes in what the server sent during the loop, such as a message box,
    // before the caller looks at it.
    browser.Pump();
    ASSERT_FALSE(page->Listing());
  }
};

TEST_F(ImagesPageTest, ThePageAndAnEmptyStore) {
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);
  EXPECT_EQ(browser.Title(), "Ohne Titel");
  ExpectLayout(*page, {{"Button1", 20, 14, 100, 22, 1}, {"List", 20, 48, 327, 332, 2}, {"ImageView1", 359, 48, 221, 332, 3}});
  EXPECT_TRUE(page->List->LockBottom());
  EXPECT_TRUE(page->ImageView1->LockRight() && page->ImageView1->LockBottom());
  EXPECT_EQ(page->List->ColumnCount(), 2);
  EXPECT_EQ(page->List->Heading(0), "ID");
  EXPECT_EQ(page->List->Heading(1), "Timestamp");
  EXPECT_TRUE(page->List->HasHeading());
  EXPECT_EQ(page->List->RowCount(), 0);
  // ListIndex -1 means that no row is selected.
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_FALSE(page->ImageView1->Picture());
  EXPECT_EQ(browser.Text("Button1"), "Back");
  ASSERT_TRUE(browser.Click("Button1"));
  EXPECT_EQ(browser.CurrentPageName(), "MainPage");
}

TEST_F(ImagesPageTest, StoredSignaturesAreListedAndShown) {
  String error;
  // The two pictures differ in size as well as format, so showing the wrong row's picture cannot
  // pass.
  const String png = PNGFile(7, 4), jpeg = JPEGFile(9, 2);
  ASSERT_TRUE(SavePicture(app->db, png, error));
  ASSERT_TRUE(SavePicture(app->db, jpeg, error));
  // A row written by hand with a time stamp that is no date.
  app->db->SQLExecute("INSERT INTO Pictures (PicData, CreationDate) VALUES (x'00', 'yesterday')");
  ASSERT_TRUE(SavePicture(app->db, png, error));
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);

  const auto expected = ByOneStatement();
  ASSERT_EQ(expected.size(), 4u);
  // The hand-written row is the third one inserted and so has index 2. Its text cannot be read as
  // a date and is shown unchanged.
  EXPECT_EQ(expected[2][1], "yesterday");
  EXPECT_EQ(Rows(page), expected);

  struct Case {
    int32_t row;
    const char* name;
    const char* type;
    const String* bytes;
  };
  // A null name marks the row that must leave the view empty. It stands between two pictures, so
  // the loop also checks that the JPEG of row 1 is taken away and that the view works again at row
  // 3.
  const Case cases[] = {{0, "test.png", "image/png", &png}, {1, "test.jpg", "image/jpeg", &jpeg},
                        {2, nullptr, nullptr, nullptr},  // bytes that are no picture
                        {3, "test.png", "image/png", &png}};
  for (const Case& c : cases) {
    Select(browser, page, c.row);
    auto picture = page->ImageView1->Picture();
    if (c.name == nullptr) {
      EXPECT_FALSE(picture) << c.row;
      continue;
    }
    ASSERT_TRUE(picture) << c.row;
    EXPECT_EQ(picture->Filename(), c.name);
    EXPECT_EQ(picture->MIMEType(), c.type);
    EXPECT_EQ(picture->Data().Bytes(), c.bytes->Bytes());
  }
  Select(browser, page, -1);
  EXPECT_FALSE(page->ImageView1->Picture());
  // Bytes that are no picture only empty the view; they are not reported as an error.
  EXPECT_TRUE(browser.MessageBoxes().empty());
}

TEST_F(ImagesPageTest, TheListIsReadAnewAtEachShowing) {
  String error;
  ASSERT_TRUE(SavePicture(app->db, PNGFile(), error));
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);
  Select(browser, page, 0);
  ASSERT_TRUE(page->ImageView1->Picture());
  // A row deleted meanwhile leaves the view empty when selected.
  ASSERT_TRUE(SavePicture(app->db, JPEGFile(), error));
  EXPECT_EQ(page->List->RowCount(), 1) << "not refreshed while on screen";
  // The ID is taken from the list's first column, so exactly the row shown at index 0 is deleted,
  // and the JPEG just stored remains.
  app->db->SQLExecute("DELETE FROM Pictures WHERE ID = " + page->List->Cell(0, 0).ToUTF8());
  // Row 0 is still selected. Going through -1 makes choosing it again a real change.
  Select(browser, page, -1);
  Select(browser, page, 0);
  // The view is empty because the picture is read from the store when a row is selected; the list
  // does not hold it.
  EXPECT_FALSE(page->ImageView1->Picture());

  ASSERT_TRUE(browser.Click("Button1"));
  page = OpenList(browser);
  // The count is 1 as before, but for another row: the PNG's row is gone and the JPEG's is listed.
  EXPECT_EQ(page->List->RowCount(), 1);
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_FALSE(page->ImageView1->Picture());
}

// A store of thousands of rows is listed across turns of the loop into the
// rows one statement gives at the showing: a row stored meanwhile comes at
// the next showing.
TEST_F(ImagesPageTest, AStoreOfManyRowsIsListedInTurnsAsByOneStatement) {
  // Deleting every 13th row leaves about 12/13 of these. Three slices shrink to about 2.8, so
  // whatever the slice size is, the listing needs more than two of them.
  StoreMany(3 * ImagesPageClass::kListSliceRows + 123);
  const auto expected = ByOneStatement();
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);
  EXPECT_TRUE(page->Listing());
  EXPECT_LT(page->List->RowCount(), static_cast<int32_t>(expected.size())) << "the handler returned before the last row";
  String error;
  // This row is stored while the listing is under way. The expected rows were read before it, so
  // the comparison fails if it slips in.
  ASSERT_TRUE(SavePicture(app->db, PNGFile(), error));
  ListedWhole(browser, page);
  EXPECT_EQ(Rows(page), expected);
  EXPECT_EQ(page->List->ListIndex(), -1);
  EXPECT_TRUE(browser.MessageBoxes().empty());

  ASSERT_TRUE(browser.Click("Button1"));
  page = OpenList(browser);
  ListedWhole(browser, page);
  const auto later = ByOneStatement();
  // The second showing has exactly one row more, the picture stored during the first listing.
  ASSERT_EQ(later.size(), expected.size() + 1);
  EXPECT_EQ(Rows(page), later);
  // The row listed last is the picture stored last.
  Select(browser, page, page->List->RowCount() - 1);
  // The rows from StoreMany hold a single zero byte, which is no picture. A filled view can
  // therefore only come from the PNG saved above.
  ASSERT_TRUE(page->ImageView1->Picture());
  EXPECT_EQ(page->ImageView1->Picture()->Filename(), "test.png");
}

// The page shown again while it lists starts anew: its rows once each, none
// of the listing before. A session that ends stops its listing.
TEST_F(ImagesPageTest, ShownAgainWhileListingStartsAnew) {
  StoreMany(4 * ImagesPageClass::kListSliceRows);
  const auto expected = ByOneStatement();
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);
  // The wait ends once more than one slice is listed. About 3.7 slices remain after the deletions,
  // so the page is then left in the midst of its work, with rows a new listing must not keep.
  EventLoop::Main().RunUntil([&] { return page->List->RowCount() > ImagesPageClass::kListSliceRows; },
                             std::chrono::seconds(60));
  ASSERT_TRUE(page->Listing());
  ASSERT_TRUE(browser.Click("Button1"));
  // Leaving the page ends the listing at once, without another turn of the loop.
  EXPECT_FALSE(page->Listing());
  page = OpenList(browser);
  EXPECT_TRUE(page->Listing());
  ListedWhole(browser, page);
  // Comparing all rows catches both leftovers of the stopped listing and rows entered twice.
  EXPECT_EQ(Rows(page), expected);

  // The fixture holds its browsers through pointers, so the earlier reference stays valid when
  // this one is added.
  TestBrowser& other = Desktop();
  // This reference keeps the page alive after its session has ended, so its list can still be
  // read.
  auto ended = OpenList(other);
  ASSERT_TRUE(ended->Listing());
  SessionOf(other)->Quit();
  const int32_t listed = ended->List->RowCount();
  // A listing that had outlived its session would get its turns in these 200 ms and add rows,
  // which the count below would show.
  EventLoop::Main().RunFor(std::chrono::milliseconds(200));
  EXPECT_EQ(ended->List->RowCount(), listed);
}

TEST_F(ImagesPageTest, AStoreThatCannotBeReadIsReported) {
  // A store that fails in the midst of a listing: reported once, the listing ends.
  ASSERT_NO_FATAL_FAILURE(StoreMany(2 * ImagesPageClass::kListSliceRows));
  TestBrowser& browser = Desktop();
  auto page = OpenList(browser);
  ASSERT_TRUE(page->Listing());
  // These rows were listed while the click was handled. They must stay when a later slice fails.
  const int32_t listed = page->List->RowCount();
  app->db->SQLExecute("DROP TABLE Pictures");
  // SQLite refuses to drop a table while a query on the same connection is still reading it. That
  // the drop works shows that the listing keeps no query open between its turns.
  ASSERT_FALSE(app->db->Error()) << app->db->ErrorMessage().ToUTF8();
  ListedWhole(browser, page);
  EXPECT_EQ(page->List->RowCount(), listed);
  // One box, not one for each turn: the first failure ends the listing, so no later slice tries
  // again.
  ASSERT_EQ(browser.MessageBoxes().size(), 1u);
  EXPECT_EQ(browser.MessageBoxes()[0].rfind("Failed to read from DB.\n", 0), 0u) << browser.MessageBoxes()[0];

  // Shown again: the first read fails.
  ASSERT_TRUE(browser.Click("Button1"));
  page = OpenList(browser);
  // The first slice is read while the page is being shown, so this failure is known at once and
  // the loop need not run.
  EXPECT_FALSE(page->Listing());
  // The rows of the earlier showing are gone although nothing could be read, so stale rows do not
  // stand beside the error.
  EXPECT_EQ(page->List->RowCount(), 0);
  // The browser keeps the boxes of the whole session: the first is from the broken listing, the
  // second from this showing.
  ASSERT_EQ(browser.MessageBoxes().size(), 2u);
  EXPECT_EQ(browser.MessageBoxes()[1].rfind("Failed to read from DB.\n", 0), 0u) << browser.MessageBoxes()[1];
}

}  // namespace
}  // namespace kzq::inkvale::test
