// The signature control through the test browser: the exact lines of script
// it sends (settings, the first show, transfer and clear, opacity), its
// markup and script, and what it does with the browser's events.
#include "InkvaleTestSupport.h"
#include "Library/RuntimeExceptions.h"

namespace kzq::inkvale::test {
namespace {

using Format = SignatureControlKZQ::ImageFormatType;

// A page holding one pad with the control's own defaults.
class PadPage : public WebPage {
 public:
  // Only name and size are set, so the set-up script of this pad shows the control's defaults,
  // unlike the pad of the main page, whose page gives it settings of its own.
  PadPage() {
    SetName("PadPage");
    Pad = AddControl(New<SignatureControlKZQ>());
    Pad->SetName("Pad");
    Pad->SetWidth(300);
    Pad->SetHeight(100);
  }
  Ref<SignatureControlKZQ> Pad;
};

// The browser has shown the desktop page, and so had the first show of its
// pad, when a test begins.
class SignatureControlTest : public InkvaleTest {
 protected:
  // Browse comes before the pad is fetched, so the set-up script is already the browser's first
  // script and the pad's shown count is 1. The handler is added last and counts only what the test
  // itself causes.
  void SetUp() override {
    InkvaleTest::SetUp();
    Start();
    browser = &Browse();
    page = SessionOf(*browser)->MainPage();
    pad = page->mySignature;
    id = pad->ControlID().ToUTF8();
    pad->SetChangedHandler([this](SignatureControlKZQ&) { ++changed; });
  }
  // The browser sends the control an event; true when the server took it.
  bool Send(const std::string& name, const Json& args) {
    // SendEvent's own result is not used; a refusal shows as a rise in the endpoint's counter.
    // True therefore means only that the event was not refused: a Changed event with the argument
    // 42 gives true and still changes nothing.
    int64_t refused = web::EndpointOf(*SessionOf(*browser)).RefusedCount();
    browser->SendEvent(id, name, args);
    return web::EndpointOf(*SessionOf(*browser)).RefusedCount() == refused;
  }

