// Styled text data: the properties of StyleDataKZQ and StyleDataListKZQ, and
// the two decoders with well-formed, truncated and hostile style data.
#include <cstring>
#include <string>
#include <vector>

#include "MainPluginHarness.h"

namespace {

using namespace kzq::test;
using kzq::Bind;
using kzq::ObjectSpace;

// One run as its properties read.
struct StyleRun {
  // The flags arrive as bytes and are reduced to true or false. The colour components are on a
  // 16-bit scale, while textColor packs one byte of each as 0xRRGGBB.
  bool fontAvailable, colorAvailable, bold, italic, underline, outline, shadow, condense, extend;
  int32_t textOffset, textHeight, fontID, textSize, red, green, blue, style, textLength;
  uint32_t textColor;
  Text fontName, text;
};

// Binds the members once for all reads and writes of a test. The plug-in must be loaded before one
// of these is constructed, since the member initialisers already bind.
struct StyleSlots {
  StyleSlots() {
    // Read pairs these names with its array of pointers by position, so both must have the same
    // order and length. A name added here alone would make Read index past the end of its array.
    for (const char* name : {"FontAvailable", "ColorAvailable", "Bold", "Italic", "Underline", "Outline", "Shadow",
                             "Condense", "Extend"}) {
      booleans.push_back(Bind<uint8_t(REALobject)>(std::string("StyleDataKZQ.") + name));
    }
    // The same pairing by position holds for the integers and the second pointer array in Read.
    for (const char* name :
         {"TextOffset", "TextHeight", "FontID", "TextSize", "Red", "Green", "Blue", "Style", "TextLength"}) {
      integers.push_back(Bind<int32_t(REALobject)>(std::string("StyleDataKZQ.") + name));
    }
  }
  // Takes a snapshot through the getters. The result stays usable after the object is released,
  // which Runs depends on.
  StyleRun Read(REALobject o) const {
    StyleRun r{};
    bool* b[] = {&r.fontAvailable, &r.colorAvailable, &r.bold,     &r.italic, &r.underline,
                 &r.outline,       &r.shadow,         &r.condense, &r.extend};
    for (size_t i = 0; i < booleans.size(); ++i) *b[i] = booleans[i](o) != 0;
    int32_t* n[] = {&r.textOffset, &r.textHeight, &r.fontID, &r.textSize,  &r.red,
                    &r.green,      &r.blue,       &r.style,  &r.textLength};
    for (size_t i = 0; i < integers.size(); ++i) *n[i] = integers[i](o);
    r.textColor = textColor(o);
    r.fontName = Take(fontName(o));
    r.text = Take(text(o));
    return r;
  }

