// The plug-in members Consolo calls, each bound once at start by its
// declaration text into a typed slot of one table. Application code reaches
// the KZQ plug-ins only through these slots (and the typed wrappers of
// PluginObjects.h built on them); nothing else looks a plug-in member up.
//
// The table lists every member any part of the application calls, also
// those only later pages use, so that a plug-in folder that lacks one stops
// the start at once: "can't find plugin method " and the declaration on
// standard error, exit status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Library/RuntimeExceptions.h"

namespace kzq::consolo {

// The plug-ins of the application, in the order they are loaded, by the
// load names they lie under in "<executable name> Libs".
const std::vector<std::string>& PluginLoadNames();

// X(slot name, signature, declaration) for every bound member, in binding order.
#define CONSOLO_PLUGIN_SLOTS(X)                                                                                      \
  /* OpenSSL */                                                                                                      \
  X(SHA512_Hash, REALstring(REALstring), "SHA512KZQ.Hash(data as string) as string")                              \
  /* Darwin: constructor and destructor entries */                                                                   \
  X(DarwinChmod_Init, void(REALobject), "DarwinChmodKZQ.__init")                                                    \
  X(DarwinUser_Exit, void(REALobject), "DarwinUserKZQ.__exit")                                                      \
  X(DarwinUserList_Init, void(REALobject), "DarwinUserListKZQ.__init")                                              \
  X(DarwinUserList_Exit, void(REALobject), "DarwinUserListKZQ.__exit")                                              \
  X(DarwinGroup_Exit, void(REALobject), "DarwinGroupKZQ.__exit")                                                    \
  X(DarwinGroupList_Init, void(REALobject), "DarwinGroupListKZQ.__init")                                            \
  X(DarwinGroupList_Exit, void(REALobject), "DarwinGroupListKZQ.__exit")                                            \
  X(DarwinTaskInfo_Init, void(REALobject), "DarwinTaskInfoKZQ.__init")                                              \
  X(DarwinTaskInfo_Exit, void(REALobject), "DarwinTaskInfoKZQ.__exit")                                              \
  /* Darwin: file status and permissions */                                                                          \
  X(DarwinChmod_Size_Get, double(REALobject), "DarwinChmodKZQ.size.Get")                                            \
  X(DarwinChmod_Size_Set, void(REALobject, double), "DarwinChmodKZQ.size.Set")                                      \
  X(DarwinChmod_Blocks_Get, double(REALobject), "DarwinChmodKZQ.blocks.Get")                                        \
  X(DarwinChmod_Blocks_Set, void(REALobject, double), "DarwinChmodKZQ.blocks.Set")                                  \
  X(DarwinChmod_Chmod, int32_t(REALobject, REALstring, int32_t),                                                    \
    "DarwinChmodKZQ.chmod(path as string, mode as integer) as integer")                                              \
  X(DarwinChmod_Error, int32_t(REALobject), "DarwinChmodKZQ.error as integer")                                      \
  X(DarwinChmod_Stat, int32_t(REALobject, REALstring), "DarwinChmodKZQ.stat(path as string) as integer")            \
  X(DarwinChmod_Lstat, int32_t(REALobject, REALstring), "DarwinChmodKZQ.lstat(path as string) as integer")          \
  X(DarwinChmod_Chflags, int32_t(REALobject, REALstring, int32_t),                                                  \
    "DarwinChmodKZQ.chflags(path as string, flags as integer) as integer")                                           \
  X(DarwinChmod_Chown, int32_t(REALobject, REALstring, int32_t, int32_t),                                           \
    "DarwinChmodKZQ.chown(path as string, uid as integer, gid as integer) as integer")                               \
  /* Darwin: users and groups */                                                                                     \
  X(DarwinUser_CurrentGroupID, int32_t(REALobject), "DarwinUserKZQ.CurrentGroupID as integer")                      \
  X(DarwinUser_CurrentUserID, int32_t(REALobject), "DarwinUserKZQ.CurrentUserID as integer")                        \
  X(DarwinUser_CurrentEffectiveUserID, int32_t(REALobject), "DarwinUserKZQ.CurrentEffectiveUserID as integer")      \
  X(DarwinUser_LoadUserByID, void(REALobject, int32_t), "DarwinUserKZQ.LoadUserByID(userid as integer)")            \
  X(DarwinUser_LoadUserByName, void(REALobject, REALstring), "DarwinUserKZQ.LoadUserByName(name as string)")        \
  X(DarwinUserList_CurrentGroupID, int32_t(REALobject), "DarwinUserListKZQ.CurrentGroupID as integer")              \
  X(DarwinUserList_CurrentUserID, int32_t(REALobject), "DarwinUserListKZQ.CurrentUserID as integer")                \
  X(DarwinUserList_CurrentEffectiveUserID, int32_t(REALobject),                                                     \
    "DarwinUserListKZQ.CurrentEffectiveUserID as integer")                                                           \
  X(DarwinUserList_User, REALobject(REALobject, int32_t), "DarwinUserListKZQ.User(index as integer) as DarwinUserKZQ") \
  X(DarwinGroup_CurrentGroupID, int32_t(REALobject), "DarwinGroupKZQ.CurrentGroupID as integer")                    \
  X(DarwinGroup_CurrentUserID, int32_t(REALobject), "DarwinGroupKZQ.CurrentUserID as integer")                      \
  X(DarwinGroup_CurrentEffectiveUserID, int32_t(REALobject), "DarwinGroupKZQ.CurrentEffectiveUserID as integer")    \
  X(DarwinGroup_LoadGroupByID, void(REALobject, int32_t), "DarwinGroupKZQ.LoadGroupByID(Groupid as integer)")       \
  X(DarwinGroup_LoadGroupByName, void(REALobject, REALstring), "DarwinGroupKZQ.LoadGroupByName(name as string)")    \
  X(DarwinGroup_UserName, REALstring(REALobject, int32_t), "DarwinGroupKZQ.UserName(index as integer) as string")   \
  X(DarwinGroupList_CurrentGroupID, int32_t(REALobject), "DarwinGroupListKZQ.CurrentGroupID as integer")            \
  X(DarwinGroupList_CurrentUserID, int32_t(REALobject), "DarwinGroupListKZQ.CurrentUserID as integer")              \
  X(DarwinGroupList_CurrentEffectiveUserID, int32_t(REALobject),                                                    \
    "DarwinGroupListKZQ.CurrentEffectiveUserID as integer")                                                          \
  X(DarwinGroupList_Group, REALobject(REALobject, int32_t),                                                          \
    "DarwinGroupListKZQ.Group(index as integer) as DarwinGroupKZQ")                                                  \
  /* Darwin: task figures of the process */                                                                          \
  X(DarwinTaskInfo_SuspendCount_Get, double(REALobject), "DarwinTaskInfoKZQ.SuspendCount.Get")                      \
  X(DarwinTaskInfo_SuspendCount_Set, void(REALobject, double), "DarwinTaskInfoKZQ.SuspendCount.Set")                \
  X(DarwinTaskInfo_VirtualSize_Get, double(REALobject), "DarwinTaskInfoKZQ.VirtualSize.Get")                        \
  X(DarwinTaskInfo_VirtualSize_Set, void(REALobject, double), "DarwinTaskInfoKZQ.VirtualSize.Set")                  \
  X(DarwinTaskInfo_ResidentSize_Get, double(REALobject), "DarwinTaskInfoKZQ.ResidentSize.Get")                      \
  X(DarwinTaskInfo_ResidentSize_Set, void(REALobject, double), "DarwinTaskInfoKZQ.ResidentSize.Set")                \
  X(DarwinTaskInfo_UserTime_Get, double(REALobject), "DarwinTaskInfoKZQ.UserTime.Get")                              \
  X(DarwinTaskInfo_UserTime_Set, void(REALobject, double), "DarwinTaskInfoKZQ.UserTime.Set")                        \
  X(DarwinTaskInfo_SystemTime_Get, double(REALobject), "DarwinTaskInfoKZQ.SystemTime.Get")                          \
  X(DarwinTaskInfo_SystemTime_Set, void(REALobject, double), "DarwinTaskInfoKZQ.SystemTime.Set")                    \
  X(DarwinTaskInfo_Faults_Get, double(REALobject), "DarwinTaskInfoKZQ.Faults.Get")                                  \
  X(DarwinTaskInfo_Faults_Set, void(REALobject, double), "DarwinTaskInfoKZQ.Faults.Set")                            \
  X(DarwinTaskInfo_PageIns_Get, double(REALobject), "DarwinTaskInfoKZQ.PageIns.Get")                                \
  X(DarwinTaskInfo_PageIns_Set, void(REALobject, double), "DarwinTaskInfoKZQ.PageIns.Set")                          \
  X(DarwinTaskInfo_COWFaults_Get, double(REALobject), "DarwinTaskInfoKZQ.COWFaults.Get")                            \
  X(DarwinTaskInfo_COWFaults_Set, void(REALobject, double), "DarwinTaskInfoKZQ.COWFaults.Set")                      \
  X(DarwinTaskInfo_MessagesSent_Get, double(REALobject), "DarwinTaskInfoKZQ.MessagesSent.Get")                      \
  X(DarwinTaskInfo_MessagesSent_Set, void(REALobject, double), "DarwinTaskInfoKZQ.MessagesSent.Set")                \
  X(DarwinTaskInfo_MessagesReceived_Get, double(REALobject), "DarwinTaskInfoKZQ.MessagesReceived.Get")              \
  X(DarwinTaskInfo_MessagesReceived_Set, void(REALobject, double), "DarwinTaskInfoKZQ.MessagesReceived.Set")        \
  X(DarwinTaskInfo_SystemCallsMach_Get, double(REALobject), "DarwinTaskInfoKZQ.SystemCallsMach.Get")                \
  X(DarwinTaskInfo_SystemCallsMach_Set, void(REALobject, double), "DarwinTaskInfoKZQ.SystemCallsMach.Set")          \
  X(DarwinTaskInfo_SystemCallsUnix_Get, double(REALobject), "DarwinTaskInfoKZQ.SystemCallsUnix.Get")                \
  X(DarwinTaskInfo_SystemCallsUnix_Set, void(REALobject, double), "DarwinTaskInfoKZQ.SystemCallsUnix.Set")          \
  X(DarwinTaskInfo_ContextSwitches_Get, double(REALobject), "DarwinTaskInfoKZQ.ContextSwitches.Get")                \
  X(DarwinTaskInfo_ContextSwitches_Set, void(REALobject, double), "DarwinTaskInfoKZQ.ContextSwitches.Set")          \
  X(DarwinTaskInfo_Update, bool(REALobject), "DarwinTaskInfoKZQ.Update as boolean")                                 \
  /* Darwin: resource usage and virtual-memory figures */                                                            \
  X(DarwinResourceUsage_UserTimeUsed_Get, double(REALobject), "DarwinResourceUsageKZQ.UserTimeUsed.Get")            \
  X(DarwinResourceUsage_SystemTimeUsed_Get, double(REALobject), "DarwinResourceUsageKZQ.SystemTimeUsed.Get")        \
  X(DarwinResourceUsage_IntegralMaxResidentSetSize_Get, uint32_t(REALobject),                                       \
    "DarwinResourceUsageKZQ.IntegralMaxResidentSetSize.Get")                                                         \
  X(GetDarwinVMStatisticsKZQ, REALobject(), "DarwinGlobalsKZQ.GetDarwinVMStatisticsKZQ as DarwinVMStatisticsKZQ")  \
  X(GetDarwinResourceUsageKZQ, REALobject(),                                                                         \
    "DarwinGlobalsKZQ.GetDarwinResourceUsageKZQ as DarwinResourceUsageKZQ")                                          \
  /* ExceptionHandler */                                                                                             \
  X(GlobalExceptionHandler_Init, void(REALobject), "GlobalExceptionHandlerKZQ.__init")                              \
  X(GlobalExceptionHandler_Exit, void(REALobject), "GlobalExceptionHandlerKZQ.__exit")                              \
  /* Main */                                                                                                         \
  X(GetVariantArrayUboundKZQ, int32_t(REALobject), "MainGlobalsKZQ.GetVariantArrayUboundKZQ(v as variant) as integer") \
  X(GetVariantArrayValueKZQ, REALobject(REALobject, int32_t),                                                       \
    "MainGlobalsKZQ.GetVariantArrayValueKZQ(v as variant, index as integer) as variant")                             \
  X(BacktraceKZQ, REALobject(int32_t, int32_t),                                                                      \
    "MainGlobalsKZQ.BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()")                        \
  /* Signal */                                                                                                       \
  X(SignalHandler_Exit, void(REALobject), "SignalHandlerKZQ.__exit")                                                \
  X(SignalHandler_Close, void(REALobject), "SignalHandlerKZQ.Close")                                                \
  X(SignalHandler_SetEventHandler, bool(REALobject, int32_t, bool),                                                 \
    "SignalHandlerKZQ.SetEventHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean")      \
  X(SignalHandler_IsFlagSet, bool(int32_t), "SignalHandlerKZQ.IsFlagSet(signalIndex as integer) as boolean")        \
  X(SignalHandler_ClearFlags, void(), "SignalHandlerKZQ.ClearFlags")                                                \
  X(SignalHandler_ClearFlag, void(int32_t), "SignalHandlerKZQ.ClearFlag(signalIndex as integer)")                   \
  X(SignalHandler_ClearStacktrace, void(int32_t), "SignalHandlerKZQ.ClearStacktrace(signalIndex as integer)")       \
  X(SignalHandler_QueryStacktrace, REALobject(int32_t, int32_t),                                                    \
    "SignalHandlerKZQ.QueryStacktrace(signalIndex as integer, skip as integer = 2) as string()")                     \
  X(SignalHandler_SetFlagHandler, bool(int32_t, bool),                                                              \
    "SignalHandlerKZQ.SetFlagHandler(signalIndex as integer, CollectStackTrace as boolean = false) as boolean")      \
  X(SignalHandler_SignalStatus, int32_t(int32_t), "SignalHandlerKZQ.SignalStatus(signalIndex as integer) as integer") \
  X(SignalHandler_SetDefaultHandler, bool(int32_t),                                                                 \
    "SignalHandlerKZQ.SetDefaultHandler(signalIndex as integer) as boolean")                                         \
  X(SignalHandler_SetIgnore, bool(int32_t), "SignalHandlerKZQ.SetIgnore(signalIndex as integer) as boolean")        \
  X(SignalHandler_Alarm, void(int32_t), "SignalHandlerKZQ.alarm(seconds as integer)")                               \
  X(SignalHandler_SendSignalToSelf, bool(int32_t), "SignalHandlerKZQ.SendSignalToSelf(Signal as integer) as boolean") \
  X(SignalHandler_SendSignal, bool(int32_t, int32_t),                                                               \
    "SignalHandlerKZQ.SendSignal(PID as integer, Signal as integer) as boolean")                                     \
  /* String */                                                                                                       \
  X(ReplaceNonPrintableCharactersKZQ, REALstring(REALstring, int32_t),                                              \
    "StringGlobalsKZQ.ReplaceNonPrintableCharactersKZQ(s as string, replacevalue as integer=46) as string")          \
  /* SystemInformation */                                                                                            \
  X(SystemInformation_ComputerName, REALstring(), "SystemInformationKZQ.ComputerName as string")                    \
  X(SystemInformation_OSVersionString, REALstring(), "SystemInformationKZQ.OSVersionString as string")              \
  X(SystemInformation_OSName, REALstring(), "SystemInformationKZQ.OSName as string")                                \
  X(SystemInformation_WinProductKey, REALstring(), "SystemInformationKZQ.WinProductKey as string")                  \
  X(SystemInformation_MacSerialNumber, REALstring(), "SystemInformationKZQ.MacSerialNumber as string")              \
  X(SystemInformation_ProcessorCount, int32_t(int32_t),                                                              \
    "SystemInformationKZQ.ProcessorCount(mode as integer = 0) as integer")                                           \
  X(SystemInformation_CPUBrandString, REALstring(), "SystemInformationKZQ.CPUBrandString as string")                \
  /* Util */                                                                                                         \
  X(DateDifference_Constructor, void(REALobject), "DateDifferenceKZQ.Constructor")                                  \
  X(DateDifference_ConstructorWithDates, void(REALobject, REALobject, REALobject),                                  \
    "DateDifferenceKZQ.Constructor(StartDate as date, EndDate as date)")                                             \
  X(DateDifference_Calc, bool(REALobject, REALobject, REALobject),                                                  \
    "DateDifferenceKZQ.Calc(StartDate as date, EndDate as date) as boolean")                                         \
  X(DateDifference_IsLeapYear, bool(int32_t), "DateDifferenceKZQ.isLeapYear(year as integer) as boolean")           \
  X(DateDifference_Exit, void(REALobject), "DateDifferenceKZQ.__exit")                                              \
  X(DateDifference_TotalSeconds_Get, double(REALobject), "DateDifferenceKZQ.TotalSeconds.Get")                      \
  X(DateDifference_TotalSeconds_Set, void(REALobject, double), "DateDifferenceKZQ.TotalSeconds.Set")                \
  X(DateDifference_StartTotalSeconds_Get, double(REALobject), "DateDifferenceKZQ.StartTotalSeconds.Get")            \
  X(DateDifference_StartTotalSeconds_Set, void(REALobject, double), "DateDifferenceKZQ.StartTotalSeconds.Set")      \
  X(DateDifference_EndTotalSeconds_Get, double(REALobject), "DateDifferenceKZQ.EndTotalSeconds.Get")                \
  X(DateDifference_EndTotalSeconds_Set, void(REALobject, double), "DateDifferenceKZQ.EndTotalSeconds.Set")          \
  X(ExitKZQ, void(int32_t), "UtilGlobalsKZQ.ExitKZQ(code as integer)")                                              \
  /* UUID */                                                                                                         \
  X(UUID_Init, void(REALobject), "UUIDKZQ.__init")                                                                  \
  X(UUID_Exit, void(REALobject), "UUIDKZQ.__exit")                                                                  \
  X(UUID_ValueMemory, REALobject(REALobject), "UUIDKZQ.ValueMemory as Memoryblock")                                 \
  X(UUID_ValueString, REALstring(REALobject), "UUIDKZQ.ValueString as String")                                      \
  X(UUID_ValueHexString, REALstring(REALobject), "UUIDKZQ.ValueHexString as String")                                \
  X(UUID_ValueFormattedString, REALstring(REALobject), "UUIDKZQ.ValueFormattedString as String")                    \
  X(UUID_Validate, REALstring(REALstring, int32_t, int32_t),                                                        \
    "UUIDKZQ.Validate(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string")               \
  X(UUID_UUID, REALobject(), "UUIDKZQ.UUID as UUIDKZQ")                                                             \
  X(UUID_RandomUUID, REALobject(), "UUIDKZQ.randomUUID as UUIDKZQ")

// One typed member for each entry of the list above. The entry for UUID_Exit, for example, becomes
// PluginSlot<void(REALobject)> UUID_Exit. Since the struct, the binding and the declaration texts
// all expand the same list, a new entry there is enough to add a slot to all three. In the
// signatures, a method of an instance takes the object first: DateDifference_Calc has three
// REALobject parameters for its two dates, while the shared DateDifference_IsLeapYear has just the
// year.
struct PluginTable {
// The declaration text is not used in this expansion; it matters only when the slot is bound and
// in BoundDeclarations.
#define CONSOLO_DECLARE_SLOT(name, signature, key) PluginSlot<signature> name;
  // The macro is defined just for this expansion and removed after it, so the header leaves only
  // the list itself defined for its includers.
  CONSOLO_PLUGIN_SLOTS(CONSOLO_DECLARE_SLOT)
#undef CONSOLO_DECLARE_SLOT
};

// The bound slots. Calling a slot before BindPlugins raises NilObjectException.
const PluginTable& Plugins();

// Binds every slot of the table, in the order of BoundDeclarations(); a
// declaration that no loaded plug-in registered throws kzq::BindError with
// "can't find plugin method " and the declaration. Binding again rebinds.
void BindPlugins();
// The same, ending the start on failure (the message on standard error, status 1).
void BindPluginsOrExit();

// Every declaration the table binds, in binding order.
const std::vector<std::string>& BoundDeclarations();

}  // namespace kzq::consolo