  // A pointer, since the browser exists only once SetUp has started the application.
  TestBrowser* browser = nullptr;
  Ref<MainPageClass> page;
  Ref<SignatureControlKZQ> pad;
  std::string id;
  // How often the pad raised Changed since SetUp.
  int changed = 0;
};

TEST_F(SignatureControlTest, TheFirstShowSendsTheSetUpScript) {
  EXPECT_EQ(pad->ShownCount(), 1);
  // The whole set-up is one script, so the list has one element. Flags are written as 0 or 1 and
  // the image format as a bare number, 1 for JPEG. The canvas is read after HandleInit has run,
  // and ClearImage comes last, once every setting is in place.
  std::vector<std::string> expected = {
      " var co = Xojo.get('" + id + "');\n"
      " XojoCustom.SignatureControlKZQ.HandleInit(co);\n"
      " var c = co.canvas;\n"
      " c.kzqAutoSendImage = 0;\n"
      " c.kzqBackgroundColor = '#FFFFFF';\n"
      " c.kzqBorderColor = '#000000';\n"
      " c.kzqBorderThickness = 1;\n"
      " c.kzqHelperLineColor = '#000000';\n"
      " c.kzqHelperLineThickness = 2;\n"
      " c.kzqImageFormat = 1;\n"
      " c.kzqLineColor = '#FF0080';\n"
      " c.kzqLineThickness = 2;\n"
      " c.kzqShowHelperLine = 1;\n"
      " c.kzqTransparentBackground = 0;\n"
      " XojoCustom.SignatureControlKZQ.ClearImage(c);"};
  EXPECT_EQ(browser->Scripts(), expected) << "the page's settings were stored, not sent";

  // Later shows send nothing.
  InSession(*browser, [&] { ImagesPage()->Show(); });
  // Leaving the page and coming back raises the shown count to 2 but must add no script, or the
  // canvas would be cleared by the set-up's last line.
  InSession(*browser, [&] { MainPage()->Show(); });
  EXPECT_EQ(pad->ShownCount(), 2) << "the browser showed the pad again";
  EXPECT_EQ(browser->Scripts(), expected);
}

TEST_F(SignatureControlTest, TheFirstShowSendsEverySettingAsItStands) {
  auto pads = New<PadPage>();
  int shown = 0;
  // Set before the page is shown, as the handler would otherwise miss the only time Shown is
  // raised.
  pads->Pad->SetShownHandler([&](SignatureControlKZQ&) { ++shown; });
  // The browser's list of scripts keeps growing, so each test notes its length and compares only
  // what was added after it.
  size_t before = browser->Scripts().size();
  // The setters run in a request but before Show, so they only store their values, and the set-up
  // script has to carry them all.
  InSession(*browser, [&] {
    pads->Pad->SetAutoSendImage(true);
    pads->Pad->SetShowHelperLine(true);
    pads->Pad->SetTransparentBackground(true);
    pads->Pad->SetImageFormat(Format::PNG);
    pads->Pad->SetHelperLineColor(Color(10, 11, 12));
    pads->Pad->SetBorderThickness(3);
    EXPECT_EQ(pads->Pad->PendingScriptCount(), 0) << "setters before the browser has the control send nothing";
    pads->Show();
  });
  const std::string pid = pads->Pad->ControlID().ToUTF8();
  // The settings made above appear here: PNG as 0, the border as 3 and Color(10, 11, 12) as
  // #0A0B0C. Those left alone show the defaults, such as a line thickness of 0 and black lines.
  std::vector<std::string> expected = {
      " var co = Xojo.get('" + pid + "');\n"
      " XojoCustom.SignatureControlKZQ.HandleInit(co);\n"
      " var c = co.canvas;\n"
      " c.kzqAutoSendImage = 1;\n"
      " c.kzqBackgroundColor = '#FFFFFF';\n"
      " c.kzqBorderColor = '#000000';\n"
      " c.kzqBorderThickness = 3;\n"
      " c.kzqHelperLineColor = '#0A0B0C';\n"
      " c.kzqHelperLineThickness = 0;\n"
      " c.kzqImageFormat = 0;\n"
      " c.kzqLineColor = '#000000';\n"
      " c.kzqLineThickness = 0;\n"
      " c.kzqShowHelperLine = 1;\n"
      " c.kzqTransparentBackground = 1;\n"
      " XojoCustom.SignatureControlKZQ.ClearImage(c);"};
  EXPECT_EQ(ScriptsFrom(*browser, before), expected);
  EXPECT_EQ(shown, 1);
  // Shown is raised at the first show only.
  InSession(*browser, [&] { MainPage()->Show(); });
  // The second show of this page: the control counts it, but the handler is not called and no
  // script is sent.
  InSession(*browser, [&] { pads->Show(); });
  EXPECT_EQ(pads->Pad->ShownCount(), 2);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ScriptsFrom(*browser, before), expected);
}

TEST_F(SignatureControlTest, EachSetterSendsItsOneLine) {
  struct Case {
    std::function<void(SignatureControlKZQ&)> set;
    std::string line;
  };
  const std::string get = "Xojo.get('" + id + "').canvas.";
  // The format is quoted here ('0', '1') although the set-up script writes it bare. The line
  // colour is the one the pad already has, so a setter sends its line even when the value does not
  // change. The rows run in order on one pad, and the check after the loop depends on the last
  // value each setting gets.
  const Case cases[] = {
      {[](auto& p) { p.SetAutoSendImage(true); }, get + "kzqAutoSendImage = 1;"},
      {[](auto& p) { p.SetAutoSendImage(false); }, get + "kzqAutoSendImage = 0;"},
      {[](auto& p) { p.SetImageFormat(Format::PNG); }, get + "kzqImageFormat = '0';"},
      {[](auto& p) { p.SetImageFormat(Format::JPEG); }, get + "kzqImageFormat = '1';"},
      {[](auto& p) { p.SetBackgroundColor(Color(255, 255, 0)); }, get + "kzqBackgroundColor = '#FFFF00';"},
      {[](auto& p) { p.SetBorderColor(Color(0, 0, 255)); }, get + "kzqBorderColor = '#0000FF';"},
      {[](auto& p) { p.SetBorderThickness(2); }, get + "kzqBorderThickness = 2;"},
      {[](auto& p) { p.SetHelperLineColor(Color(1, 2, 3)); }, get + "kzqHelperLineColor = '#010203';"},
      {[](auto& p) { p.SetHelperLineThickness(4); }, get + "kzqHelperLineThickness = 4;"},
      {[](auto& p) { p.SetShowHelperLine(false); }, get + "kzqShowHelperLine = 0;"},
      {[](auto& p) { p.SetLineThickness(5); }, get + "kzqLineThickness = 5;"},
      {[](auto& p) { p.SetLineColor(Color(255, 0, 128)); }, get + "kzqLineColor = '#FF0080';"},
      {[](auto& p) { p.SetTransparentBackground(true); }, get + "kzqTransparentBackground = 1;"},
  };
  for (const Case& c : cases) {
    size_t before = browser->Scripts().size();
    // One request for each row, so the comparison fails if a setter sends no line or more than
    // one.
    InSession(*browser, [&] { c.set(*pad); });
    EXPECT_EQ(ScriptsFrom(*browser, before), std::vector<std::string>{c.line});
  }
  // The getters must return the last value set: automatic sending ends off and the format ends as
  // JPEG, because their second rows undo the first.
  EXPECT_TRUE(pad->AutoSendImage() == false && pad->ImageFormat() == Format::JPEG && pad->BorderThickness() == 2 &&
              pad->HelperLineThickness() == 4 && !pad->ShowHelperLine() && pad->LineThickness() == 5 &&
              pad->LineColor() == Color(255, 0, 128) && pad->TransparentBackground() &&
              pad->BackgroundColor() == Color(255, 255, 0) && pad->BorderColor() == Color(0, 0, 255) &&
              pad->HelperLineColor() == Color(1, 2, 3));
}

TEST_F(SignatureControlTest, TransferClearAndOpacityLines) {
  size_t before = browser->Scripts().size();
  // Four calls in one request stay four scripts in the order of the calls; they are not joined
  // into one as the set-up is.
  InSession(*browser, [&] {
    pad->TransferImage();
    pad->ClearImage();
    pad->SetEnabled(false);
    pad->SetEnabled(true);
  });
  // Disabling sends opacity 0.5 and enabling 1. Both lines end in a space, which is part of the
  // exact text.
  std::vector<std::string> expected = {
      "XojoCustom.SignatureControlKZQ.SendImage(Xojo.get('" + id + "').canvas);",
      "XojoCustom.SignatureControlKZQ.ClearImage(Xojo.get('" + id + "').canvas);",
      "Xojo.get('" + id + "').style.opacity = 0.5; ",
      "Xojo.get('" + id + "').style.opacity = 1; ",
  };
  EXPECT_EQ(ScriptsFrom(*browser, before), expected);
}

TEST_F(SignatureControlTest, BeforeTheBrowserHasThePadNothingIsSent) {
  // This page is never shown, so the browser does not have its pad.
  auto pads = New<PadPage>();
  size_t before = browser->Scripts().size();
  pads->Pad->TransferImage();
  pads->Pad->ClearImage();
  pads->Pad->SetEnabled(false);
  pads->Pad->SetLineColor(Color(1, 1, 1));
  EXPECT_FALSE(pads->Pad->ControlAvailableInBrowser());
  // The transfer and the clear are dropped, not queued for a later show. The colour is different:
  // it is stored, as the last check shows, and a first show would send it with the set-up.
  EXPECT_EQ(pads->Pad->PendingScriptCount(), 0);
  EXPECT_EQ(ScriptsFrom(*browser, before), std::vector<std::string>{});
  EXPECT_EQ(pads->Pad->LineColor(), Color(1, 1, 1));
}

TEST_F(SignatureControlTest, MarkupStyleAndScriptOfTheControl) {
  const TestBrowser::Element* e = browser->Find("mySignature");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->props.value("namespace", ""), "SignatureControlKZQ");
  // Ends inside an open quote that each handler's text closes, which gives
  // onmousedown="XojoCustom.SignatureControlKZQ.HandleMouseDown(event,this);".
  const std::string call = "=\"XojoCustom.SignatureControlKZQ.";
  // Eight events go to six handlers: leaving the canvas ends a stroke just as a release does, for
  // the mouse and for touch. The paragraph inside the canvas is what a browser without canvas
  // support displays.
  EXPECT_EQ(e->props.value("html", ""),
            "<div id=\"" + id + "\"><canvas id=\"" + id +
                "_canvas\" role=\"img\" data-kzq-named width=\"300px\" height=\"232px\"" +
                " onmousedown" + call + "HandleMouseDown(event,this);\"" + " onmouseout" + call +
                "HandleMouseUp(event,this);\"" + " onmouseup" + call + "HandleMouseUp(event,this);\"" +
                " onmousemove" + call + "HandleMouseMove(event,this);\"" + " ontouchleave" + call +
                "HandleTouchEnd(event,this);\"" + " ontouchstart" + call + "HandleTouchStart(event,this);\"" +
                " ontouchmove" + call + "HandleTouchMove(event,this);\"" + " ontouchend" + call +
                "HandleTouchEnd(event,this);\">" +
                "<p>This browser does not support HTML5. Please upgrade.</p></canvas></div>");
  EXPECT_EQ(e->props.value("css", ""), "#" + id + " { visibility: visible; }");