  std::vector<kzq::Slot<uint8_t(REALobject)>> booleans;
  std::vector<kzq::Slot<int32_t(REALobject)>> integers;
  kzq::Slot<uint32_t(REALobject)> textColor = Bind<uint32_t(REALobject)>("StyleDataKZQ.TextColor");
  kzq::Slot<REALstring(REALobject)> fontName = Bind<REALstring(REALobject)>("StyleDataKZQ.FontName");
  kzq::Slot<REALstring(REALobject)> text = Bind<REALstring(REALobject)>("StyleDataKZQ.Text");
  kzq::Slot<void(REALobject, uint32_t)> setTextColor = Bind<void(REALobject, uint32_t)>("StyleDataKZQ.TextColor.Set");
  kzq::Slot<void(REALobject, int32_t)> setRed = Bind<void(REALobject, int32_t)>("StyleDataKZQ.Red.Set");
  kzq::Slot<void(REALobject, int32_t)> setGreen = Bind<void(REALobject, int32_t)>("StyleDataKZQ.Green.Set");
  kzq::Slot<void(REALobject, int32_t)> setBlue = Bind<void(REALobject, int32_t)>("StyleDataKZQ.Blue.Set");
  kzq::Slot<void(REALobject, int32_t)> setFontID = Bind<void(REALobject, int32_t)>("StyleDataKZQ.FontID.Set");
  kzq::Slot<void(REALobject, REALstring)> setFontName =
      Bind<void(REALobject, REALstring)>("StyleDataKZQ.FontName.Set");
  kzq::Slot<void(REALobject, REALstring)> setText = Bind<void(REALobject, REALstring)>("StyleDataKZQ.Text.Set");
  // Bold, Style and Count are written through the key that also reads them; the signature given to
  // Bind selects the setter. The setters above have ".Set" keys of their own.
  kzq::Slot<void(REALobject, uint8_t)> setBold = Bind<void(REALobject, uint8_t)>("StyleDataKZQ.Bold");
  kzq::Slot<void(REALobject, int32_t)> setStyle = Bind<void(REALobject, int32_t)>("StyleDataKZQ.Style");
  kzq::Slot<int32_t(REALobject)> count = Bind<int32_t(REALobject)>("StyleDataListKZQ.Count");
  kzq::Slot<void(REALobject, int32_t)> setCount = Bind<void(REALobject, int32_t)>("StyleDataListKZQ.Count");
  kzq::Slot<REALobject(REALobject, int32_t)> entry =
      Bind<REALobject(REALobject, int32_t)>("StyleDataListKZQ.Style(index as integer) as StyleDataKZQ");
};

class StyleData : public MainPluginTest {
 protected:
  // Constructed for each test, after SetUpTestSuite has loaded the plug-in. As a member of the
  // derived class it is also destroyed before the leak check in the base.
  StyleSlots slots_;

