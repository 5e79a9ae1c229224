/*
 * Lists the living objects of one class and shows the contents of the selected one. The class is
 * taken from type, which must be set before update is called; update gathers the matching objects
 * in ObjectsToList, and ShowMore turns them into rows batch by batch, with a timer calling it
 * again while some are left. A finished row holds its object weakly, so the object may be gone
 * when the row is selected, and updateDetails looks it up afresh. Descriptions pass through ToStr,
 * which turns an exception into text so that one failing object does not end the listing.
 */
#include "Consolo/Inspection/ObjectDetailsPage.h"

#include "Web/ListLook.h"
#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/Session.h"
#include "Consolo/Core/Styles.h"
#include "Consolo/Inspection/ObjectsPage.h"
#include "Library/Date.h"
#include "Library/RuntimeExceptions.h"
#include "Web/WebStyle.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ObjectDetailsPage, "ObjectDetailsPage", KZQ_PROPERTY(type), KZQ_PROPERTY(ObjectsToList))

namespace {

// Rows listed per batch, and the pause before the next batch.
constexpr int32_t kBatch = 100;
constexpr int32_t kBatchPause = 2000;
// Characters of a description shown before "...".
constexpr int64_t kShownCharacters = 200;

// What a description that raised reads as.
String ExceptionText(const RuntimeException& error) {
  // An exception without a message is shown by its class name alone, without a trailing colon.
  String message = error.Message();
  return message.IsEmpty() ? error.ClassName() : error.ClassName() + ": " + message;
}

// The text of a value read by `read`, or of the exception reading it raised.
template <class Read>
String Guarded(Read&& read) {
  // Catches everything, so a failed read costs one cell and not the rest of the list. The
  // conversion has to stay inside the handler, where there still is a current exception.
  try {
    return read();
  } catch (...) {
    return ExceptionText(RuntimeException::FromCurrentException());
  }
}

}  // namespace

// The array exists from the start, so Event_Hidden can clear it even when update has never run.
ObjectDetailsPage::ObjectDetailsPage() : ObjectsToList(New<Array<Variant>>()) {
  Setup({.title = "Objects", .width = 600, .height = 600, .minWidth = 600,
         .minHeight = 400});
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Caption("Back"),
                              On<Event::Action>(this, &ObjectDetailsPage::BackButton_Action));
  UpdateButton = Add<WebButton>("UpdateButton", {480, 14, 100, 22}, Anchor::Top | Anchor::Right, Caption("Update"),
                                On<Event::Action>(this, &ObjectDetailsPage::UpdateButton_Action));
  List = Add<WebListBox>("List", {20, 48, 560, 154}, Anchor::Left | Anchor::Top | Anchor::Right,
                         ListLook({"Class for Object", "Hash", "Details"}, ""),
                         On<Event::SelectionChanged>(this, &ObjectDetailsPage::List_SelectionChanged));
  DetailsList = Add<WebListBox>("DetailsList", {20, 214, 560, 366}, Anchor::All, ListLook({"Key", "Value"}, "*"));
  UpdateTimer = Add<WebTimer>("UpdateTimer", {548, 48, 32, 32}, [](WebTimer& t) {
    t.SetPeriod(kBatchPause);
    // Starts switched off; ShowMore arms it when a batch leaves objects behind.
    t.SetMode(WebTimer::ModeOff);
  }, On<Event::Action>(this, &ObjectDetailsPage::UpdateTimer_Action));
}

void ObjectDetailsPage::Event_Open() {
  AdminOnlyPage::Event_Open();
  List->SetColumnStyle(1, RightAlignedTextStyle());
}

// Rows already listed stay, but a listing cut short here does not resume by itself: it takes
// another update to gather the objects again.
void ObjectDetailsPage::Event_Hidden() {
  AdminOnlyPage::Event_Hidden();
  // Off the screen the page holds no object strongly: the objects not
  // listed yet are let go, and the batch timer with them.
  ObjectsToList->Clear();
  UpdateTimer->SetMode(WebTimer::ModeOff);
}

// ---- the listing ------------------------------------------------------------

void ObjectDetailsPage::update() {
  DetailsList->DeleteAllRows();
  List->DeleteAllRows();
  // Drops what an unfinished listing left over; otherwise those objects would be listed along with
  // the newly gathered ones.
  ObjectsToList->Clear();
  Runtime::ObjectIterator it(RuntimeDebugCopyObjectList());
  while (it.MoveNext()) {
    Ref<Object> o = it.Current();
    // Exactly the class: one record per class, compared by identity.
    if (type && Introspection::GetType(o).get() == type.get()) ObjectsToList->Append(Variant(o));
  }
  ShowMore();
}