  std::string script = e->props.value("framework", "");
  ASSERT_FALSE(script.empty());
  // The search below wants a line break before each function, so a function at the very start of
  // the script would not be found without this empty first line.
  EXPECT_EQ(script.front(), '\n') << "the first line is empty";
  EXPECT_EQ(script.back(), '\n');
  size_t at = 0;
  for (const char* name : {"HandleMouseMove", "HandleMouseDown", "SendImage", "ClearImage", "HandleMouseUp",
                           "HandleInit", "HandleTouchEnd", "HandleTouchStart", "HandleTouchMove"}) {
    // Each search begins after the previous match, so a function defined too early is not found
    // and the order is checked along with the presence.
    size_t found = script.find(std::string("\nXojoCustom.SignatureControlKZQ.") + name + " = function", at);
    // Must stop the test: going on with npos would set the next start to npos + 1, which wraps to
    // 0, and the search would begin again from the top.
    ASSERT_NE(found, std::string::npos) << name << " in order";
    at = found + 1;
  }

  // A pad rendered while disabled carries its border and half opacity.
  pad->SetEnabled(false);
  // The markup is asked for anew, since the element found above holds what the browser got while
  // the pad was enabled. rfind with position 0 can match only at the start, so 0 means that the
  // text begins this way.
  EXPECT_EQ(pad->SetupHTML().ToUTF8().rfind("<div id=\"" + id + "\" style=\"border: 1px solid #000; opacity:0.5\">"
                                            "<canvas ",
                                            0),
            0u);
}

