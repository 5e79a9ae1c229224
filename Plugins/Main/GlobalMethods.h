// The Main plug-in's global methods that belong to no class: variants that
// hold arrays, class tests, back traces, the working directory, string and
// memory-block copies, encodings of strings, four-character codes, sleeping,
// and the members that exist for other platforms.
#pragma once

#include <cstdint>

#include "Support/HostInterface.h"

namespace kzq::main {

REALarray GetVariantArray(REALobject variantContainingArray);
int32_t GetVariantArrayUbound(REALobject v);
REALobject GetVariantArrayValue(REALobject v, int32_t index);
RBBoolean ArrayIsA(REALobject v, REALstring className);
RBBoolean ObjectIsAClass(REALobject o, REALstring className);
RBBoolean SetCurrentWorkingDirectory(REALfolderItem path);

uint32_t GetHash32(REALstring s);
uint32_t GetEncodingOfString(REALstring s);
void SetEncodingOfString(REALstring s, uint32_t encoding);
REALstring StringFromOSType(int32_t value);
int32_t OSTypeFromString(REALstring s);

REALmemoryBlock StringToMemoryBlock(REALstring s);
REALstring MemoryBlockToString(REALmemoryBlock block);
REALstring MemoryBlockToStringWithLength(REALmemoryBlock block, int32_t length);
REALstring CloneString(REALstring s);
REALmemoryBlock CloneMemoryBlock(REALmemoryBlock block);
REALmemoryBlock CloneMemoryBlockWithLength(REALmemoryBlock block, int32_t length);
REALstring BitwiseXORStringBytes(REALstring s, int32_t v);

int32_t ReturnErrPtr();
int32_t ReturnOutPtr();
int32_t ReturnInPtr();

void Sleep(double seconds);
void Delay(double seconds);
void DelayWithMode(double seconds, int32_t mode);
void ShowCursor();
void HideCursor();
void ObscureCursor();
int32_t GetDoubleClickInterval();

REALfolderItem NewFolderItemFSSpec(REALmemoryBlock fsspec);
REALfolderItem NewFolderItemFSRef(REALmemoryBlock fsref);
REALfolderItem NewFolderItemFSRefName(REALmemoryBlock fsref, REALstring name);

REALarray Backtrace(int32_t maxFrames, int32_t skip);
double Milliseconds();

}  // namespace kzq::main