  // The runs of a decoded list, read through Style(1) to Style(n).
  std::vector<StyleRun> Runs(REALobject list) {
    std::vector<StyleRun> runs;
    const int32_t n = slots_.count(list);
    // Style counts from 1, so the loop includes n and starting at 0 would raise an exception.
    for (int32_t i = 1; i <= n; ++i) {
      // The returned reference is owned here and released at the end of each round; the snapshot
      // pushed below does not need the object.
      Obj run(slots_.entry(list, i));
      runs.push_back(slots_.Read(run.get()));
    }
    return runs;
  }
};

TEST_F(StyleData, ColourComponentsAndTextColorFollowEachOther) {
  Obj o(ObjectSpace::Get().NewInstance("StyleDataKZQ"));
  StyleRun fresh = slots_.Read(o.get());
  EXPECT_FALSE(fresh.colorAvailable);
  EXPECT_EQ(fresh.textColor, 0u);
  slots_.setTextColor(o.get(), 0x123456);
  StyleRun r = slots_.Read(o.get());
  // Setting the packed colour widens each byte by repeating it: 0x12 * 0x101 = 0x1212. So 0 stays
  // 0 and 0xFF becomes the full 0xFFFF.
  EXPECT_EQ(r.red, 0x1212);
  EXPECT_EQ(r.green, 0x3434);
  EXPECT_EQ(r.blue, 0x5656);
  EXPECT_TRUE(r.colorAvailable);
  slots_.setGreen(o.get(), 0xFFFF);
  // Each component contributes its high byte, so 0xFFFF in green replaces 0x34 by 0xFF and the
  // other two bytes stay.
  EXPECT_EQ(slots_.textColor(o.get()), 0x12FF56u);
  slots_.setRed(o.get(), 0xAB00);
  EXPECT_EQ(slots_.textColor(o.get()), 0xABFF56u);
  slots_.setBlue(o.get(), 0x01CD);
  // The low byte is dropped, not rounded: 0x01CD gives 0x01.
  EXPECT_EQ(slots_.textColor(o.get()), 0xABFF01u);
  // Components outside 0 to 65535 are not clamped: they spill over.
  slots_.setBlue(o.get(), 0x12345);
  // 0x12345 shifted right by 8 is 0x123, one bit too wide for blue. It is combined by OR, so the
  // surplus bit falls on green, which is 0xFF already: 0xABFF00 | 0x123 = 0xABFF23.
  EXPECT_EQ(slots_.textColor(o.get()), 0xABFF23u);
  slots_.setRed(o.get(), -256);
  // The sign bits of -256 fill the top byte as well: red contributes 0xFFFF0000, green 0xFF00 and
  // the blue from before 0x123, together 0xFFFFFF23.
  EXPECT_EQ(slots_.textColor(o.get()), 0xFFFFFF23u);
  // Each component setter makes the colour available.
  Obj other(ObjectSpace::Get().NewInstance("StyleDataKZQ"));
  slots_.setBlue(other.get(), 0xFF00);
  StyleRun b = slots_.Read(other.get());
  EXPECT_TRUE(b.colorAvailable);
  EXPECT_EQ(b.textColor, 0xFFu);
}

TEST_F(StyleData, FontIDClearsFontNameAndTextSetsTextLength) {
  Obj o(ObjectSpace::Get().NewInstance("StyleDataKZQ"));
  slots_.setFontID(o.get(), 21);
  // The name has to be set after the ID, because setting the ID discards the name, as the second
  // setFontID shows.
  slots_.setFontName(o.get(), Str("Geneva").get());
  StyleRun named = slots_.Read(o.get());
  EXPECT_EQ(named.fontID, 21);
  EXPECT_EQ(named.fontName.bytes, "Geneva");
  slots_.setFontID(o.get(), 3);
  StyleRun cleared = slots_.Read(o.get());
  EXPECT_EQ(cleared.fontID, 3);
  EXPECT_TRUE(cleared.fontName.nil);
  slots_.setText(o.get(), Str("hello").get());
  EXPECT_EQ(slots_.Read(o.get()).textLength, 5);
  slots_.setText(o.get(), Str("\xC3\xA9t\xC3\xA9").get());
  StyleRun utf8 = slots_.Read(o.get());
  // TextLength counts bytes, not characters: the two accented letters take two bytes each and the
  // "t" one, so three characters give 5.
  EXPECT_EQ(utf8.textLength, 5);
  EXPECT_EQ(utf8.text.bytes, "\xC3\xA9t\xC3\xA9");
  // A null string is accepted as an empty text and brings the length back to 0.
  slots_.setText(o.get(), nullptr);
  EXPECT_EQ(slots_.Read(o.get()).textLength, 0);
  // The same string set again is still held.
  kzq::StringRef name("Monaco", kUTF8);
  slots_.setFontName(o.get(), name.get());
  slots_.setFontName(o.get(), name.get());
  EXPECT_EQ(slots_.Read(o.get()).fontName.bytes, "Monaco");
  // TextLength follows from Text and has no setter. Asking for one fails when binding, before any
  // call is made.
  EXPECT_THROW(Bind<void(REALobject, int32_t)>("StyleDataKZQ.TextLength"), kzq::BindError);
  slots_.setBold(o.get(), 1);
  slots_.setStyle(o.get(), 0x41);
  StyleRun fields = slots_.Read(o.get());
  EXPECT_TRUE(fields.bold);
  EXPECT_EQ(fields.style, 0x41);
}

TEST_F(StyleData, AListMadeByTheApplicationHasNoEntries) {
  Obj list(ObjectSpace::Get().NewInstance("StyleDataListKZQ"));
  // Count is a stored number that can be set without creating entries. Style checks its index
  // against the entries really held, hence the range "1 to 0" in the message although Count reads
  // 3.
  slots_.setCount(list.get(), 3);
  EXPECT_EQ(slots_.count(list.get()), 3);
  EXPECT_EQ(RaisedBy([&] { slots_.entry(list.get(), 1); }),
            "OutOfBoundsException: Parameter index to method Item is too big. Range is 1 to 0, but value is 1.");
}

// Mac style data: a count and 20-byte run records, in the machine's order.
struct MacRun {
  // Order and widths follow the record: 4 bytes for start and eight fields of 2 bytes make 20. The
  // style bits sit in the high byte of styleWord.
  int32_t start;
  int16_t height, ascent, font;
  uint16_t styleWord;
  int16_t size;
  uint16_t red, green, blue;
};

// The count is passed apart from the runs, so that tests can write one that does not agree with
// the records that follow.
std::string MacData(int16_t count, const std::vector<MacRun>& runs) {
  std::string data(reinterpret_cast<const char*>(&count), 2);
  for (const MacRun& r : runs) {
    // Appends field by field with each field's own size, so padding that a compiler may add to
    // MacRun never gets into the data.
    auto put = [&data](const auto& v) { data.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(r.start), put(r.height), put(r.ascent), put(r.font), put(r.styleWord), put(r.size), put(r.red),
        put(r.green), put(r.blue);
  }
  return data;
}

// Ten bytes whose digits equal their offsets, so an expected text shows directly where a run
// starts and ends.
const std::string kMacText = "0123456789";

class MacDecoder : public StyleData {
 protected:
  kzq::Slot<REALobject(REALstring, REALstring)> decode_ = Global<REALobject(REALstring, REALstring)>(
      "DecompileMacStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ");
  // The temporary argument strings live until the end of the full expression, so they outlast the
  // call. Obj takes over the returned reference, which may be null.
  Obj Decode(const std::string& text, const std::string& styles, uint32_t encoding = kUTF8) {
    return Obj(decode_(Str(text, encoding).get(), Str(styles, kBytes).get()));
  }
};

TEST_F(MacDecoder, RunsTakeTheTextUpToTheNextStart) {
  const MacRun first{0, 12, 9, 3, 0x0500, 10, 0x1234, 0xABCD, 0xFFFF};
  const MacRun second{4, 16, 12, 21, 0x7F00, 14, 0, 0x00FF, 0x0100};
  Obj list = Decode(kMacText, MacData(2, {first, second}), kLatin1);
  ASSERT_NE(list.get(), nullptr);
  EXPECT_EQ(slots_.count(list.get()), 2);
  std::vector<StyleRun> runs = Runs(list.get());
  ASSERT_EQ(runs.size(), 2u);
  const StyleRun& a = runs[0];
  EXPECT_EQ(a.textOffset, 0);
  EXPECT_EQ(a.textHeight, 12);
  EXPECT_EQ(a.fontID, 3);
  EXPECT_EQ(a.textSize, 10);
  // The high byte of 0x0500 is 5, that is 1 for bold plus 4 for underline. The second run's 0x7F
  // sets all seven flags.
  EXPECT_EQ(a.style, 5);
  EXPECT_TRUE(a.bold);
  EXPECT_FALSE(a.italic);
  EXPECT_TRUE(a.underline);
  EXPECT_FALSE(a.outline || a.shadow || a.condense || a.extend);
  EXPECT_EQ(a.red, 0x1234);
  EXPECT_EQ(a.green, 0xABCD);
  EXPECT_EQ(a.blue, 0xFFFF);
  EXPECT_EQ(a.textColor, 0x12ABFFu);
  // The Mac decoder fills in the colour and the font ID but leaves both availability flags false,
  // and the record holds no font name.
  EXPECT_FALSE(a.colorAvailable);
  EXPECT_FALSE(a.fontAvailable);
  EXPECT_TRUE(a.fontName.nil);
  // The first run ends where the second starts, so it covers bytes 0 to 3. The last has no
  // successor and takes the remaining 6 bytes from offset 4.
  EXPECT_EQ(a.text.bytes, "0123");
  // Mac runs inherit the encoding of the text passed in, unlike the Windows decoder's runs below.
  EXPECT_EQ(a.text.encoding, kLatin1);
  EXPECT_EQ(a.textLength, 4);
  const StyleRun& b = runs[1];
  EXPECT_EQ(b.style, 0x7F);
  EXPECT_TRUE(b.bold && b.italic && b.underline && b.outline && b.shadow && b.condense && b.extend);
  // High bytes again: green 0x00FF contributes 0 and blue 0x0100 contributes 1.
  EXPECT_EQ(b.textColor, 0x000001u);
  EXPECT_EQ(b.text.bytes, "456789");
  EXPECT_EQ(b.textLength, 6);
  EXPECT_EQ(RaisedBy([&] { slots_.entry(list.get(), 0); }),
            "OutOfBoundsException: Parameter index to method Item is too small. Range is 1 to 2, but value is 0.");
  EXPECT_EQ(RaisedBy([&] { slots_.entry(list.get(), 3); }),
            "OutOfBoundsException: Parameter index to method Item is too big. Range is 1 to 2, but value is 3.");
}

TEST_F(MacDecoder, AnEntryOutlivesItsList) {
  Obj run;
  {
    Obj list = Decode(kMacText, MacData(1, {MacRun{0, 1, 1, 1, 0, 1, 0, 0, 0}}));
    // The entry is kept while the list is released at the closing brace, so its text must not
    // depend on memory owned by the list.
    run = Obj(slots_.entry(list.get(), 1));
  }
  EXPECT_EQ(slots_.Read(run.get()).text.bytes, kMacText);
}

TEST_F(MacDecoder, EdgeCasesOfTheRunText) {
  struct Case {
    const char* what;
    std::vector<int32_t> starts;
    std::vector<std::string> texts;  // "<nil>" for none
  };
  // A run has text only if its start is within the text, the next start is greater, and that next
  // start is not past the end. A run reaching too far is not shortened: with {0, 12} over ten
  // bytes the first gets nothing. In the last case INT32_MIN - INT32_MAX would wrap to 1 in 32
  // bits and look like a valid length.
  const Case cases[] = {
      {"start beyond the text", {0, 12}, {"<nil>", "<nil>"}},
      {"start at the end", {0, 10}, {"0123456789", "<nil>"}},
      {"runs out of order", {6, 2}, {"<nil>", "23456789"}},
      {"empty run", {3, 3}, {"<nil>", "3456789"}},
      {"negative start", {-5, 2}, {"<nil>", "23456789"}},
      {"lowest start", {INT32_MIN, 0}, {"<nil>", "0123456789"}},
      {"sum beyond 32 bits", {2, INT32_MAX}, {"<nil>", "<nil>"}},
      {"difference beyond 32 bits", {INT32_MAX, INT32_MIN}, {"<nil>", "<nil>"}},
  };
  for (const Case& c : cases) {
    std::vector<MacRun> records;
    for (int32_t s : c.starts) records.push_back(MacRun{s, 1, 1, 1, 0, 9, 0, 0, 0});
    Obj list = Decode(kMacText, MacData(static_cast<int16_t>(records.size()), records));
    ASSERT_NE(list.get(), nullptr) << c.what;
    std::vector<StyleRun> runs = Runs(list.get());
    ASSERT_EQ(runs.size(), c.texts.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      const bool nil = c.texts[i] == "<nil>";
      EXPECT_EQ(runs[i].text.nil, nil) << c.what << " run " << i;
      EXPECT_EQ(runs[i].textLength, nil ? 0 : static_cast<int32_t>(c.texts[i].size())) << c.what << " run " << i;
      if (!nil) {
        EXPECT_EQ(runs[i].text.bytes, c.texts[i]) << c.what << " run " << i;
      }
      // The offset is reported as it stands in the record, even when it is negative or beyond the
      // text and the run has no text.
      EXPECT_EQ(runs[i].textOffset, c.starts[i]) << c.what;
    }
  }
  // Without text no run has one.
  Obj noText(decode_(nullptr, Str(MacData(1, {MacRun{0, 1, 1, 1, 0, 1, 0, 0, 0}}), kBytes).get()));
  ASSERT_NE(noText.get(), nullptr);
  EXPECT_TRUE(Runs(noText.get())[0].text.nil);
}

TEST_F(MacDecoder, DataThatGivesNoList) {
  // A complete record set of 22 bytes, 2 for the count and 20 for the run, so the first case below
  // is a single byte short.
  const std::string one = MacData(1, {MacRun{0, 1, 1, 1, 0, 1, 0, 0, 0}});
  struct Case {
    const char* what;
    std::string styles;
  };
  const Case cases[] = {
      {"21 bytes", one.substr(0, 21)},
      {"no bytes", ""},
      {"count 0", MacData(0, {MacRun{}})},
      {"count -1", MacData(-1, {MacRun{}})},
      {"count -32768", MacData(INT16_MIN, {MacRun{}})},
  };
  // Such data yields a null object, not an empty list, so callers have to test for it. The count
  // is a signed 16-bit value, and anything below 1 is refused even though a full record follows.
  for (const Case& c : cases) EXPECT_EQ(Decode(kMacText, c.styles).get(), nullptr) << c.what;
}

TEST_F(MacDecoder, TruncatedDataDecodesTheRecordsItHolds) {
  std::vector<MacRun> records;
  // Starts are 0, 2, 4, 6 and 8, and the font ID repeats the index, so each decoded run can be
  // traced to its record.
  for (int32_t i = 0; i < 5; ++i) records.push_back(MacRun{2 * i, 1, 1, static_cast<int16_t>(i), 0, 1, 0, 0, 0});
  // The count says 5 (and then 32767) while the data is cut at every length.
  for (int16_t count : {int16_t{5}, int16_t{INT16_MAX}}) {
    const std::string full = MacData(count, records);
    for (size_t length = 22; length <= full.size(); ++length) {
      Obj list = Decode(kMacText, full.substr(0, length));
      ASSERT_NE(list.get(), nullptr) << length;
      // Whole records after the 2-byte count: a length of 41 holds one, 42 holds two. The number
      // expected depends on the data alone, which is why the counts 5 and 32767 must give the same
      // result.
      const int32_t held = static_cast<int32_t>((length - 2) / 20);
      std::vector<StyleRun> runs = Runs(list.get());
      ASSERT_EQ(static_cast<int32_t>(runs.size()), held) << length;
      for (int32_t i = 0; i < held; ++i) {
        EXPECT_EQ(runs[i].fontID, i);
        // The last record held runs to the end of the text.
        const std::string expected = kMacText.substr(static_cast<size_t>(2 * i), i + 1 < held ? 2 : std::string::npos);
        EXPECT_EQ(runs[i].text.bytes, expected) << length << " run " << i;
      }
    }
  }
}

class WinDecoder : public StyleData {
 protected:
  kzq::Slot<REALobject(REALstring, REALstring)> decode_ = Global<REALobject(REALstring, REALstring)>(
      "DecompileWinStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ");
  Obj Decode(const std::string& text, const std::string& styles, uint32_t encoding = kUTF8) {
    return Obj(decode_(Str(text, encoding).get(), Str(styles, kBytes).get()));
  }
};

TEST_F(WinDecoder, OneRunPerByteOfText) {
  // Flags, then the font size: no name, no colour.
  Obj list = Decode("abc", std::string("\x01\x09\x02\x0A\x04\x0B", 6));
  ASSERT_NE(list.get(), nullptr);
  std::vector<StyleRun> runs = Runs(list.get());
  ASSERT_EQ(runs.size(), 3u);
  const char* texts[] = {"a", "b", "c"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].text.bytes, texts[i]);
    EXPECT_EQ(runs[i].textColor, 0u);
    EXPECT_FALSE(runs[i].colorAvailable);
    EXPECT_FALSE(runs[i].fontAvailable);
    EXPECT_TRUE(runs[i].fontName.nil);
    EXPECT_EQ(runs[i].textSize, static_cast<int32_t>(9 + i));
    // The low flag bits become the style as they are: 1 bold, 2 italic, 4 underline.
    EXPECT_EQ(runs[i].style, 1 << i);
    // The Windows decoder leaves TextLength at 0 although the run holds one byte of text, so the
    // length cannot be relied on here as it can after Text.Set or the Mac decoder.
    EXPECT_EQ(runs[i].textLength, 0);
  }
  EXPECT_TRUE(runs[0].bold && !runs[0].italic && !runs[0].underline);
  EXPECT_TRUE(runs[1].italic && !runs[1].bold);
  EXPECT_TRUE(runs[2].underline);
}