TEST_F(SignatureControlTest, FormatHTMLColor) {
  struct Case {
    Color color;
    const char* text;
  };
  // Each component becomes two upper-case hex digits with a leading zero where needed, so 10 gives
  // 0A. The last row has 0x7F in its top byte, which must not appear in the text.
  const Case cases[] = {
      {Color(255, 0, 128), "#FF0080"}, {Color(0, 0, 255), "#0000FF"},       {Color(10, 11, 12), "#0A0B0C"},
      {Color(0, 0, 0), "#000000"},     {Color(255, 255, 255), "#FFFFFF"},   {Color(0x7F102030u), "#102030"},
  };
  for (const Case& c : cases) EXPECT_EQ(SignatureControlKZQ::FormatHTMLColor(c.color), c.text);
}

TEST_F(SignatureControlTest, APNGArrives) {
  // Width and height differ so that swapping them would show in the checks on the picture.
  const String png = PNGFile(6, 5);
  EXPECT_TRUE(Send("Changed", Json::array({DataURL("image/png", png)})));
  EXPECT_EQ(changed, 1);
  // The bytes are kept exactly as sent, decoded from the data URL but not encoded again.
  EXPECT_EQ(pad->PNGData().Bytes(), png.Bytes());
  EXPECT_TRUE(pad->JPEGData().IsEmpty());
  auto web = pad->WebPicture();
  ASSERT_TRUE(web);
  EXPECT_EQ(web->Filename(), "signature.png");
  EXPECT_EQ(web->MIMEType(), "image/png");
  // The second call must return the same object: the web picture is made once and then kept until
  // new data comes.
  EXPECT_EQ(web.get(), pad->WebPicture().get()) << "kept";
  auto picture = pad->Picture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->Width(), 6);
  EXPECT_EQ(picture->Height(), 5);
  EXPECT_EQ(picture.get(), pad->Picture().get()) << "kept";
}

