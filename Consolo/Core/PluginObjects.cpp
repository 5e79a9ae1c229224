/*
 * Turns calls on the C++ wrappers into calls through the bound plug-in slots, converting arguments
 * and results on the way. Strings go in as borrowed handles; returned strings and objects are
 * adopted, so that their reference is released by the C++ value that holds them. Dates and
 * variants are turned into host objects that live for one call. Some properties have accessor
 * slots, while others are read straight from the instance's memory by Field. The slots must have
 * been bound before any of these functions is called.
 */
#include "Consolo/Core/PluginObjects.h"

#include <cstdlib>
#include <cstring>

#include "Host/Arrays.h"
#include "Consolo/Core/PluginTable.h"
#include "Library/HostValues.h"
#include "Host/MemoryBlocks.h"
#include "Host/Objects.h"

namespace kzq::consolo {

namespace {

// Takes over the reference that a plug-in function hands back with its result, so the caller has
// nothing to release. A string that stays owned elsewhere must go through String::Borrow instead,
// as in Backtrace.
String Owned(REALstring s) { return String::Adopt(s); }
// The same transfer for a returned object: the Ref becomes the holder of the reference the plug-in
// gave.
Ref<HostObject> OwnedObject(REALobject o) { return HostObject::Adopt(o); }

// A host date for the length of one call.
class HostDate {
 public:
  // The conversion yields a reference this object owns and the destructor gives back, also when
  // the call in between throws. Copying is deleted because two copies would unlock the same
  // reference twice.
  explicit HostDate(const Ref<Date>& date) : date_(ToHostDate(date)) {}
  ~HostDate() { ObjectSpace::Unlock(date_); }
  HostDate(const HostDate&) = delete;
  HostDate& operator=(const HostDate&) = delete;
  REALobject Handle() const { return date_; }

 private:
  REALobject date_;
};

// A host variant for the length of one call.
class HostVariant {
 public:
  // Works as HostDate does: one reference taken here, one given back in the destructor. The handle
  // must not be kept beyond the scope of this object.
  explicit HostVariant(const Variant& value) : variant_(ToHostVariant(value)) {}
  ~HostVariant() { ObjectSpace::Unlock(variant_); }
  HostVariant(const HostVariant&) = delete;
  HostVariant& operator=(const HostVariant&) = delete;
  REALobject Handle() const { return variant_; }