TEST_F(WinDecoder, FontNameAndColourInTheirOrder) {
  // Flags 0x18 (name and colour) with bold, italic and underline, name length 5,
  // the name, red, blue and green, the size.
  Obj list = Decode("x", std::string("\x1F\x05" "Arial\x01\x02\x03\x0C", 11), kCP1252);
  ASSERT_NE(list.get(), nullptr);
  std::vector<StyleRun> runs = Runs(list.get());
  ASSERT_EQ(runs.size(), 1u);
  const StyleRun& r = runs[0];
  EXPECT_EQ(r.fontName.bytes, "Arial");
  EXPECT_EQ(r.fontName.encoding, kASCII);
  EXPECT_TRUE(r.fontAvailable);
  EXPECT_TRUE(r.colorAvailable);
  // Each colour byte is repeated to fill 16 bits: 1 * 257 = 257, 2 * 257 = 514, 3 * 257 = 771.
  // Blue comes before green in the data, which the three different values make visible.
  EXPECT_EQ(r.red, 257);
  EXPECT_EQ(r.blue, 514);
  EXPECT_EQ(r.green, 771);
  // This decoder stores the components and marks the colour as available, but TextColor is not
  // computed from them and remains 0.
  EXPECT_EQ(r.textColor, 0u);
  EXPECT_EQ(r.textSize, 12);
  EXPECT_EQ(r.style, 7);
  EXPECT_EQ(r.text.bytes, "x");
  // The text was passed as kCP1252 and the run reads kASCII, so the argument's encoding is not
  // carried over to the run.
  EXPECT_EQ(r.text.encoding, kASCII);
  // An empty name makes no font name; a name of high bytes is Mac Roman.
  std::vector<StyleRun> named = Runs(Decode("xy", std::string("\x08\x00\x09\x08\x02\xA5\xA5\x0A", 8)).get());
  ASSERT_EQ(named.size(), 2u);
  EXPECT_FALSE(named[0].fontAvailable);
  EXPECT_TRUE(named[0].fontName.nil);
  EXPECT_EQ(named[1].fontName.bytes, "\xA5\xA5");
  EXPECT_EQ(named[1].fontName.encoding, kMacRoman);
}