void ObjectDetailsPage::ShowMore() {
  // With 250 objects, the first call lists 100, the next one 100 more two seconds later, and a
  // third the last 50 without arming the timer. Exactly 100 objects also leave it unarmed, because
  // none remain. The timer fires once per arming, so each batch has to ask for the next.
  int32_t added = 0;
  while (added < kBatch && ObjectsToList->Count() > 0) {
    // Takes the object out of the array, so the page's strong hold on it ends with this pass of
    // the loop.
    Variant o = ObjectsToList->Pop();
    String d = ToStr(o);
    Ref<Introspection::TypeInfo> cls = Introspection::GetType(o);
    List->AddRow(cls ? cls->FullName() : String("?"), Hex(VariantHash(o)), d);
    // Must directly follow AddRow, since LastIndex stands for the row just added. The tag is a
    // weak reference so that looking at an object does not keep it alive.
    List->SetRowTag(List->LastIndex(), Variant(New<WeakRef>(o.ObjectValue())));
    ++added;
  }
  if (added == kBatch && ObjectsToList->Count() > 0) UpdateTimer->SetMode(WebTimer::ModeSingle);
}

void ObjectDetailsPage::List_SelectionChanged(WebListBox& sender) {
  DetailsList->DeleteAllRows();
  int32_t row = sender.ListIndex();
  // Without a selection the index is negative, and the details stay empty as just cleared.
  if (row >= 0) updateDetails(sender.RowTag(row));
}

void ObjectDetailsPage::updateDetails(const Variant& value) {
  Variant v = value;
  // Row tags arrive as weak references and are unwrapped here; other values are taken as they are.
  // An object that has ended gives nil and shows no details. While it is shown, v holds it
  // strongly, so it cannot vanish halfway.
  if (Ref<WeakRef> weak = v.As<WeakRef>()) v = Variant(weak->Value());
  if (v.IsNil()) return;
  // Dictionaries and arrays are tested first, because ShowObject would list their properties
  // instead of their entries.
  if (Ref<Dictionary> d = v.As<Dictionary>()) {
    ShowDIctionary(d);
  } else if (VariantIsArray(v)) {
    ShowArray(v);
  } else {
    ShowObject(v);
  }
}

void ObjectDetailsPage::ShowDIctionary(const Ref<Dictionary>& d) {
  if (!d) return;
  for (const Variant& key : d->Keys()) {
    // The lookup itself sits inside Guarded, so an entry that cannot be read still gets its row,
    // with the exception as its value.
    DetailsList->AddRow(ToStr(key), Guarded([&] { return ToStr(d->Value(key)); }));
  }
}

void ObjectDetailsPage::ShowArray(const Variant& v) {
  const int32_t code = VariantGetArrayElementType(v);
  if (code == VarType::kObject) {
    // The upper bound is the last index, so an empty array, at -1, adds no rows.
    const int32_t ub = GetVariantArrayUbound(v);
    for (int32_t i = 0; i <= ub; ++i) {
      DetailsList->AddRow(Str(i), Guarded([&] { return ToStr(GetVariantArrayValue(v, i)); }));
    }
    return;
  }
  // Arrays of other element types are read through their common base, so each element can be
  // formatted by its type below.
  Ref<ArrayBase> array = v.As<ArrayBase>();
  if (!array) return;
  for (int64_t i = 0; i <= array->Ubound(); ++i) {
    Variant e = array->ElementAsVariant(i);
    String text;
    switch (code) {
      case VarType::kInteger: text = Str(e.IntegerValue()); break;
      case VarType::kLong: text = Str(e.Int64Value()); break;
      case VarType::kSingle:
      case VarType::kDouble: text = Str(e.DoubleValue()); break;
      case VarType::kCurrency: text = e.StringValue(); break;  // the amount to the cent, not 7 digits
      case VarType::kDate: {
        Ref<Date> date = e.DateValue();
        text = date ? date->SQLDateTime() : String("nil");
        break;
      }
      case VarType::kString: text = e.StringValue(); break;
      case VarType::kBoolean:
      case VarType::kColor: text = VariantToString(e); break;
      default: return;  // no rows for other element types
    }
    DetailsList->AddRow(Str(i), text);
  }
}

void ObjectDetailsPage::ShowObject(const Variant& v) {
  Ref<Introspection::TypeInfo> c = Introspection::GetType(v);
  if (!c) return;
  Ref<Object> o = v.ObjectValue();
  for (const Ref<Introspection::PropertyInfo>& p : c->GetProperties()) {
    // ToStr guards only the description of a value it already has; the outer Guarded also covers a
    // property that raises while being read.
    DetailsList->AddRow(p->Name(), Guarded([&] { return ToStr(p->Value(o)); }));
  }
}

void ObjectDetailsPage::UpdateButton_Action(WebButton&) { update(); }

// A tick left over from an earlier listing lists the next batch early, or adds nothing when the
// array is empty.
void ObjectDetailsPage::UpdateTimer_Action(WebTimer&) { ShowMore(); }

