// StdinKZQ and StdoutKZQ over real pipes: each case runs in a child process
// whose standard input or output is a pipe, and through kzqhost.
#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AdoptedLocale.h"
#include "BuildPaths.h"
#include "ChildChecks.h"
#include "MainPluginHarness.h"
#include "Process.h"

namespace {

using namespace kzq::test;
using kzq::Bind;

// Makes standard input the read end of a new pipe; returns its write end.
int StdinFromPipe() {
  int p[2];
  if (pipe(p) != 0) return -1;
  dup2(p[0], STDIN_FILENO);
  close(p[0]);
  clearerr(stdin);
  return p[1];
}

void Feed(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Standard input holding exactly `input`, then its end.
void StdinHolding(const std::string& input) {
  const int w = StdinFromPipe();
  Feed(w, input);
  close(w);
}

class Console : public MainPluginTest {
 protected:
  kzq::Slot<int32_t(int32_t*)> readInteger_ =
      Bind<int32_t(int32_t*)>("StdinKZQ.ReadInteger(byref value as integer) as integer");
  kzq::Slot<int32_t(double*)> readDouble_ = Bind<int32_t(double*)>("StdinKZQ.ReadDouble(byref value as double) as integer");
  kzq::Slot<int32_t(REALstring*)> readString_ =
      Bind<int32_t(REALstring*)>("StdinKZQ.ReadString(byref value as string) as integer");
  kzq::Slot<int32_t()> getCharacter_ = Bind<int32_t()>("StdinKZQ.GetCharacter as integer");
  kzq::Slot<REALstring(int32_t)> read_ = Bind<REALstring(int32_t)>("StdinKZQ.Read(count as integer) as string");
  kzq::Slot<uint8_t()> isReady_ = Bind<uint8_t()>("StdinKZQ.IsReady as boolean");
  kzq::Slot<void()> stdinFlush_ = Bind<void()>("StdinKZQ.Flush");
  kzq::Slot<void(REALstring)> write_ = Bind<void(REALstring)>("StdoutKZQ.Write(data as string)");
  kzq::Slot<void()> stdoutFlush_ = Bind<void()>("StdoutKZQ.Flush");

  // ReadString's word and result, the word taken over.
  std::pair<int32_t, Text> ReadWord() {
    REALstring value = nullptr;
    const int32_t result = readString_(&value);
    return {result, Take(value)};
  }
};

TEST_F(Console, ReadInteger) {
  struct Case {
    const char* input;
    int32_t result, value;
  };
  for (const Case& c : {Case{"42 rest", 1, 42}, Case{"  -17\n", 1, -17}, Case{"abc", 0, 0}, Case{"", -1, 0}}) {
    KZQ_EXPECT_IN_CHILD([&] {
      StdinHolding(c.input);
      int32_t value = 99;
      EXPECT_EQ(readInteger_(&value), c.result) << c.input;
      EXPECT_EQ(value, c.value) << c.input;
    });
  }
}

TEST_F(Console, ReadDouble) {
  struct Case {
    const char* input;
    int32_t result;
    double value;
  };
  for (const Case& c : {Case{"2.5 x", 1, 2.5}, Case{"-1e3", 1, -1000}, Case{"x2", 0, 0}, Case{"", -1, 0}}) {
    KZQ_EXPECT_IN_CHILD([&] {
      StdinHolding(c.input);
      double value = 7;
      EXPECT_EQ(readDouble_(&value), c.result) << c.input;
      EXPECT_EQ(value, c.value) << c.input;
    });
  }
}

// In a host that adopted its user's locale the number is still read with a
// decimal point: a comma ends it.
TEST_F(Console, ReadDoubleInAnyLocale) {
  struct Case {
    const char* input;
    double value;
  };
  for (const char* locale : kzq::test::kOtherLocales) {
    for (const Case& c : {Case{"1.5", 1.5}, Case{"-0.125e1 x", -1.25}, Case{"1,5", 1}}) {
      KZQ_EXPECT_IN_CHILD([&] {
        const kzq::test::AdoptedLocale adopted(locale);
        ASSERT_TRUE(adopted.adopted()) << locale;
        StdinHolding(c.input);
        double value = 7;
        EXPECT_EQ(readDouble_(&value), 1) << locale << " " << c.input;
        EXPECT_EQ(value, c.value) << locale << " " << c.input;
      });
    }
  }
}

TEST_F(Console, ReadStringTakesOneWordOfAtMost4095Bytes) {
  const std::string longWord(5000, 'w');
  const std::string exact(4095, 'x');
  KZQ_EXPECT_IN_CHILD([&] {
    StdinHolding(longWord + " " + exact + " next  \n\t caf\xE9\n");
    const int64_t strings = kzq::LiveStrings();
    auto [r1, first] = ReadWord();
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(first.bytes, longWord.substr(0, 4095));
    EXPECT_EQ(first.encoding, kASCII);
    auto [r2, rest] = ReadWord();
    EXPECT_EQ(r2, 1);
    EXPECT_EQ(rest.bytes, longWord.substr(4095));
    EXPECT_EQ(ReadWord().second.bytes, exact);
    EXPECT_EQ(ReadWord().second.bytes, "next");
    auto [r5, high] = ReadWord();
    EXPECT_EQ(r5, 1);
    EXPECT_EQ(high.bytes, "caf\xE9");
    EXPECT_EQ(high.encoding, kBytes);
    // At the end of input the string held before is released and nil is left.
    REALstring value = kzq::NewString("old", kASCII);
    EXPECT_EQ(readString_(&value), -1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(kzq::LiveStrings(), strings);
  });
}

TEST_F(Console, GetCharacterAndRead) {
  KZQ_EXPECT_IN_CHILD([&] {
    StdinHolding("A\xFFhello world");
    EXPECT_EQ(getCharacter_(), 'A');
    EXPECT_EQ(getCharacter_(), 0xFF);
    EXPECT_TRUE(Take(read_(0)).nil);
    EXPECT_TRUE(Take(read_(-1)).nil);
    Text hello = Take(read_(5));
    EXPECT_EQ(hello.bytes, "hello");
    EXPECT_EQ(hello.encoding, kASCII);
    // Up to the end of input, then nothing.
    EXPECT_EQ(Take(read_(100)).bytes, " world");
    EXPECT_TRUE(Take(read_(1)).nil);
    EXPECT_EQ(getCharacter_(), -1);
  });
  KZQ_EXPECT_IN_CHILD([&] {
    StdinHolding(std::string("\x80\x00\x81", 3));
    Text bytes = Take(read_(3));
    EXPECT_EQ(bytes.bytes, std::string("\x80\x00\x81", 3));
    EXPECT_EQ(bytes.encoding, kBytes);
  });
}

TEST_F(Console, IsReadyTellsWhetherInputWaits) {
  KZQ_EXPECT_IN_CHILD([&] {
    const int w = StdinFromPipe();
    EXPECT_EQ(isReady_(), 0);
    Feed(w, "xy");
    EXPECT_EQ(isReady_(), 1);
    EXPECT_EQ(getCharacter_(), 'x');
    // The byte left waits in the stream's buffer, not on the descriptor.
    EXPECT_EQ(isReady_(), 0);
    EXPECT_EQ(getCharacter_(), 'y');
    Feed(w, "more input");
    stdinFlush_();
    EXPECT_EQ(isReady_(), 0);
    Feed(w, "z");
    EXPECT_EQ(getCharacter_(), 'z');
    // At the end of input the descriptor is readable, and Flush still returns.
    Feed(w, "left over");
    close(w);
    EXPECT_EQ(isReady_(), 1);
    stdinFlush_();
    EXPECT_EQ(getCharacter_(), -1);
  });
}

TEST_F(Console, StdoutWritesTheBytesAsTheyAre) {
  KZQ_EXPECT_IN_CHILD([&] {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    __fpurge(stdout);  // nothing of the parent's output goes into the pipe
    dup2(p[1], STDOUT_FILENO);
    close(p[1]);
    auto pending = [&] {
      pollfd f{p[0], POLLIN, 0};
      return poll(&f, 1, 0) == 1;
    };
    auto drain = [&] {
      char buffer[256];
      const ssize_t n = read(p[0], buffer, sizeof buffer);
      return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };
    write_(Str("d\xE9j\xE0", kLatin1).get());
    write_(Str("\xC3\xA9", kUTF8).get());
    write_(nullptr);
    EXPECT_FALSE(pending());
    stdoutFlush_();
    EXPECT_EQ(drain(), "d\xE9j\xE0\xC3\xA9");
    // Releasing a StdoutKZQ flushes standard output.
    write_(Str("bye").get());
    EXPECT_FALSE(pending());
    kzq::ObjectSpace::Unlock(kzq::ObjectSpace::Get().NewInstance("StdoutKZQ"));
    EXPECT_EQ(drain(), "bye");
    // A StdinKZQ's release touches nothing.
    write_(Str("still buffered").get());
    kzq::ObjectSpace::Unlock(kzq::ObjectSpace::Get().NewInstance("StdinKZQ"));
    EXPECT_FALSE(pending());
  });
}

TEST_F(Console, ConsolesAreNeitherAttachedNorFreed) {
  for (const char* cls : {"StdinKZQ", "StdoutKZQ"}) {
    const std::string c = cls;
    auto attach = Bind<int32_t(int32_t)>(c + ".AttachConsole(ProcessID as integer = -1) as integer");
    auto free = Bind<int32_t()>(c + ".FreeConsole as integer");
    EXPECT_EQ(attach(-1), -1);
    EXPECT_EQ(attach(1), -1);
    EXPECT_EQ(free(), -1);
  }
  EXPECT_EQ(kzq::Host::Get().Find("StdinKZQ.FreeConsole as integer")->function,
            kzq::Host::Get().Find("StdoutKZQ.FreeConsole as integer")->function);
}

// The console members of an application process: kzqhost calls them with
// its own standard input and output.
TEST(ConsoleProcess, KzqhostReadsAndWritesItsOwnStreams) {
  auto call = [](std::vector<std::string> args, const std::string& input) {
    args.insert(args.begin(), {KZQ_HOST_BINARY, "call", kMainPlugin, "--"});
    return kzq::test::Run(args, BuildRunner(), input);
  };
  ProcessResult none = call({"StdinKZQ.GetCharacter as integer"}, "");
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "-1\n");
  ProcessResult three = call({"StdinKZQ.Read(count as integer) as string", "3"}, "abcdef");
  EXPECT_EQ(three.out, "abc\n");
  ProcessResult ready = call({"StdinKZQ.IsReady as boolean"}, "waiting");
  EXPECT_EQ(ready.out, "true\n");
  ProcessResult written = call({"StdoutKZQ.Write(data as string)", "hex:48C3A90A"}, "");
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "H\xC3\xA9\n");
}

}  // namespace
