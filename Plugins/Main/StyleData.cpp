/*
 * Turns a text and its style bytes, in a Mac or a Windows layout, into a StyleDataListKZQ of
 * StyleDataKZQ objects, and defines both classes. Each decoder first finds how many whole records
 * the data holds, then fills one object per record and gives it to a RunCollector, whose Finish
 * moves the collected array into a new list. Objects own references to their strings and the list
 * owns one to each object; the destructors release them. The decoders write fields directly, so
 * the side effects of the property setters, such as keeping TextColor and its components in step,
 * occur only when a property is assigned.
 */
#include "StyleData.h"

#include <cstddef>
#include <cstring>

#include "Support/HostExceptions.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq::main {

namespace {

// Instance data of StyleDataKZQ, one 32-bit word per field on the 32-bit
// build (Booleans in the first byte of theirs); strings are references the
// object holds.
struct StyleDataFields {
  RBBoolean Bold;
  int32_t TextOffset;
  RBBoolean Italic;
  int32_t TextHeight;
  RBBoolean Underline;
  int32_t FontID;
  RBBoolean Outline;
  REALstring FontName;
  RBBoolean Shadow;
  int32_t TextSize;
  RBBoolean Condense;
  RBColor TextColor;
  RBBoolean Extend;
  // Red, Green and Blue use the range 0 to 65535, while TextColor packs 8 bits of each.
  int32_t Red;
  RBBoolean ColorAvailable;
  int32_t Green;
  RBBoolean FontAvailable;
  int32_t Blue;
  REALstring Text;
  // Counted in bytes, not characters.
  int32_t TextLength;
  // The style bits as one number. It is stored separately from the Booleans, so assigning Bold
  // later leaves it unchanged.
  int32_t Style;
};

// The entries of a StyleDataListKZQ, each held with a reference.
struct StyleRuns {
  int32_t count;
  REALobject* entries;
};

// Instance data of StyleDataListKZQ.
struct StyleDataListFields {
  // A copy for the property of that name; the Style method takes its limit from runs->count
  // instead.
  int32_t Count;
  // Owned by the list; null means that there are no entries.
  StyleRuns* runs;
};

#if defined(__i386__)
// Pins the 32-bit layout: 21 fields of 4 bytes each make 84. A field that is moved or inserted
// changes the offsets after it and stops the build here.
static_assert(offsetof(StyleDataFields, Bold) == 0);
static_assert(offsetof(StyleDataFields, TextOffset) == 4);
static_assert(offsetof(StyleDataFields, Italic) == 8);
static_assert(offsetof(StyleDataFields, TextHeight) == 12);
static_assert(offsetof(StyleDataFields, Underline) == 16);
static_assert(offsetof(StyleDataFields, FontID) == 20);
static_assert(offsetof(StyleDataFields, Outline) == 24);
static_assert(offsetof(StyleDataFields, FontName) == 28);
static_assert(offsetof(StyleDataFields, Shadow) == 32);
static_assert(offsetof(StyleDataFields, TextSize) == 36);
static_assert(offsetof(StyleDataFields, Condense) == 40);
static_assert(offsetof(StyleDataFields, TextColor) == 44);
static_assert(offsetof(StyleDataFields, Extend) == 48);
static_assert(offsetof(StyleDataFields, Red) == 52);
static_assert(offsetof(StyleDataFields, ColorAvailable) == 56);
static_assert(offsetof(StyleDataFields, Green) == 60);
static_assert(offsetof(StyleDataFields, FontAvailable) == 64);
static_assert(offsetof(StyleDataFields, Blue) == 68);
static_assert(offsetof(StyleDataFields, Text) == 72);
static_assert(offsetof(StyleDataFields, TextLength) == 76);
static_assert(offsetof(StyleDataFields, Style) == 80);
static_assert(sizeof(StyleDataFields) == 84);
static_assert(offsetof(StyleDataListFields, Count) == 0);
static_assert(sizeof(StyleDataListFields) == 8);
#endif

StyleDataFields* Fields(REALobject self) { return InstanceData<StyleDataFields>(StyleDataClass(), self); }

StyleDataListFields* ListFields(REALobject self) {
  return InstanceData<StyleDataListFields>(StyleDataListClass(), self);
}

void LockObject(REALobject o) {
  if (o == nullptr) return;
  if (auto lock = KZQ_HOST(REALLockObject)) lock(o);
}

void UnlockObject(REALobject o) {
  if (o == nullptr) return;
  if (auto unlock = KZQ_HOST(REALUnlockObject)) unlock(o);
}

REALobject NewObject(const char* className) {
  auto make = KZQ_HOST(PluginNewInstance);
  return make != nullptr ? make(className) : nullptr;
}

// Replaces a string field, holding a reference to the new value.
void StoreString(REALstring* field, REALstring value) {
  // The new value is locked before the old one is released, so storing the string that the field
  // already holds cannot free it in between.
  REALLockString(value);
  REALstring old = *field;
  *field = value;
  REALUnlockString(old);
}

// TextColor from the upper bytes of the three components. The arithmetic is
// that of 32-bit signed values, nothing clamped: components outside 0 to
// 65535 spill into the neighbouring bytes.
RBColor ColorOf(int32_t red, int32_t green, int32_t blue) {
  // Red 65535, green 32896 and blue 0 give 0xFF0000 | 0x8000 | 0 = 0xFF8000. Green already has its
  // upper byte in the right place, so only its low byte is masked off.
  return (static_cast<uint32_t>(red >> 8) << 16) | (static_cast<uint32_t>(green) & ~0xFFu) |
         static_cast<uint32_t>(blue >> 8);
}

// Setters of StyleDataKZQ's own properties (instance, accessor parameter, value).
void SetFontID(REALobject self, intptr_t, int32_t value) {
  StyleDataFields* d = Fields(self);
  d->FontID = value;
  // A name set earlier would no longer belong to the new ID, so it is released and cleared.
  // SetFontName leaves FontID alone.
  REALUnlockString(d->FontName);
  d->FontName = nullptr;
}

void SetFontName(REALobject self, intptr_t, REALstring value) { StoreString(&Fields(self)->FontName, value); }

void SetTextColor(REALobject self, intptr_t, RBColor value) {
  StyleDataFields* d = Fields(self);
  d->TextColor = value;
  // Multiplying by 257 repeats the byte in both halves: 0xFF becomes 65535 and 0x80 becomes
  // 0x8080. ColorOf takes the upper byte and so gets the same colour back.
  d->Red = static_cast<int32_t>((value >> 16) & 0xFF) * 257;
  d->Green = static_cast<int32_t>((value >> 8) & 0xFF) * 257;
  d->Blue = static_cast<int32_t>(value & 0xFF) * 257;
  d->ColorAvailable = 1;
}

void SetRed(REALobject self, intptr_t, int32_t value) {
  StyleDataFields* d = Fields(self);
  d->Red = value;
  // TextColor is rebuilt from the new value and the two stored components, so assigning the three
  // one after another ends in the right colour.
  d->TextColor = ColorOf(value, d->Green, d->Blue);
  d->ColorAvailable = 1;
}

void SetGreen(REALobject self, intptr_t, int32_t value) {
  StyleDataFields* d = Fields(self);
  d->Green = value;
  d->TextColor = ColorOf(d->Red, value, d->Blue);
  d->ColorAvailable = 1;
}

void SetBlue(REALobject self, intptr_t, int32_t value) {
  StyleDataFields* d = Fields(self);
  d->Blue = value;
  d->TextColor = ColorOf(d->Red, d->Green, value);
  d->ColorAvailable = 1;
}

void SetText(REALobject self, intptr_t, REALstring value) {
  StyleDataFields* d = Fields(self);
  StoreString(&d->Text, value);
  rbData bytes;
  bytes.SetString(value);
  // Keeps TextLength in step with Text; the property has no setter of its own.
  d->TextLength = bytes.length;
}

void StyleDataDestructor(REALobject self) {
  StyleDataFields* d = Fields(self);
  REALUnlockString(d->FontName);
  REALUnlockString(d->Text);
  // Cleared so that no released reference stays behind in the object.
  d->FontName = nullptr;
  d->Text = nullptr;
}

void StyleDataListDestructor(REALobject self) {
  StyleDataListFields* d = ListFields(self);
  if (StyleRuns* runs = d->runs) {
    // The entries are released before the array that holds them, and the array before the record
    // that points to it.
    for (int32_t i = 0; i < runs->count; ++i) UnlockObject(runs->entries[i]);
    FreeMemory(runs->entries);
    FreeMemory(runs);
  }
  d->runs = nullptr;
  d->Count = 0;
}

// StyleDataListKZQ.Style: entry `index`, counted from 1, with a reference
// of the caller's.
REALobject Style(REALobject self, int32_t index) {
  const StyleRuns* runs = ListFields(self)->runs;
  const int32_t n = runs != nullptr ? runs->count : 0;
  // With 3 entries, indexes 1 to 3 are valid. The limit passed to the exception is exclusive,
  // hence n + 1.
  if (index < 1 || index > n) {
    RaiseOutOfBoundsException(index, 1, static_cast<int64_t>(n) + 1, "index", "Item");
    return nullptr;
  }
  REALobject entry = runs->entries[index - 1];
  // The list keeps its own reference, so the returned object outlives the list if the caller still
  // holds it.
  LockObject(entry);
  return entry;
}

// The runs being decoded: created objects in order.
class RunCollector {
 public:
  explicit RunCollector(int64_t capacity) {
    if (capacity > 0) {
      entries_ = static_cast<REALobject*>(AllocateMemory(capacity * static_cast<int64_t>(sizeof(REALobject))));
      // Set only after the allocation succeeded. Otherwise the capacity stays 0, Full is true from
      // the start and the decoders' loops add nothing.
      if (entries_ != nullptr) capacity_ = capacity;
    }
  }
  ~RunCollector() {
    // Releases whatever was not handed over. After a successful Finish the count is 0 and nothing
    // is left to release.
    for (int32_t i = 0; i < count_; ++i) UnlockObject(entries_[i]);
    FreeMemory(entries_);
  }
  // A copy would share the array and release each run twice.
  RunCollector(const RunCollector&) = delete;
  RunCollector& operator=(const RunCollector&) = delete;