void ObjectDetailsPage::BackButton_Action(WebButton&) {
  // Clears what is on display before leaving; objects still waiting to be listed are let go in
  // Event_Hidden.
  List->DeleteAllRows();
  DetailsList->DeleteAllRows();
  ObjectsPage()->Show();
}

// ---- value description rules ---------------------------------------------------

String ObjectDetailsPage::ToStr(const Variant& v) {
  String s = Guarded([&] { return ToStrInternal(v); });
  // An encoding is needed before the text is measured and cut, as both count characters. Latin-1
  // suits bytes of unknown origin because it reads each byte as one character.
  if (s.Encoding().IsNil()) s = DefineEncoding(s, TextEncoding::ISOLatin1());
  // "..." in the text's own encoding, so that the text's bytes stay as they are.
  if (s.Len() > kShownCharacters) s = kzq::Left(s, kShownCharacters) + DefineEncoding(String("..."), s.Encoding());
  return ReplaceNonPrintableCharacters(s, 46);
}

String ObjectDetailsPage::ToStrInternal(const Variant& v) {
  // The order of the tests decides the wording: kinds with a description of their own come first,
  // then the general text form, then a name or title. Exceptions may leave this method, so it is
  // called through ToStr, which turns them into text.
  if (v.IsNil()) return "nil";
  if (VariantIsArray(v)) {
    const int32_t ub = GetVariantArrayUbound(v);
    const String t = ArrayType(v);
    if (ub == -1) return "Array of " + t + " with no items";
    if (ub == 0) return "Array of " + t + " with one items";
    // The count is one more than the upper bound, so 4 means 5 items. It is widened first so that
    // adding one cannot overflow 32 bits.
    return "Array of " + t + " with " + Str(static_cast<int64_t>(ub) + 1) + " items";
  }
  if (Ref<Dictionary> d = v.As<Dictionary>()) return "Dictionary with " + Str(d->Count()) + " entries";
  if (Ref<WebPage> page = v.As<WebPage>()) return "WebPage: " + page->Title();
  if (Ref<WebControl> control = v.As<WebControl>()) return "WebControl: " + control->Name();
  if (Ref<WebStyle> style = v.As<WebStyle>()) return "WebStyle: " + style->Name();
  // These two exceptions only mean that the value has no text form, so the search goes on below.
  // Others pass through to the caller.
  try {
    return VariantToString(v);
  } catch (const IllegalCastException&) {
  } catch (const TypeMismatchException&) {
  }
  // An object without a text form: by its name or title property.
  Ref<Introspection::TypeInfo> c = Introspection::GetType(v);
  if (c) {
    const std::vector<Ref<Introspection::PropertyInfo>> properties = c->GetProperties();
    // All properties are searched for "name" before any is tried as "title", so a name wins even
    // when the title is declared first.
    for (const char* wanted : {"name", "title"}) {
      for (const Ref<Introspection::PropertyInfo>& p : properties) {
        if (!SameText(p->Name(), wanted)) continue;
        return c->FullName() + " with " + wanted + ": " + VariantToString(p->Value(v.ObjectValue()));
      }
    }
  }
  return "?";
}

String ObjectDetailsPage::ArrayType(const Variant& v) {
  switch (VariantGetArrayElementType(v)) {
    case VarType::kNil: return "Nil";
    case VarType::kInteger: return "Integer";
    case VarType::kLong: return "Long";
    case VarType::kSingle: return "Single";
    case VarType::kDouble: return "Double";
    case VarType::kCurrency: return "Currency";
    case VarType::kDate: return "Date";
    case VarType::kString: return "String";
    case VarType::kObject: {
      // Named after its first element's class; an empty array is not read.
      if (GetVariantArrayUbound(v) < 0) return "Object";
      // A mixed array is thus labelled by element 0 alone, and by "Object" when that element
      // yields no type.
      Ref<Introspection::TypeInfo> c = Introspection::GetType(GetVariantArrayValue(v, 0));
      return c ? c->FullName() : String("Object");
    }
    case VarType::kBoolean: return "Boolean";
    case VarType::kColor: return "Color";
    case VarType::kCString: return "CString";
    case VarType::kWString: return "WString";
    case VarType::kPString: return "PString";
    case VarType::kCFStringRef: return "CFStringRef";
    case VarType::kWindowPtr: return "WindowPtr";
    case VarType::kOSType: return "OSType";
    case VarType::kPtr: return "Ptr";
    case VarType::kStructure: return "Structure";
    default: return "?";
  }
}

Ref<class ObjectDetailsPage> Session::ObjectDetailsPage() { return PageInstance<class ObjectDetailsPage>(); }

Ref<class ObjectDetailsPage> ObjectDetailsPage() { return Session()->ObjectDetailsPage(); }

}  // namespace kzq::consolo