TEST_F(WinDecoder, RecordsCutOffOrBeyondTheText) {
  struct Case {
    const char* what;
    std::string text;
    std::string styles;
    std::vector<std::string> texts;  // "<nil>" for none; empty vector: no list
  };
  // A record that is cut off is dropped and decoding ends there; the whole records before it are
  // kept, and with none there is no list. Missing text is different, as the records remain and
  // their runs have no text. In the last case 0xFF announces a name and a colour, while 0xE7 has
  // both bits clear and is followed by its size alone.
  const Case cases[] = {
      {"no style data", "abc", "", {}},
      {"flags without size", "abc", "\x01", {}},
      {"name length beyond the data", "abc", std::string("\x08\xFF" "Ari", 5), {}},
      {"name without size", "abc", std::string("\x08\x03" "Ari", 5), {}},
      {"colour cut off", "abc", std::string("\x10\x01\x02", 3), {}},
      {"second record cut off", "abc", std::string("\x00\x09\x18\x05" "Ari", 7), {"a"}},
      {"more records than text", "a", std::string("\x00\x09\x00\x09\x00\x09", 6), {"a", "<nil>", "<nil>"}},
      {"no text", "", std::string("\x00\x09", 2), {"<nil>"}},
      {"every flag bit", "ab", std::string("\xFF\x01" "A\x01\x02\x03\x0C" "\xE7\x0D", 9), {"a", "b"}},
  };
  for (const Case& c : cases) {
    Obj list = Decode(c.text, c.styles);
    // An empty vector stands for "no list", so the null object is checked and the rest, which
    // would read from it, is skipped.
    if (c.texts.empty()) {
      EXPECT_EQ(list.get(), nullptr) << c.what;
      continue;
    }
    ASSERT_NE(list.get(), nullptr) << c.what;
    std::vector<StyleRun> runs = Runs(list.get());
    ASSERT_EQ(runs.size(), c.texts.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].text.nil, c.texts[i] == "<nil>") << c.what << " run " << i;
      if (c.texts[i] != "<nil>") {
        EXPECT_EQ(runs[i].text.bytes, c.texts[i]) << c.what << " run " << i;
      }
    }
  }
}