TEST_F(SignatureControlTest, AJPEGAfterAPNGReplacesItAndTheDerivedPictures) {
  ASSERT_TRUE(Send("Changed", Json::array({DataURL("image/png", PNGFile())})));
  // Both derived pictures are asked for now so that the caches are filled when the JPEG comes.
  // Holding the references also keeps the old objects alive, so a new one cannot land at the same
  // address and pass for the old.
  auto webBefore = pad->WebPicture();
  auto pictureBefore = pad->Picture();
  const String jpeg = JPEGFile(8, 2);
  // Event names and prefixes are compared without regard to letter case.
  EXPECT_TRUE(Send("changed", Json::array({DataURL("IMAGE/JPEG", jpeg)})));
  EXPECT_EQ(changed, 2);
  // The pad holds one format at a time: the JPEG's arrival empties the PNG data.
  EXPECT_TRUE(pad->PNGData().IsEmpty());
  EXPECT_EQ(pad->JPEGData().Bytes(), jpeg.Bytes());
  auto web = pad->WebPicture();
  ASSERT_TRUE(web);
  EXPECT_NE(web.get(), webBefore.get());
  EXPECT_EQ(web->Filename(), "signature.jpg");
  EXPECT_EQ(web->MIMEType(), "image/jpeg");
  ASSERT_TRUE(pad->Picture());
  EXPECT_NE(pad->Picture().get(), pictureBefore.get());
  EXPECT_EQ(pad->Picture()->Width(), 8);
}

TEST_F(SignatureControlTest, OtherDataChangesNothingAndRaisesNothing) {
  const String jpeg = JPEGFile();
  // A valid picture goes in first, so that wrongly cleared bytes or a dropped cache would be
  // noticed.
  ASSERT_TRUE(Send("Changed", Json::array({DataURL("image/jpeg", jpeg)})));
  auto web = pad->WebPicture();
  // Each row is unusable in its own way: a type the pad does not take, no image type, no data URL,
  // no text, characters outside base64, and bytes that contradict their prefix.
  const std::string others[] = {
      DataURL("image/gif", String::FromBytes("GIF89a\x01\x00\x01\x00")),
      "data:,",  // what a canvas of no size gives
      "not a data url",
      "",
      "data:image/png;base64,@@@@",
      DataURL("image/png", jpeg),  // bytes that are not what the prefix says
      DataURL("image/jpeg", String::FromBytes("plain text")),
  };
  for (const std::string& data : others) {
    // The event itself is accepted although its data is ignored, so bad data is not counted as a
    // refusal.
    EXPECT_TRUE(Send("Changed", Json::array({data}))) << data;
    EXPECT_EQ(pad->JPEGData().Bytes(), jpeg.Bytes()) << data;
    EXPECT_TRUE(pad->PNGData().IsEmpty()) << data;
    EXPECT_EQ(pad->WebPicture().get(), web.get()) << data;
  }
  EXPECT_EQ(changed, 1);
  // Not a text at all, and no argument.
  EXPECT_TRUE(Send("Changed", Json::array({42})));
  // An event with no argument is refused, unlike one whose argument has the wrong type.
  EXPECT_FALSE(Send("Changed", Json::array()));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(pad->JPEGData().Bytes(), jpeg.Bytes());
}

TEST_F(SignatureControlTest, ADisabledPadRefusesEveryEvent) {
  const String png = PNGFile();
  // The picture stored while the pad is enabled must survive the refused events below.
  ASSERT_TRUE(Send("Changed", Json::array({DataURL("image/png", png)})));
  int messages = 0;
  pad->SetDebugMessageHandler([&](SignatureControlKZQ&, const String&) { ++messages; });
  InSession(*browser, [&] { pad->SetEnabled(false); });
  EXPECT_FALSE(Send("Changed", Json::array({DataURL("image/jpeg", JPEGFile())})));
  EXPECT_FALSE(Send("DebugMessage", Json::array({"hello"})));
  EXPECT_EQ(changed, 1);
  // This count is what proves the point for debug messages: an enabled pad also reports them as
  // refused, but it calls the handler first.
  EXPECT_EQ(messages, 0);
  EXPECT_EQ(pad->PNGData().Bytes(), png.Bytes());
  EXPECT_TRUE(pad->JPEGData().IsEmpty());
  InSession(*browser, [&] { pad->SetEnabled(true); });
  // The same kind of event that was refused above is taken once the pad is enabled again, so the
  // refusal leaves nothing behind.
  EXPECT_TRUE(Send("Changed", Json::array({DataURL("image/jpeg", JPEGFile())})));
  EXPECT_EQ(changed, 2);
}