 private:
  REALobject variant_;
};

}  // namespace

// Creates the instance by its class name at run time, so a class that is not loaded shows up here
// as an exception and not as a nil wrapper. The New functions rely on this and use the handle
// without a check.
Ref<HostObject> PluginObject::NewInstanceOf(const char* className) {
  Ref<HostObject> object = HostObject::NewInstance(className);
  if (!object) throw UnsupportedOperationException(String("The plug-in class ") + className + " is not loaded");
  return object;
}

// Reads a property that is a plain field by copying its bytes out of the instance, without calling
// the plug-in. T must have the width of the stored field, since sizeof T bytes are copied and
// nothing here compares the types: a Boolean is one byte and is read as uint8_t, an Integer four
// and is read as int32_t.
template <class T>
T PluginObject::Field(std::string_view name) const {
  // Handle raises for a nil wrapper, so the object is present from here on.
  REALobject o = Handle();
  const PropertyInfo* p = o->cls != nullptr ? o->cls->FindProperty(name) : nullptr;
  // A property without the field getter is refused, because its param could not be taken as an
  // offset into the data.
  if (p == nullptr || p->owner == nullptr || !p->fieldGetter) {
    throw UnsupportedOperationException(String("No field property ") + String(name));
  }
  T value{};
  // The offset counts from the data of the class that declares the property, which need not be the
  // object's own class. memcpy makes the read valid whatever the alignment of the field.
  std::memcpy(&value, p->owner->Data(o) + p->param, sizeof value);
  return value;
}
// The template's body is visible only in this source file, while inline members in the header use
// it from other files. These instantiations give the linker the three types in use; a field of
// another type needs a line of its own here.
template int32_t PluginObject::Field<int32_t>(std::string_view) const;
template uint8_t PluginObject::Field<uint8_t>(std::string_view) const;
// Copies the pointer only and takes no reference, so the result belongs to the instance and must
// not be adopted or unlocked.
template REALobject PluginObject::Field<REALobject>(std::string_view) const;

// ---- UUIDKZQ ------------------------------------------------------------------

UUIDKZQ UUIDKZQ::New() { return UUIDKZQ(NewInstanceOf("UUIDKZQ")); }
// Called without an instance, unlike New: the plug-in makes the object and its reference is
// adopted.
UUIDKZQ UUIDKZQ::UUID() { return UUIDKZQ(OwnedObject(Plugins().UUID_UUID())); }
UUIDKZQ UUIDKZQ::RandomUUID() { return UUIDKZQ(OwnedObject(Plugins().UUID_RandomUUID())); }
String UUIDKZQ::Validate(const String& text, int32_t mode, int32_t requiredVersion) {
  // The text's handle is only lent for the call; the result is a new reference and is adopted.
  return Owned(Plugins().UUID_Validate(text.Handle(), mode, requiredVersion));
}
bool UUIDKZQ::Valid() const { return Field<uint8_t>("Valid") != 0; }
String UUIDKZQ::ValueHexString() const { return Owned(Plugins().UUID_ValueHexString(Handle())); }
String UUIDKZQ::ValueString() const { return Owned(Plugins().UUID_ValueString(Handle())); }
String UUIDKZQ::ValueFormattedString() const { return Owned(Plugins().UUID_ValueFormattedString(Handle())); }
// Copies the plug-in's block into a MemoryBlock of the library, so the result does not depend on
// the host block. A nil block gives a null Ref.
Ref<MemoryBlock> UUIDKZQ::ValueMemory() const {
  REALobject block = Plugins().UUID_ValueMemory(Handle());
  if (block == nullptr) return nullptr;
  // The length is given explicitly, so zero bytes within the UUID do not cut the copy short.
  std::string bytes(reinterpret_cast<const char*>(MemoryBlockBytes(block)),
                    static_cast<size_t>(MemoryBlockSize(block)));
  // The bytes must be copied out before this line, since giving back the reference may free the
  // block.
  ObjectSpace::Unlock(block);
  return MemoryBlock::FromString(String::FromBytes(bytes));
}

// ---- DateDifferenceKZQ --------------------------------------------------------

DateDifferenceKZQ DateDifferenceKZQ::New() {
  DateDifferenceKZQ d(NewInstanceOf("DateDifferenceKZQ"));
  // Making the instance does not run the declared Constructor, which is a slot of its own and has
  // to be called on the new object.
  Plugins().DateDifference_Constructor(d.Handle());
  return d;
}

DateDifferenceKZQ DateDifferenceKZQ::New(const Ref<Date>& startDate, const Ref<Date>& endDate) {
  DateDifferenceKZQ d(NewInstanceOf("DateDifferenceKZQ"));
  // Both host dates stay alive until the function returns, thus past the call that reads them.
  HostDate start(startDate), end(endDate);
  Plugins().DateDifference_ConstructorWithDates(d.Handle(), start.Handle(), end.Handle());
  return d;
}

bool DateDifferenceKZQ::IsLeapYear(int32_t year) { return Plugins().DateDifference_IsLeapYear(year); }

// Works the span out again on the same instance. The method is const because the wrapper keeps its
// reference; the figures in the plug-in object do change.
bool DateDifferenceKZQ::Calc(const Ref<Date>& startDate, const Ref<Date>& endDate) const {
  HostDate start(startDate), end(endDate);
  return Plugins().DateDifference_Calc(Handle(), start.Handle(), end.Handle());
}

// The three second counts pass through the plug-in's own accessors, while figures such as Year and
// Day are read as fields.
double DateDifferenceKZQ::TotalSeconds() const { return Plugins().DateDifference_TotalSeconds_Get(Handle()); }
void DateDifferenceKZQ::SetTotalSeconds(double v) const { Plugins().DateDifference_TotalSeconds_Set(Handle(), v); }
double DateDifferenceKZQ::StartTotalSeconds() const {
  return Plugins().DateDifference_StartTotalSeconds_Get(Handle());
}
void DateDifferenceKZQ::SetStartTotalSeconds(double v) const {
  Plugins().DateDifference_StartTotalSeconds_Set(Handle(), v);
}
double DateDifferenceKZQ::EndTotalSeconds() const { return Plugins().DateDifference_EndTotalSeconds_Get(Handle()); }
void DateDifferenceKZQ::SetEndTotalSeconds(double v) const {
  Plugins().DateDifference_EndTotalSeconds_Set(Handle(), v);
}
// The date object still belongs to the instance, so it is converted without unlocking it, in
// contrast to the objects returned by plug-in functions.
Ref<Date> DateDifferenceKZQ::StartDate() const { return FromHostDate(Field<REALobject>("StartDate")); }
Ref<Date> DateDifferenceKZQ::EndDate() const { return FromHostDate(Field<REALobject>("EndDate")); }

// ---- Darwin figures -----------------------------------------------------------

DarwinTaskInfoKZQ DarwinTaskInfoKZQ::New() { return DarwinTaskInfoKZQ(NewInstanceOf("DarwinTaskInfoKZQ")); }
// Refreshes the figures in place; the wrapper and its handle stay the same.
bool DarwinTaskInfoKZQ::Update() const { return Plugins().DarwinTaskInfo_Update(Handle()); }
double DarwinTaskInfoKZQ::SuspendCount() const { return Plugins().DarwinTaskInfo_SuspendCount_Get(Handle()); }
double DarwinTaskInfoKZQ::VirtualSize() const { return Plugins().DarwinTaskInfo_VirtualSize_Get(Handle()); }
double DarwinTaskInfoKZQ::ResidentSize() const { return Plugins().DarwinTaskInfo_ResidentSize_Get(Handle()); }
double DarwinTaskInfoKZQ::UserTime() const { return Plugins().DarwinTaskInfo_UserTime_Get(Handle()); }
double DarwinTaskInfoKZQ::SystemTime() const { return Plugins().DarwinTaskInfo_SystemTime_Get(Handle()); }
double DarwinTaskInfoKZQ::Faults() const { return Plugins().DarwinTaskInfo_Faults_Get(Handle()); }
double DarwinTaskInfoKZQ::PageIns() const { return Plugins().DarwinTaskInfo_PageIns_Get(Handle()); }
double DarwinTaskInfoKZQ::COWFaults() const { return Plugins().DarwinTaskInfo_COWFaults_Get(Handle()); }
double DarwinTaskInfoKZQ::MessagesSent() const { return Plugins().DarwinTaskInfo_MessagesSent_Get(Handle()); }
double DarwinTaskInfoKZQ::MessagesReceived() const {
  return Plugins().DarwinTaskInfo_MessagesReceived_Get(Handle());
}
double DarwinTaskInfoKZQ::SystemCallsMach() const { return Plugins().DarwinTaskInfo_SystemCallsMach_Get(Handle()); }
double DarwinTaskInfoKZQ::SystemCallsUnix() const { return Plugins().DarwinTaskInfo_SystemCallsUnix_Get(Handle()); }
double DarwinTaskInfoKZQ::ContextSwitches() const { return Plugins().DarwinTaskInfo_ContextSwitches_Get(Handle()); }

DarwinResourceUsageKZQ DarwinResourceUsageKZQ::Get() {
  // A nil result is not turned into an exception here: the caller has to test the wrapper with
  // IsNil before reading a figure.
  return DarwinResourceUsageKZQ(OwnedObject(Plugins().GetDarwinResourceUsageKZQ()));
}
double DarwinResourceUsageKZQ::UserTimeUsed() const {
  return Plugins().DarwinResourceUsage_UserTimeUsed_Get(Handle());
}
double DarwinResourceUsageKZQ::SystemTimeUsed() const {
  return Plugins().DarwinResourceUsage_SystemTimeUsed_Get(Handle());
}
uint32_t DarwinResourceUsageKZQ::IntegralMaxResidentSetSize() const {
  return Plugins().DarwinResourceUsage_IntegralMaxResidentSetSize_Get(Handle());
}

DarwinVMStatisticsKZQ DarwinVMStatisticsKZQ::Get() {
  // As with the resource usage, nil passes through and a figure read from it then raises.
  return DarwinVMStatisticsKZQ(OwnedObject(Plugins().GetDarwinVMStatisticsKZQ()));
}

// ---- modules and global methods -------------------------------------------------

namespace SystemInformationKZQ {
// The functions of this module take no instance, so they need only the bound slots. The strings
// they return are adopted like any other result.
String ComputerName() { return Owned(Plugins().SystemInformation_ComputerName()); }
String OSName() { return Owned(Plugins().SystemInformation_OSName()); }
String OSVersionString() { return Owned(Plugins().SystemInformation_OSVersionString()); }
String WinProductKey() { return Owned(Plugins().SystemInformation_WinProductKey()); }
String MacSerialNumber() { return Owned(Plugins().SystemInformation_MacSerialNumber()); }
String CPUBrandString() { return Owned(Plugins().SystemInformation_CPUBrandString()); }
int32_t ProcessorCount(int32_t mode) { return Plugins().SystemInformation_ProcessorCount(mode); }
}  // namespace SystemInformationKZQ

namespace SignalHandlerKZQ {
// These are shared methods: the flags belong to the signal number and not to a wrapper object, so
// every caller sees the same ones.
bool SetFlagHandler(int32_t signal, bool collect) { return Plugins().SignalHandler_SetFlagHandler(signal, collect); }
bool IsFlagSet(int32_t signal) { return Plugins().SignalHandler_IsFlagSet(signal); }
void ClearFlag(int32_t signal) { Plugins().SignalHandler_ClearFlag(signal); }
int32_t SignalStatus(int32_t signal) { return Plugins().SignalHandler_SignalStatus(signal); }
bool SendSignalToSelf(int32_t signal) { return Plugins().SignalHandler_SendSignalToSelf(signal); }
}  // namespace SignalHandlerKZQ

String SHA512Hash(const String& data) { return Owned(Plugins().SHA512_Hash(data.Handle())); }

// Copies the host's string array into a vector and then gives the array back.
std::vector<String> Backtrace(int32_t maxFrames, int32_t skip) {
  REALobject array = Plugins().BacktraceKZQ(maxFrames, skip);
  std::vector<String> frames;
  const int32_t upper = ArrayUpperBound(array);
  // The upper bound is the last index and not the count: 2 means the three elements 0, 1 and 2,
  // and -1, an empty array, skips the loop.
  for (int32_t i = 0; i <= upper; ++i) {
    REALstring s = nullptr;
    // The array keeps its own reference to each element, so the string is borrowed and not
    // adopted. An element that cannot be read becomes an empty string, which keeps the later
    // frames at their index.
    frames.push_back(ArrayRead<REALstring>(array, i, &s) ? String::Borrow(s) : String());
  }
  // Released only after the loop, because the elements read belong to the array.
  ObjectSpace::Unlock(array);
  return frames;
}

String ReplaceNonPrintableCharacters(const String& s, int32_t replaceValue) {
  return Owned(Plugins().ReplaceNonPrintableCharactersKZQ(s.Handle(), replaceValue));
}

// Returns the last index, so a caller walks the array with GetVariantArrayValue from 0 up to and
// including this number.
int32_t GetVariantArrayUbound(const Variant& v) {
  HostVariant value(v);
  return Plugins().GetVariantArrayUboundKZQ(value.Handle());
}

// Two host variants are in play: the argument, released by its holder, and the returned element,
// released by hand below.
Variant GetVariantArrayValue(const Variant& v, int32_t index) {
  HostVariant value(v);
  REALobject element = Plugins().GetVariantArrayValueKZQ(value.Handle(), index);
  // The value has to be taken over before the element is unlocked.
  Variant result = FromHostVariant(element);
  ObjectSpace::Unlock(element);
  return result;
}

void ExitWithCode(int32_t code) {
  Plugins().ExitKZQ(code);
  // The slot's type does not tell the compiler that the call ends the process; this line keeps the
  // function's noreturn promise.
  std::exit(code);  // ExitKZQ does not return
}

}  // namespace kzq::consolo