TEST_F(WinDecoder, EveryPrefixOfTheDataDecodesItsWholeRecords) {
  // Records of every shape: plain, named, coloured, named and coloured.
  const std::string records[] = {std::string("\x00\x09", 2), std::string("\x08\x02" "Ab\x0A", 5),
                                 std::string("\x10\x01\x02\x03\x0B", 5), std::string("\x1B\x03" "Abc\x04\x05\x06\x0C", 9)};
  std::string data;
  // Holds the offset just after each record: 2, 7, 12, 21 in the first round, then the same steps
  // on from 21.
  std::vector<size_t> ends;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& r : records) {
      data += r;
      ends.push_back(data.size());
    }
  }
  // Twelve letters for three rounds of four records, so each record has one byte of text and no
  // run lacks its own.
  const std::string text = "abcdefghijkl";
  for (size_t length = 0; length <= data.size(); ++length) {
    Obj list = Decode(text, data.substr(0, length));
    // Counts the records that end within the prefix. A length of 11 covers the ends at 2 and 7 but
    // not at 12, so two runs are expected.
    size_t whole = 0;
    while (whole < ends.size() && ends[whole] <= length) ++whole;
    if (whole == 0) {
      EXPECT_EQ(list.get(), nullptr) << length;
      continue;
    }
    ASSERT_NE(list.get(), nullptr) << length;
    std::vector<StyleRun> runs = Runs(list.get());
    ASSERT_EQ(runs.size(), whole) << length;
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(runs[i].text.bytes, text.substr(i, 1)) << length;
  }
}

