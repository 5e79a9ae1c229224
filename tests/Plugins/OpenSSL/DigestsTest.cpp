// DigestKZQ through the loaded plug-in: every named constructor and lookups
// by name, published digests fed whole and in parts, and whole files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Runtime.h"
#include "OpenSSLPluginHarness.h"
#include "WorkerThreads.h"

namespace kzq::test {
namespace {

// Checks DigestKZQ by calling its members through slots bound to their declaration texts, the way
// a host application would reach them. The fixture holds one set of slots, and each test creates
// its own instances, feeds them strings, memory blocks or files, and compares the final digest
// with a table of expected values. An instance keeps its running state between Process calls, so
// the order of calls decides the result. The file tests also look at the harness's record of
// started threads, which is shared between tests and is therefore emptied before each one.
struct DigestSlots {
  Slot<REALobject(REALstring)> byName =
      Bound<REALobject(REALstring)>("DigestKZQ.DigestByName(name as string) as DigestKZQ");
  Slot<int32_t(REALobject)> size = Bound<int32_t(REALobject)>("DigestKZQ.Size.Get");
  Slot<int32_t(REALobject)> blockSize = Bound<int32_t(REALobject)>("DigestKZQ.BlockSize.Get");
  Slot<REALstring(REALobject)> name = Bound<REALstring(REALobject)>("DigestKZQ.Name.Get");
  Slot<void(REALobject, REALstring)> processString =
      Bound<void(REALobject, REALstring)>("DigestKZQ.Process(data as string)");
  Slot<void(REALobject, REALobject)> processBlock =
      Bound<void(REALobject, REALobject)>("DigestKZQ.Process(data as memoryblock)");
  Slot<bool(REALobject, REALobject)> processFile =
      Bound<bool(REALobject, REALobject)>("DigestKZQ.Process(file as FolderItem) as boolean");
  Slot<REALobject(REALobject)> final = Bound<REALobject(REALobject)>("DigestKZQ.Final as memoryblock");
  Slot<REALstring(REALobject)> finalText = Bound<REALstring(REALobject)>("DigestKZQ.FinalText as String");
  Slot<void(REALobject)> clear = Bound<void(REALobject)>("DigestKZQ.Clear");

