/*
 * Offers standard input and output to the host as two classes, whose records point to tables
 * pairing a function with its declaration text. Reading goes two ways: Read, GetCharacter and the
 * scanning functions use the buffered stdin stream, while IsReady and StdinFlush work on the
 * descriptor below it and do not see bytes the stream has already taken in. Output goes through
 * the stdout stream and may wait there until a flush.
 */
#include "Console.h"

#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Support/CLocale.h"
#include "Support/HostStrings.h"
#include "Support/Memory.h"

namespace kzq::main {

namespace {

// The word buffer of ReadString, shared by all callers.
char gWord[4096];

// Consoles are attached and freed on other systems only.
int32_t FreeConsole() { return -1; }
int32_t AttachConsole(int32_t) { return -1; }

RBBoolean IsReady() {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(STDIN_FILENO, &readable);
  // One microsecond makes this a poll rather than a wait. A timeout gives 0 and an error -1, and
  // both are reported as not ready.
  timeval timeout{0, 1};
  return select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &timeout) == 1 ? 1 : 0;
}

// Drops the input that is waiting on the descriptor. At the end of input the
// descriptor stays readable, so reading stops when nothing more comes.
void StdinFlush() {
  char dropped[1024];
  while (IsReady()) {
    if (read(STDIN_FILENO, dropped, sizeof dropped) <= 0) break;
  }
}

REALstring Read(int32_t count) {
  auto* buffer = static_cast<char*>(AllocateMemory(count));
  if (buffer == nullptr) return nullptr;
  // Waits until count bytes have come or the input ends, so the last piece may be shorter; with no
  // bytes at all the result is null. The count is in bytes, so a character of several bytes can be
  // split between two calls.
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), stdin);
  REALstring result = n > 0 ? REALBuildUnicodeString(buffer, static_cast<int64_t>(n), kzq::encoding::kBytes) : nullptr;
  FreeMemory(buffer);
  return result;
}

int32_t GetCharacter() { return std::fgetc(stdin); }

int32_t ReadInteger(int32_t* value) {
  int local = 0;
  const support::InCLocale c;
  // The result is scanf's own: 1 for a number, 0 for text that is none, EOF at the end of input.
  // With "42 abc" the first call gives 1 and 42; the second gives 0, sets the value to 0 and
  // leaves "abc" for the next reader.
  const int result = std::fscanf(stdin, "%d", &local);
  if (value != nullptr) *value = local;
  return result;
}

int32_t ReadDouble(double* value) {
  double local = 0;
  if (value != nullptr) *value = 0;
  const support::InCLocale c;
  // Without a target the number goes to local, so the input is consumed just the same.
  const int result = std::fscanf(stdin, "%lf", value != nullptr ? value : &local);
  return result;
}

int32_t ReadString(REALstring* value) {
  if (value != nullptr) {
    // The variable's old string is released before its pointer is overwritten, or its reference
    // would be lost.
    REALUnlockString(*value);
    *value = nullptr;
  }
  // Clearing first makes a failed scan yield an empty word instead of the one from the call
  // before.
  std::memset(gWord, 0, sizeof gWord);
  int result;
  {
    const support::InCLocale c;
    // 4095 leaves one byte of gWord for the zero. The rest of a longer word stays in the stream:
    // 5000 letters come as 4095 and then 905.
    result = std::fscanf(stdin, "%4095s", gWord);
  }
  if (value != nullptr) *value = BuildStringFromCString(gWord, kzq::encoding::kBytes);
  return result;
}

void StdoutFlush() { std::fflush(stdout); }

void Write(REALstring data) {
  rbData bytes;
  bytes.SetString(data);
  // Written by length, so zero bytes within the data go out too.
  if (bytes.data != nullptr && bytes.length > 0) std::fwrite(bytes.data, 1, static_cast<size_t>(bytes.length), stdout);
}

void StdinDestructor(REALobject) {}
void StdoutDestructor(REALobject) { std::fflush(stdout); }

// Declaration and function have to agree: "integer" goes with int32_t, "double" with double, and
// "byref" with a pointer to the type.
REALmethodDefinition stdinMethods[] = {
    {Proc(&FreeConsole), nullptr, "FreeConsole as integer", kMethodFlags, 0, nullptr},
    {Proc(&AttachConsole), nullptr, "AttachConsole(ProcessID as integer = -1) as integer", kMethodFlags, 0, nullptr},
    {Proc(&StdinFlush), nullptr, "Flush", kMethodFlags, 0, nullptr},
    {Proc(&IsReady), nullptr, "IsReady as boolean", kMethodFlags, 0, nullptr},
    {Proc(&Read), nullptr, "Read(count as integer) as string", kMethodFlags, 0, nullptr},
    {Proc(&GetCharacter), nullptr, "GetCharacter as integer", kMethodFlags, 0, nullptr},
    {Proc(&ReadInteger), nullptr, "ReadInteger(byref value as integer) as integer", kMethodFlags, 0, nullptr},
    {Proc(&ReadDouble), nullptr, "ReadDouble(byref value as double) as integer", kMethodFlags, 0, nullptr},
    {Proc(&ReadString), nullptr, "ReadString(byref value as string) as integer", kMethodFlags, 0, nullptr},
};

REALmethodDefinition stdoutMethods[] = {
    {Proc(&StdoutFlush), nullptr, "Flush", kMethodFlags, 0, nullptr},
    {Proc(&Write), nullptr, "Write(data as string)", kMethodFlags, 0, nullptr},
    {Proc(&AttachConsole), nullptr, "AttachConsole(ProcessID as integer = -1) as integer", kMethodFlags, 0, nullptr},
    {Proc(&FreeConsole), nullptr, "FreeConsole as integer", kMethodFlags, 0, nullptr},
};

REALclassDefinition stdoutClass =
    ClassRecord({.name = "StdoutKZQ", .destructor = &StdoutDestructor, .sharedMethods = stdoutMethods});

REALclassDefinition stdinClass =
    ClassRecord({.name = "StdinKZQ", .destructor = &StdinDestructor, .sharedMethods = stdinMethods});

}  // namespace

REALclassDefinition& StdoutClass() { return stdoutClass; }
REALclassDefinition& StdinClass() { return stdinClass; }

}  // namespace kzq::main