// Hostile bytes: every value of a one- and two-byte style string, and the
// Mac layout over data filled with one byte, decode without reading outside
// their input (AddressSanitizer watches the sanitize build).
TEST_F(StyleData, ArbitraryBytesDecodeSafely) {
  auto mac = Global<REALobject(REALstring, REALstring)>(
      "DecompileMacStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ");
  auto win = Global<REALobject(REALstring, REALstring)>(
      "DecompileWinStyleDataKZQ(text as string, styles as string) as StyleDataListKZQ");
  kzq::StringRef text("abc", kUTF8);
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const char bytes[2] = {static_cast<char>(a), static_cast<char>(b)};
      Obj list(win(text.get(), Str(std::string_view(bytes, 2), kBytes).get()));
      if (list.get() != nullptr) {
        // Two bytes make one record when neither the name bit 0x08 nor the colour bit 0x10 is set.
        // With either set more bytes are needed and there is no list, so more than one run is
        // impossible.
        EXPECT_EQ(Runs(list.get()).size(), 1u);
      }
    }
    Obj one(win(text.get(), Str(std::string(1, static_cast<char>(a)), kBytes).get()));
    // One byte can hold flags but no size, so there is no complete record for any value.
    EXPECT_EQ(one.get(), nullptr);
    // The lengths lie around record ends: 22 is exactly one record, 41 one byte short of two, 42
    // exactly two, and 63 is three records and a byte left over.
    for (size_t length : {22u, 41u, 42u, 63u}) {
      Obj list(mac(text.get(), Str(std::string(length, static_cast<char>(a)), kBytes).get()));
      // Both bytes of the count are the fill byte, so the byte order does not matter. Fill 1 gives
      // 257, far more than the data holds; from 0x80 on the count is negative and no list is
      // expected.
      const int16_t count = static_cast<int16_t>((a << 8) | a);
      const size_t expected = count < 1 ? 0 : std::min<size_t>(static_cast<size_t>(count), (length - 2) / 20);
      EXPECT_EQ(list.get() == nullptr ? 0 : Runs(list.get()).size(), expected) << a << " " << length;
    }
  }
}

}  // namespace
