// Typed wrappers of the plug-in objects and functions Consolo uses, built on
// the bound slots of PluginTable.h. Each object wrapper holds one host
// reference to its plug-in instance; a wrapper of nil (a plug-in function
// that returned nil) raises NilObjectException when a member is read, as the
// platform does for a nil object.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "Library/Date.h"
#include "Library/MemoryBlock.h"
#include "Library/RuntimeObjects.h"
#include "Library/Text.h"
#include "Library/Variant.h"

namespace kzq::consolo {

// A plug-in object: the host instance behind a wrapper.
class PluginObject {
 public:
  PluginObject() = default;
  explicit PluginObject(Ref<HostObject> object) : object_(std::move(object)) {}
  bool IsNil() const { return !object_; }
  explicit operator bool() const { return static_cast<bool>(object_); }
  // The instance (raises NilObjectException for nil).
  REALobject Handle() const { return object_->Handle(); }
  const Ref<HostObject>& Object() const { return object_; }

 protected:
  // A new instance of the plug-in class; its constructor entry runs.
  static Ref<HostObject> NewInstanceOf(const char* className);
  // A field property, read as the host's standard accessor reads it.
  template <class T>
  T Field(std::string_view name) const;

 private:
  Ref<HostObject> object_;
};

// UUIDKZQ of the UUID plug-in: one 16-byte UUID.
class UUIDKZQ : public PluginObject {
 public:
  using PluginObject::PluginObject;
  // A new instance, holding a new UUID from the system generator.
  static UUIDKZQ New();
  // The shared methods: a new UUID from the system generator; a version 4 UUID from rand.
  static UUIDKZQ UUID();
  static UUIDKZQ RandomUUID();
  static String Validate(const String& text, int32_t mode = 0, int32_t requiredVersion = 0);

  bool Valid() const;
  String ValueHexString() const;        // 32 upper-case hexadecimal digits
  String ValueString() const;           // the 16 bytes
  String ValueFormattedString() const;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  Ref<MemoryBlock> ValueMemory() const;
};

// DateDifferenceKZQ of the Util plug-in: the span between two dates.
class DateDifferenceKZQ : public PluginObject {
 public:
  using PluginObject::PluginObject;
  // An instance with every figure 0 ("Constructor").
  static DateDifferenceKZQ New();
  // The span between the two dates ("Constructor(StartDate, EndDate)"); the
  // earlier comes first whatever the order given.
  static DateDifferenceKZQ New(const Ref<Date>& startDate, const Ref<Date>& endDate);
  static bool IsLeapYear(int32_t year);

  bool Calc(const Ref<Date>& startDate, const Ref<Date>& endDate) const;
  double TotalSeconds() const;
  void SetTotalSeconds(double value) const;
  double StartTotalSeconds() const;
  void SetStartTotalSeconds(double value) const;
  double EndTotalSeconds() const;
  void SetEndTotalSeconds(double value) const;

  int32_t Year() const { return Field<int32_t>("Year"); }
  int32_t Month() const { return Field<int32_t>("Month"); }
  int32_t Day() const { return Field<int32_t>("Day"); }
  int32_t Hour() const { return Field<int32_t>("Hour"); }
  int32_t Minute() const { return Field<int32_t>("Minute"); }
  int32_t Second() const { return Field<int32_t>("Second"); }
  int32_t TotalDay() const { return Field<int32_t>("TotalDay"); }
  bool Swap() const { return Field<uint8_t>("Swap") != 0; }
  bool Ready() const { return Field<uint8_t>("Ready") != 0; }
  Ref<Date> StartDate() const;
  Ref<Date> EndDate() const;
};

// DarwinTaskInfoKZQ of the Darwin plug-in: the process's task figures, read
// when it is made and by Update.
class DarwinTaskInfoKZQ : public PluginObject {
 public:
  using PluginObject::PluginObject;
  static DarwinTaskInfoKZQ New();
  bool Update() const;
  double SuspendCount() const;
  double VirtualSize() const;
  double ResidentSize() const;
  double UserTime() const;
  double SystemTime() const;
  double Faults() const;
  double PageIns() const;
  double COWFaults() const;
  double MessagesSent() const;
  double MessagesReceived() const;
  double SystemCallsMach() const;
  double SystemCallsUnix() const;
  double ContextSwitches() const;
};

// DarwinResourceUsageKZQ: the resource usage of the process; nil when it cannot be read.
class DarwinResourceUsageKZQ : public PluginObject {
 public:
  using PluginObject::PluginObject;
  static DarwinResourceUsageKZQ Get();  // DarwinGlobalsKZQ.GetDarwinResourceUsageKZQ
  double UserTimeUsed() const;
  double SystemTimeUsed() const;
  uint32_t IntegralMaxResidentSetSize() const;
};

// DarwinVMStatisticsKZQ: the machine's virtual-memory figures; nil when they cannot be read.
class DarwinVMStatisticsKZQ : public PluginObject {
 public:
  using PluginObject::PluginObject;
  static DarwinVMStatisticsKZQ Get();  // DarwinGlobalsKZQ.GetDarwinVMStatisticsKZQ
  int32_t Pagesize() const { return Field<int32_t>("Pagesize"); }
  int32_t FreePages() const { return Field<int32_t>("FreePages"); }
  int32_t ActivePages() const { return Field<int32_t>("ActivePages"); }
  int32_t InactivePages() const { return Field<int32_t>("InactivePages"); }
  int32_t WiredPages() const { return Field<int32_t>("WiredPages"); }
};

// The SystemInformationKZQ module.
namespace SystemInformationKZQ {
String ComputerName();
String OSName();
String OSVersionString();
String WinProductKey();
String MacSerialNumber();
String CPUBrandString();
int32_t ProcessorCount(int32_t mode = 0);
}  // namespace SystemInformationKZQ

// The shared methods of SignalHandlerKZQ that Consolo calls by class name.
namespace SignalHandlerKZQ {
bool SetFlagHandler(int32_t signal, bool collectStackTrace = false);
bool IsFlagSet(int32_t signal);
void ClearFlag(int32_t signal);
int32_t SignalStatus(int32_t signal);
bool SendSignalToSelf(int32_t signal);
}  // namespace SignalHandlerKZQ

// SHA512KZQ.Hash: the 64 bytes of the SHA-512 digest of the string's bytes.
String SHA512Hash(const String& data);
// BacktraceKZQ: the frames of the calling thread as text, `skip` frames left out.
std::vector<String> Backtrace(int32_t maxFrames = 0, int32_t skip = 2);
// ReplaceNonPrintableCharactersKZQ: every byte below 32 or from 128 replaced.
String ReplaceNonPrintableCharacters(const String& s, int32_t replaceValue = 46);
// GetVariantArrayUboundKZQ / GetVariantArrayValueKZQ of an array held in a Variant.
int32_t GetVariantArrayUbound(const Variant& v);
Variant GetVariantArrayValue(const Variant& v, int32_t index);
// ExitKZQ: the system library's exit with the code; does not return.
[[noreturn]] void ExitWithCode(int32_t code);

}  // namespace kzq::consolo
