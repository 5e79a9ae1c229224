// The value description rules of the object details page (ToStr and
// ArrayType) over the plug-ins that the application binds: nil and scalars,
// cutting and cleaning, arrays of each element type, dictionaries, pages,
// controls, styles, named and titled objects, and descriptions that raise.
#include "ConsoloTestSupport.h"

#include "Consolo/Inspection/ObjectDetailsPage.h"
#include "InspectionTestSupport.h"
#include "Web/WebButton.h"

namespace kzq::consolo::test {
namespace {

using Page = class ObjectDetailsPage;

class ValueDescriptionTest : public ConsoloTest {};

TEST_F(ValueDescriptionTest, ScalarsNilAndText) {
  // One text is over the limit of 200 characters and one exactly on it; only the longer one is cut
  // and gets the three dots.
  std::string long300(300, 'x'), long200(200, 'y');
  struct Case {
    Variant value;
    std::string text;
  } cases[] = {
      {Variant(), "nil"},
      {Variant(int32_t(0)), "0"},
      {Variant(String()), ""},
      {Variant(int64_t(-12345678901)), "-12345678901"},
      {Variant(2.5), "2.5"},
      {Variant(true), "True"},
      {Variant(String(long300)), std::string(200, 'x') + "..."},
      {Variant(String(long200)), long200},
      {Variant("a\tb"), "a.b"},
      {Variant("line\r\nbreak"), "line..break"},
      {Variant("caf\xC3\xA9"), "caf.."},  // an accented letter is two bytes in UTF-8
      {Variant(String::FromBytes("caf\xE9")), "caf."},  // no encoding: taken as Latin-1, one byte
      {Variant(Date::FromSQLDateTime("2016-01-31 23:59:07")), "2016-01-31 23:59:07"},
  };
  // The cases show that each byte outside printable ASCII becomes one full stop, so a tab gives
  // one and a carriage return with line feed gives two. Nil has a word of its own, while an empty
  // string stays empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    String shown = Page::ToStr(c.value);
    EXPECT_EQ(shown.ToUTF8(), c.text);
    // The encoding is checked only where there is text; an empty result may carry any.
    if (!shown.IsEmpty()) {
      EXPECT_EQ(shown.Encoding(), TextEncoding::ASCII());
    }
  }
  // The cut comes before the replacement: 200 two-byte letters give 400 full stops.
  std::string accents;
  // The 250 letters take 500 bytes. Cutting first keeps 200 letters, or 400 bytes, and each byte
  // then becomes a full stop. Replacing first would leave 500 full stops, cut down to 200.
  for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(Page::ToStr(Variant(String(accents))).ToUTF8(), std::string(400, '.') + "...");
}

TEST_F(ValueDescriptionTest, ArraysByElementTypeAndCount) {
  // The same page is used in several arrays below, once twice in one array, where each place
  // counts as an item.
  Ref<WebPage> page = New<WebPage>();
  page->SetTitle("Objects");
  // For arrays of Object the first element decides the name: a page followed by a dictionary gives
  // "Web.WebPage", while an empty array or one that starts with nil stays "Object". An array of
  // Date keeps its type even with nil in front. Type codes without a name give "?". The count
  // reads "no items" for 0, "one items" for 1, and the number from 2 on.
  struct Case {
    Variant array;
    const char* type;
    const char* text;
  } cases[] = {
      {Variant(New<Array<int32_t>>(std::initializer_list<int32_t>{1, 2, 3})), "Integer",
       "Array of Integer with 3 items"},
      {Variant(New<Array<String>>()), "String", "Array of String with no items"},
      {Variant(New<Array<double>>(std::initializer_list<double>{1.5})), "Double", "Array of Double with one items"},
      {Variant(New<Array<int64_t>>(std::initializer_list<int64_t>{1, 2})), "Long", "Array of Long with 2 items"},
      {Variant(New<Array<float>>(std::initializer_list<float>{1})), "Single", "Array of Single with one items"},
      {Variant(New<Array<bool>>(std::initializer_list<bool>{true, false})), "Boolean", "Array of Boolean with 2 items"},
      {Variant(New<Array<Color>>(std::initializer_list<Color>{Color(1u)})), "Color", "Array of Color with one items"},
      {Variant(New<Array<Currency>>(std::initializer_list<Currency>{Currency{1}})), "Currency",
       "Array of Currency with one items"},
      {Variant(New<Array<Ref<Date>>>(std::initializer_list<Ref<Date>>{nullptr, New<Date>()})), "Date",
       "Array of Date with 2 items"},
      {Variant(New<Array<Ref<Object>>>()), "Object", "Array of Object with no items"},
      {Variant(New<Array<Ref<Object>>>(std::initializer_list<Ref<Object>>{nullptr, page, page})), "Object",
       "Array of Object with 3 items"},
      {Variant(New<Array<Ref<Object>>>(std::initializer_list<Ref<Object>>{page, New<Dictionary>()})), "Web.WebPage",
       "Array of Web.WebPage with 2 items"},
      {Variant(New<Array<Ref<Object>>>(std::initializer_list<Ref<Object>>{New<Dictionary>()})), "Library.Dictionary",
       "Array of Library.Dictionary with one items"},
      {Variant(New<OddArray>(VarType::kCString, 2)), "CString", "Array of CString with 2 items"},
      {Variant(New<OddArray>(VarType::kPtr, 0)), "Ptr", "Array of Ptr with no items"},
      {Variant(New<OddArray>(99, 1)), "?", "Array of ? with one items"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The name is checked alone and then inside the sentence, so a failure shows whether the type
    // or the wording around it is wrong.
    EXPECT_EQ(Page::ArrayType(c.array).ToUTF8(), c.type);
    EXPECT_EQ(Page::ToStr(c.array).ToUTF8(), c.text);
  }
}

TEST_F(ValueDescriptionTest, DictionariesPagesControlsStylesAndNamedObjects) {
  // Two entries here and none in the dictionary made inside the table show that dictionaries
  // always give their count as a number, so 0 is not written as "no" as it is for arrays.
  Ref<Dictionary> dictionary = New<Dictionary>();
  dictionary->SetValue(1, "a");
  dictionary->SetValue(2, "b");
  Ref<WebPage> page = New<WebPage>();
  page->SetTitle("Objects");
  Ref<WebButton> button = New<WebButton>();
  // A control is described by its name, whereas the page above is described by its title.
  button->SetName("BackButton");
  Ref<Named> named = New<Named>();
  named->Name = "x";
  Ref<Titled> titled = New<Titled>();
  titled->Title = "The Title";
  // Named and Titled stand for classes without a rule of their own: they are shown by full class
  // name with the property that was found. An object with neither gives "?".
  struct Case {
    Variant value;
    std::string text;
  } cases[] = {
      {Variant(dictionary), "Dictionary with 2 entries"},
      {Variant(New<Dictionary>()), "Dictionary with 0 entries"},
      {Variant(page), "WebPage: Objects"},
      {Variant(button), "WebControl: BackButton"},
      {Variant(WebStyle::_Create("Plain")), "WebStyle: Plain"},
      {Variant(named), "Consolo.Named with name: x"},
      {Variant(titled), "Consolo.Titled with title: The Title"},
      {Variant(New<Plain>()), "?"},
      {Variant(New<Raising>()), "NilObjectException: no name yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // For Raising, the exception must not leave ToStr. Its class and message become the
    // description, so one failing object does not keep the others from being shown.
    EXPECT_EQ(Page::ToStr(c.value).ToUTF8(), c.text);
  }
}

}  // namespace
}  // namespace kzq::consolo::test