  bool Full() const { return count_ >= capacity_; }
  // Takes over the caller's reference without locking. There is no bounds check, so Full must have
  // been false.
  void Add(REALobject run) { entries_[count_++] = run; }

  // A new StyleDataListKZQ holding the runs, or nil when there are none or
  // the list cannot be made (the runs are then released).
  REALobject Finish() {
    if (count_ == 0) return nullptr;
    REALobject list = NewObject("StyleDataListKZQ");
    if (list == nullptr) return nullptr;
    auto* runs = static_cast<StyleRuns*>(AllocateMemory(sizeof(StyleRuns)));
    if (runs == nullptr) {
      // Only the empty list is dropped here; the runs still belong to the collector, whose
      // destructor releases them.
      UnlockObject(list);
      return nullptr;
    }
    runs->count = count_;
    runs->entries = entries_;
    StyleDataListFields* d = ListFields(list);
    d->runs = runs;
    d->Count = count_;
    // The array now belongs to the list. Without this reset the destructor would release the same
    // runs and free the same array again.
    entries_ = nullptr;
    count_ = 0;
    capacity_ = 0;
    return list;
  }

 private:
  REALobject* entries_ = nullptr;
  int64_t capacity_ = 0;
  int32_t count_ = 0;
};

template <typename T>
T Read(const unsigned char* at) {
  // Copied rather than read through a cast pointer, because the Mac records start at offset 2,
  // where a 4-byte value is not aligned. The bytes are taken in the machine's own order.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// A 2-byte record count comes first, then records of 20 bytes, so record i starts at 2 + 20 * i:
// record 0 at 2, record 1 at 22.
constexpr int32_t kMacHeader = 2;
constexpr int32_t kMacRecord = 20;

// The text of a run as a string in the text's encoding, or nil when the run
// lies outside the text.
REALstring RunText(const rbData& text, int64_t start, int64_t length, uint32_t encoding) {
  // The length is compared with what remains after the start, which avoids a sum that could
  // overflow. In a text of 10 bytes, start 8 allows length 2 but not 3.
  if (start < 0 || length <= 0 || start > text.length || length > text.length - start) return nullptr;
  return REALBuildUnicodeString(text.data + start, length, encoding);
}

// One record of the Windows layout, as the data holds it.
struct WinRecord {
  unsigned char flags;
  // Points into the style data, as the colour does, so both are valid only while those bytes are.
  const unsigned char* name;
  int32_t nameLength;
  const unsigned char* colour;  // red, blue, green; null without colour
  unsigned char size;
};

// Flags combine by addition: 25 = 16 + 8 + 1 means bold, with a font name and a colour in the
// record.
constexpr unsigned char kWinBold = 1, kWinItalic = 2, kWinUnderline = 4, kWinFontName = 8, kWinColour = 16;

// Reads the record at `at`; false when the data ends inside it.
bool ReadWinRecord(const unsigned char* data, int64_t length, int64_t* at, WinRecord* r) {
  // Works on a copy of the position and writes it back only after the whole record was read, so a
  // failed read leaves the caller's position alone. A record is a flag byte, an optional length
  // byte with the name, three optional colour bytes and a size byte. Flags 9 with the name "Arial"
  // take 1 + 1 + 5 + 1 = 8 bytes.
  int64_t p = *at;
  if (p >= length) return false;
  *r = WinRecord{};
  r->flags = data[p++];
  if (r->flags & kWinFontName) {
    if (p >= length) return false;
    r->nameLength = data[p++];
    // Checked before the name pointer is set, so a length byte that promises more than the data
    // has ends the decoding.
    if (r->nameLength > length - p) return false;
    r->name = data + p;
    p += r->nameLength;
  }
  if (r->flags & kWinColour) {
    if (length - p < 3) return false;
    r->colour = data + p;
    p += 3;
  }
  if (p >= length) return false;
  r->size = data[p++];
  *at = p;
  return true;
}

// The one argument supplies both the property's name and the field's offset, so a property must be
// spelled exactly like its field.
#define KZQ_STYLE_FIELD(name, type, setter)                                                                    \
  REALproperty {                                                                                               \
    nullptr, #name, type, 6, KZQ_FIELD_ACCESSOR, setter, offsetof(StyleDataFields, name), 0, 0, 0, 0, 0 \
  }

// A setter function stands where an assignment has to change other fields too or count references;
// the plain accessor serves the rest. TextLength has null there, as it follows Text.
REALproperty styleDataProperties[] = {
    KZQ_STYLE_FIELD(FontAvailable, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(ColorAvailable, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Bold, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Italic, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Underline, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Outline, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Shadow, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Condense, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(Extend, "Boolean", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(TextOffset, "Integer", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(TextHeight, "Integer", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(FontID, "Integer", Proc(&SetFontID)),
    KZQ_STYLE_FIELD(FontName, "String", Proc(&SetFontName)),
    KZQ_STYLE_FIELD(TextSize, "Integer", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(TextColor, "Color", Proc(&SetTextColor)),
    KZQ_STYLE_FIELD(Red, "Integer", Proc(&SetRed)),
    KZQ_STYLE_FIELD(Green, "Integer", Proc(&SetGreen)),
    KZQ_STYLE_FIELD(Blue, "Integer", Proc(&SetBlue)),
    KZQ_STYLE_FIELD(Text, "String", Proc(&SetText)),
    KZQ_STYLE_FIELD(Style, "Integer", KZQ_FIELD_ACCESSOR),
    KZQ_STYLE_FIELD(TextLength, "Integer", nullptr),
};
#undef KZQ_STYLE_FIELD

REALproperty styleDataListProperties[] = {
    {nullptr, "Count", "Integer", 6, KZQ_FIELD_ACCESSOR, KZQ_FIELD_ACCESSOR, offsetof(StyleDataListFields, Count), 0, 0,
     0, 0, 0},
};

REALmethodDefinition styleDataListMethods[] = {
    {Proc(&Style), nullptr, "Style(index as integer) as StyleDataKZQ", 0, 0, nullptr},
};

// NewObject looks the class up by this same name, so a renaming has to reach the strings in the
// decoders as well.
REALclassDefinition styleDataClass = ClassRecord({
    .name = "StyleDataKZQ",
    .dataSize = sizeof(StyleDataFields),
    .destructor = &StyleDataDestructor,
    .properties = styleDataProperties,
});

REALclassDefinition styleDataListClass = ClassRecord({
    .name = "StyleDataListKZQ",
    .dataSize = sizeof(StyleDataListFields),
    .destructor = &StyleDataListDestructor,
    .properties = styleDataListProperties,
    .methods = styleDataListMethods,
});

}  // namespace

REALclassDefinition& StyleDataClass() { return styleDataClass; }
REALclassDefinition& StyleDataListClass() { return styleDataListClass; }

REALobject DecompileMacStyleData(REALstring text, REALstring styles) {
  rbData textBytes, styleBytes;
  textBytes.SetString(text);
  styleBytes.SetString(styles);
  const uint32_t encoding = REALGetStringEncoding(text);
  const unsigned char* data = styleBytes.data;
  // The shortest usable data is 22 bytes, the header and one record; checking this first makes the
  // read of the count valid.
  if (data == nullptr || styleBytes.length < kMacHeader + kMacRecord) return nullptr;
  const int16_t declared = Read<int16_t>(data);
  if (declared < 1) return nullptr;
  // Only the records that the data holds in full.
  const int32_t held = (styleBytes.length - kMacHeader) / kMacRecord;
  // With 42 bytes two records fit, so a declared count of 5 is cut to 2; with 41 bytes only one
  // fits.
  const int32_t count = declared < held ? declared : held;
  auto startOf = [data](int32_t i) { return Read<int32_t>(data + kMacHeader + kMacRecord * i); };

  RunCollector runs(count);
  for (int32_t i = 0; i < count && !runs.Full(); ++i) {
    REALobject run = NewObject("StyleDataKZQ");
    // A run that could not be made is left out. The others keep their text, as each start and end
    // comes from the records and not from the runs made so far.
    if (run == nullptr) continue;
    const unsigned char* r = data + kMacHeader + kMacRecord * i;
    StyleDataFields* d = Fields(run);
    d->TextOffset = Read<int32_t>(r);
    d->TextHeight = Read<int16_t>(r + 4);
    d->FontID = Read<int16_t>(r + 8);
    const int32_t style = Read<uint16_t>(r + 10) >> 8;
    d->TextSize = Read<int16_t>(r + 12);
    d->Red = Read<uint16_t>(r + 14);
    d->Green = Read<uint16_t>(r + 16);
    d->Blue = Read<uint16_t>(r + 18);
    d->Style = style;
    d->Bold = (style & 1) != 0;
    d->Italic = (style & 2) != 0;
    d->Underline = (style & 4) != 0;
    d->Outline = (style & 8) != 0;
    d->Shadow = (style & 16) != 0;
    d->Condense = (style & 32) != 0;
    d->Extend = (style & 64) != 0;
    // The components were read as unsigned 16-bit values, so each fills just its own byte of the
    // colour.
    d->TextColor = (static_cast<uint32_t>(d->Red >> 8) << 16) | (static_cast<uint32_t>(d->Green) & 0xFF00u) |
                   static_cast<uint32_t>(d->Blue >> 8);
    if (textBytes.length > 0) {
      const int64_t start = d->TextOffset;
      // A run ends where the next record starts, and the last one at the end of the text. Offsets
      // 0 and 5 in a text of 11 bytes give runs of 5 and 6 bytes. Offsets that run backwards make
      // the length negative, and RunText then answers nil.
      const int64_t end = i + 1 < count ? startOf(i + 1) : textBytes.length;
      const int64_t length = end - start;
      if (REALstring s = RunText(textBytes, start, length, encoding)) {
        // The new string's reference passes straight to the object, so it is neither locked nor
        // released here.
        d->Text = s;
        d->TextLength = static_cast<int32_t>(length);
      }
    }
    runs.Add(run);
  }
  return runs.Finish();
}

REALobject DecompileWinStyleData(REALstring text, REALstring styles) {
  rbData textBytes, styleBytes;
  textBytes.SetString(text);
  styleBytes.SetString(styles);
  const uint32_t encoding = REALGetStringEncoding(text);
  const unsigned char* data = styleBytes.data;
  const int64_t length = styleBytes.length;
  if (data == nullptr || length <= 0) return nullptr;

  // A record cut off by the end of the data is left out.
  int64_t records = 0;
  WinRecord r;
  // A first pass only counts the complete records, which gives the collector its exact capacity
  // before any object is made.
  for (int64_t at = 0; ReadWinRecord(data, length, &at, &r);) ++records;

  RunCollector runs(records);
  int64_t position = 0;  // in the text
  int64_t at = 0;
  for (int64_t i = 0; i < records && !runs.Full(); ++i) {
    // Repeats the first pass over unchanged data for as many records as that pass counted, so the
    // result needs no test.
    ReadWinRecord(data, length, &at, &r);
    REALstring name = (r.flags & kWinFontName) != 0 ? REALBuildUnicodeString(r.name, r.nameLength, 0) : nullptr;
    REALobject run = NewObject("StyleDataKZQ");
    if (run == nullptr) {
      // No object took the name over, so it has to be released here.
      REALUnlockString(name);
      continue;
    }
    StyleDataFields* d = Fields(run);
    d->ColorAvailable = r.colour != nullptr;
    if (r.colour != nullptr) {
      // A colour byte is widened to 16 bits as in SetTextColor: 255 * 257 = 65535.
      d->Red = r.colour[0] * 257;
      d->Blue = r.colour[1] * 257;
      d->Green = r.colour[2] * 257;
    }
    d->TextColor = 0;
    // Keeps bold, italic and underline and drops the bits that only describe the record's layout:
    // flags 25 give style 1.
    d->Style = r.flags & 7;
    d->Bold = (r.flags & kWinBold) != 0;
    d->Italic = (r.flags & kWinItalic) != 0;
    d->Underline = (r.flags & kWinUnderline) != 0;
    d->FontAvailable = name != nullptr;
    // The object takes over the name's reference, or nil when the record has no name; its
    // destructor releases it.
    d->FontName = name;
    d->TextSize = r.size;
    // Each run stands for one byte of text, and a position past the end of the text gives nil.
    d->Text = RunText(textBytes, position, 1, encoding);
    ++position;
    runs.Add(run);
  }
  return runs.Finish();
}

}  // namespace kzq::main