  // The constructor name is spliced into the declaration, so "SHA1" binds "DigestKZQ.SHA1 as
  // DigestKZQ". The text has to match the registered declaration.
  Object Named(const std::string& constructor) {
    return Object(Bound<REALobject()>("DigestKZQ." + constructor + " as DigestKZQ")());
  }
  std::string Name(REALobject d) { return Take(name(d)).bytes; }
};

// One row of expectations. The digest is written in uppercase hexadecimal, two digits a byte, so a
// size of 20 goes with 40 digits. Other tests pick rows by index, 2 for SHA1 and 8 for SHA256, so
// a new row belongs at the end.
struct NamedDigest {
  std::string constructor;
  std::string name;  // OpenSSL's short name
  int32_t size;
  int32_t blockSize;
  std::string abc;  // digest of "abc" (of kMDC2Message for MDC2)
};

// The trailing space counts: it makes the message 24 bytes, exactly three of MDC2's 8-byte blocks.
const std::string kMDC2Message = "Now is the time for all ";

// The eleven named constructors in registration order. "SHA" is SHA-0; DSS
// and DSS1 are SHA-1 under the DSA names.
const std::vector<NamedDigest> kNamed = {
    {"MD5", "MD5", 16, 64, "900150983CD24FB0D6963F7D28E17F72"},
    {"SHA", "SHA", 20, 64, "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880"},
    {"SHA1", "SHA1", 20, 64, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"DSS", "DSA-SHA", 20, 64, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"DSS1", "DSA", 20, 64, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
    {"MDC2", "MDC2", 16, 8, "42E50CD224BACEBA760BDD2BD409281A"},
    {"RipeMD160", "RIPEMD160", 20, 64, "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
    {"SHA224", "SHA224", 28, 64, "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
    {"SHA256", "SHA256", 32, 64, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"SHA384", "SHA384", 48, 128,
     "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
    {"SHA512", "SHA512", 64, 128,
     "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2"
     "A9AC94FA54CA49F"},
};

class Digests : public PluginTest {
 protected:
  DigestSlots d_;
};

// Each constructor's digest of "abc", fed whole, in two parts (one letter,
// then the rest) and as a memory block.
TEST_F(Digests, EveryNamedConstructor) {
  for (const NamedDigest& n : kNamed) {
    SCOPED_TRACE(n.constructor);
    // The message has to follow the table, whose MDC2 row was computed from a different text than
    // the others.
    const std::string message = n.constructor == "MDC2" ? kMDC2Message : "abc";
    Object whole = d_.Named(n.constructor);
    ASSERT_TRUE(whole);
    EXPECT_EQ(d_.Name(whole.get()), n.name);
    EXPECT_EQ(d_.size(whole.get()), n.size);
    EXPECT_EQ(d_.blockSize(whole.get()), n.blockSize);
    d_.processString(whole.get(), Str(message).get());
    EXPECT_EQ(Take(d_.finalText(whole.get())).bytes, n.abc);

    Object parts = d_.Named(n.constructor);
    d_.processString(parts.get(), Str(message.substr(0, 1)).get());
    // Nil data between the two parts must add nothing, so "a", nil, "bc" still gives the digest of
    // "abc".
    d_.processString(parts.get(), nullptr);
    d_.processString(parts.get(), Str(message.substr(1)).get());
    // Final hands back the raw bytes, so they are turned into hexadecimal before being compared
    // with the same text that FinalText gives.
    Text raw = TakeBlock(d_.final(parts.get()));
    EXPECT_EQ(raw.hex(), n.abc);

    Object block = d_.Named(n.constructor);
    Object bytes = Block(message);
    d_.processBlock(block.get(), bytes.get());
    EXPECT_EQ(Take(d_.finalText(block.get())).bytes, n.abc);
  }
}

TEST_F(Digests, ByNameInABuiltApplication) {
  Object sha256(d_.byName(Str("sha256", kUTF8).get()));
  ASSERT_TRUE(sha256);
  EXPECT_EQ(d_.size(sha256.get()), 32);
  EXPECT_EQ(d_.blockSize(sha256.get()), 64);
  // The lookup was made with "sha256" in lower case, yet the name reads back in the table's
  // spelling.
  EXPECT_EQ(d_.Name(sha256.get()), "SHA256");
  // The digests the plug-in supplies answer to their names too.
  for (const char* name : {"SHA", "MDC2", "DSS1", "md4"}) {
    // "md4" has no row in the table, so this also covers a digest that is reached by name.
    Object d(d_.byName(Str(name, kUTF8).get()));
    EXPECT_TRUE(d) << name;
  }
  // An unknown name and a nil name both give no object, with no exception expected.
  EXPECT_FALSE(Object(d_.byName(Str("no-such-digest", kUTF8).get())));
  EXPECT_FALSE(Object(d_.byName(nullptr)));
}

TEST_F(Digests, FinalTextOfNothingAndClear) {
  Object sha1 = d_.Named("SHA1");
  // Nothing was fed, so this is SHA-1 of the empty message.
  EXPECT_EQ(Take(d_.finalText(sha1.get())).bytes, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  // Clear starts a new message after the digest was finished, so the "abc" that follows gives the
  // plain table value.
  d_.clear(sha1.get());
  d_.processString(sha1.get(), Str("abc").get());
  EXPECT_EQ(Take(d_.finalText(sha1.get())).bytes, kNamed[2].abc);
}

TEST_F(Digests, SHA0AndMDC2KnownAnswers) {
  Object sha0 = d_.Named("SHA");
  // Nil as the sole input counts as the empty message.
  d_.processString(sha0.get(), nullptr);
  EXPECT_EQ(Take(d_.finalText(sha0.get())).bytes, "F96CEA198AD1DD5617AC084A3D92C6107708C0EF");
  Object mdc2 = d_.Named("MDC2");
  // This text is 43 bytes, five full blocks and 3 bytes over, so it exercises the padding that the
  // 24-byte message does not need.
  d_.processString(mdc2.get(), Str("The quick brown fox jumps over the lazy dog").get());
  EXPECT_EQ(Take(d_.finalText(mdc2.get())).bytes, "000ED54E093D61679AEFBEAE05BFE33A");
}

// An instance made by the host without a shared member has no digest: its
// members do nothing.
TEST_F(Digests, InstanceWithoutADigest) {
  Object bare(ObjectSpace::Get().NewInstance("DigestKZQ"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(d_.size(bare.get()), 0);
  EXPECT_EQ(d_.blockSize(bare.get()), 0);
  EXPECT_TRUE(Take(d_.name(bare.get())).nil);
  d_.processString(bare.get(), Str("abc").get());
  d_.clear(bare.get());
  // Both finals give nil here, which differs from the digest of an empty message that a real
  // instance returns.
  EXPECT_TRUE(TakeBlock(d_.final(bare.get())).nil);
  EXPECT_TRUE(Take(d_.finalText(bare.get())).nil);
}

class DigestFiles : public Digests {
 protected:
  // Taking the list empties it, so threads started by earlier tests don't count in the check for
  // exactly one.
  void SetUp() override { TakeStartedThreads(); }
  // Lifts the refusal even when an assertion ends a test early; otherwise later tests could not
  // start a worker.
  void TearDown() override { RefuseThreadStarts(false); }
  TempFolder folder_{"kzq-openssl"};
};

// The file's bytes are added to what the instance was fed before.
TEST_F(DigestFiles, FilesAddToWhatWasFed) {
  WriteFile(folder_ / "bc", "bc");
  Object file = Folder(folder_ / "bc");
  Object sha256 = d_.Named("SHA256");
  d_.processString(sha256.get(), Str("a").get());
  // The counter runs on across calls, so the difference is what matters: the calling thread must
  // yield at least twice while the file is read.
  const int64_t yields = YieldCount();
  EXPECT_TRUE(d_.processFile(sha256.get(), file.get()));
  EXPECT_GE(YieldCount() - yields, 2);
  // "a" from the string and "bc" from the file make "abc", hence row 8, SHA256.
  EXPECT_EQ(Take(d_.finalText(sha256.get())).bytes, kNamed[8].abc);
  std::vector<StartedThread> threads = TakeStartedThreads();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].name, "Digest");
  // 0x200000 bytes is a 2 MiB stack.
  EXPECT_EQ(threads[0].stackSize, 0x200000u);
}

TEST_F(DigestFiles, NoFileAndFailures) {
  Object md5 = d_.Named("MD5");
  // A nil file is answered with false, while a folder in place of a file raises an exception.
  Raised none = Catch([&] { EXPECT_FALSE(d_.processFile(md5.get(), nullptr)); });
  EXPECT_FALSE(none.raised);
  Object directory = Folder(folder_.Path());
  ExpectRaised(Catch([&] { d_.processFile(md5.get(), directory.get()); }), "IOException", "Failed to read file.");
  // Without a worker nothing is read: false.
  WriteFile(folder_ / "abc", "abc");
  Object abc = Folder(folder_ / "abc");
  // Refused after the file is written, so a readable file is at hand and false can come from the
  // missing worker alone.
  RefuseThreadStarts(true);
  Object sha1 = d_.Named("SHA1");
  EXPECT_FALSE(d_.processFile(sha1.get(), abc.get()));
}

}  // namespace
}  // namespace kzq::test