TEST_F(SignatureControlTest, DebugMessagesAndOtherEvents) {
  std::vector<std::string> messages;
  pad->SetDebugMessageHandler([&](SignatureControlKZQ&, const String& text) { messages.push_back(text.ToUTF8()); });
  // Passed on, and not counted as handled.
  EXPECT_FALSE(Send("DebugMessage", Json::array({"first"})));
  EXPECT_FALSE(Send("debugmessage", Json::array({"second", "extra"})));
  // Without an argument there is no text to pass on, so the handler is not called.
  EXPECT_FALSE(Send("DebugMessage", Json::array()));
  EXPECT_FALSE(Send("Other", Json::array({"x"})));
  // Only the first argument reaches the handler: "extra" is dropped, and the event without
  // arguments adds nothing.
  EXPECT_EQ(messages, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(changed, 0);
}

TEST_F(SignatureControlTest, DerivedPicturesOfTheBytes) {
  // With no data at all both getters return an empty reference; neither throws.
  EXPECT_FALSE(pad->Picture());
  EXPECT_FALSE(pad->WebPicture());
  // Set directly and not by an event, so these bytes get in without the check that turns away data
  // contradicting its prefix.
  pad->SetPNGData(String::FromBytes("no picture"));
  EXPECT_FALSE(pad->Picture()) << "bytes that do not decode give none";
  // The two getters differ on unreadable bytes: Picture returns none, WebPicture throws.
  EXPECT_THROW(pad->WebPicture(), UnsupportedFormatException);

  // The unreadable PNG bytes set above no longer count once JPEG data is set, and both pictures
  // can be made.
  pad->SetJPEGData(JPEGFile());
  auto web = pad->WebPicture();
  auto picture = pad->Picture();
  ASSERT_TRUE(web && picture);
  // Setting one cache leaves the other and the bytes.
  auto other = New<Picture>(2, 2);
  // A picture set by hand is returned as it is, although its 2 by 2 pixels have nothing to do with
  // the stored JPEG.
  pad->SetPicture(other);
  EXPECT_EQ(pad->Picture().get(), other.get());
  EXPECT_EQ(pad->WebPicture().get(), web.get());
  EXPECT_FALSE(pad->JPEGData().IsEmpty());
  // A PNG beside stored JPEG bytes is accepted: the setter does not compare the two.
  auto otherWeb = New<WebPicture>(PNGFile(), "x.png");
  pad->SetWebPicture(otherWeb);
  EXPECT_EQ(pad->WebPicture().get(), otherWeb.get());
  EXPECT_EQ(pad->Picture().get(), other.get());
}

TEST_F(SignatureControlTest, ClearLeavesThePictureAsItIs) {
  ASSERT_TRUE(Send("Changed", Json::array({DataURL("image/png", PNGFile())})));
  // Both pictures are made before the clear, so that the checks can tell a kept object from one
  // made again.
  auto web = pad->WebPicture();
  auto picture = pad->Picture();
  String bytes = pad->PNGData();
  // ClearImage only sends a script to the browser. The server's bytes and pictures stay until a
  // Changed event brings new data.
  InSession(*browser, [&] { pad->ClearImage(); });
  EXPECT_EQ(pad->PNGData().Bytes(), bytes.Bytes());
  EXPECT_EQ(pad->WebPicture().get(), web.get());
  EXPECT_EQ(pad->Picture().get(), picture.get());
}

TEST_F(SignatureControlTest, ABrowserThatBuildsThePadAnewGetsTheSetUpAgain) {
  int shown = 0;
  // Set after the first show has passed, so any call at all would mean that Shown was raised
  // again.
  pad->SetShownHandler([&](SignatureControlKZQ&) { ++shown; });
  size_t before = browser->Scripts().size();
  // After a lost connection the browser builds the page anew, with a blank canvas.
  ASSERT_TRUE(browser->Reconnect());
  std::vector<std::string> scripts = ScriptsFrom(*browser, before);
  // Exactly one script, and the test must stop otherwise, because the next line reads the first
  // element.
  ASSERT_EQ(scripts.size(), 1u);
  // Element 0 is the set-up from the first show. The two texts are equal because no setting has
  // changed since; the script is needed again because the new canvas has none of the settings.
  EXPECT_EQ(scripts[0], browser->Scripts()[0]) << "the same set-up as at the first show";
  EXPECT_EQ(shown, 0) << "Shown is raised at the first show only";
}

}  // namespace
}  // namespace kzq::inkvale::test
