// MD5KZQ, SHA1KZQ, SHA256KZQ and SHA512KZQ and the global MD5 methods through
// the loaded plug-in: published digests and HMAC vectors, instances fed in
// parts, and whole files hashed on the worker thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host/Runtime.h"
#include "OpenSSLPluginHarness.h"
#include "WorkerThreads.h"

namespace kzq::test {
namespace {

// The compiler joins the two literals into one string of 128 hex digits, two for each of the 64
// digest bytes. The digits are upper case because the tests compare them as exact text with hex()
// and HashHex results.
const std::string kEmptySHA512 =
    "CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A5"
    "38327AF927DA3E";
const std::string kAbcSHA512 =
    "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A"
    "9AC94FA54CA49F";

// One hash class, by its name, with the digests of "" and "abc".
struct HashClass {
  // Used as the prefix of the declarations passed to Bound and as the class name passed to
  // NewInstance, so it must match the plug-in's spelling.
  std::string name;
  // Size of the raw digest in bytes. The hex form is twice as long, so 16 here goes with 32 digits
  // in the two digest fields.
  size_t length;
  std::string empty;
  std::string abc;
  // The name that a worker thread hashing a file for this class has to carry.
  std::string threadName;
};

// MD5KZQ has to stay first, because several tests read its digests as kClasses[0]. The SHA-512
// strings are copied in during start-up, so their constants must be defined above this table in
// the same file.
const std::vector<HashClass> kClasses = {
    {"MD5KZQ", 16, "D41D8CD98F00B204E9800998ECF8427E", "900150983CD24FB0D6963F7D28E17F72", "MD5Hash"},
    {"SHA1KZQ", 20, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", "A9993E364706816ABA3E25717850C26C9CD0D89D", "SHA1Hash"},
    {"SHA256KZQ", 32, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "SHA256Hash"},
    {"SHA512KZQ", 64, kEmptySHA512, kAbcSHA512, "SHA512Hash"},
};

class HashObjects : public PluginTest {};

TEST_F(HashObjects, SHA512HashOfTheEmptyStringAndOfAbc) {
  // The declaration the administration application binds.
  auto hash = Bound<REALstring(REALstring)>("SHA512KZQ.Hash(data as string) as string");
  // A null string reference has to be hashed as zero bytes of data, not refused.
  Text empty = Take(hash(nullptr));
  EXPECT_EQ(empty.hex(), kEmptySHA512);
  EXPECT_EQ(empty.encoding, kBytes);  // no text encoding
  EXPECT_EQ(Take(hash(Str("abc").get())).hex(), kAbcSHA512);
  // Only the encoding argument differs from the call before. The digest depends on the bytes, so
  // the result must be the same.
  EXPECT_EQ(Take(hash(Str("abc", kUTF8).get())).hex(), kAbcSHA512);
}

TEST_F(HashObjects, OneShotRawAndHexOfEveryClass) {
  for (const HashClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    auto hash = Bound<REALstring(REALstring)>(c.name + ".Hash(data as string) as string");
    auto hashHex = Bound<REALstring(REALstring)>(c.name + ".HashHex(data as string) as string");
    // The raw form holds the digest bytes themselves. hex() turns them into digits for the
    // comparison, so MD5's 16 bytes are checked as 32 characters.
    Text raw = Take(hash(Str("abc").get()));
    EXPECT_EQ(raw.bytes.size(), c.length);
    EXPECT_EQ(raw.hex(), c.abc);
    Text hex = Take(hashHex(Str("abc").get()));
    EXPECT_EQ(hex.bytes, c.abc);  // upper case, twice the digest's length
    EXPECT_EQ(hex.encoding, kASCII);
    EXPECT_EQ(Take(hashHex(nullptr)).bytes, c.empty);
  }
}

// The parameter type in the declaration text selects the overload, and the C++ signature given to
// Bound must agree with it: REALobject for a memoryblock, REALstring for a string.
TEST_F(HashObjects, MD5OfMemoryBlocksAndTheGlobalMethods) {
  Object abc = Block("abc");
  const std::string md5abc = kClasses[0].abc;
  EXPECT_EQ(Take(Bound<REALstring(REALobject)>("MD5KZQ.Hash(data as memoryblock) as string")(abc.get())).hex(), md5abc);
  EXPECT_EQ(Take(Bound<REALstring(REALobject)>("MD5KZQ.HashHex(data as memoryblock) as string")(abc.get())).bytes,
            md5abc);
  // A null memory block counts as empty data, just as a null string does.
  EXPECT_EQ(Take(Bound<REALstring(REALobject)>("MD5KZQ.HashHex(data as memoryblock) as string")(nullptr)).bytes,
            kClasses[0].empty);
  // The globals are the same functions, filed in the plug-in's module.
  EXPECT_EQ(
      Take(Bound<REALstring(REALstring)>("OpenSSLGlobalsKZQ.MD5HashKZQ(data as string) as string")(Str("abc").get()))
          .hex(),
      md5abc);
  EXPECT_EQ(
      Take(Bound<REALstring(REALstring)>("OpenSSLGlobalsKZQ.MD5HashHexKZQ(data as string) as string")(Str("abc").get()))
          .bytes,
      md5abc);
  EXPECT_EQ(
      Take(Bound<REALstring(REALobject)>("OpenSSLGlobalsKZQ.MD5HashKZQ(data as memoryblock) as string")(abc.get()))
          .hex(),
      md5abc);
  EXPECT_EQ(
      Take(Bound<REALstring(REALobject)>("OpenSSLGlobalsKZQ.MD5HashHexKZQ(data as memoryblock) as string")(abc.get()))
          .bytes,
      md5abc);
}

// Feeding a message in parts gives the digest of the whole; Reset starts over.
TEST_F(HashObjects, InstancesFedInParts) {
  for (const HashClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    // The instance carries the digest state across the calls below, and each of them takes it as
    // the first argument.
    Object h(ObjectSpace::Get().NewInstance(c.name));
    ASSERT_TRUE(h);
    auto update = Bound<void(REALobject, REALstring)>(c.name + ".Update(data as string)");
    auto reset = Bound<void(REALobject)>(c.name + ".Reset");
    update(h.get(), Str("a").get());
    update(h.get(), nullptr);  // feeds nothing
    update(h.get(), Str("bc").get());
    // MD5KZQ hands out its result through the getter of Value, as raw bytes. The SHA classes have
    // the methods Final and FinalHex instead, so both are tried on them.
    if (c.name == "MD5KZQ") {
      EXPECT_EQ(Take(Bound<REALstring(REALobject)>("MD5KZQ.Value.Get")(h.get())).hex(), c.abc);
    } else {
      EXPECT_EQ(Take(Bound<REALstring(REALobject)>(c.name + ".Final as string")(h.get())).hex(), c.abc);
      // Taking the result ends the message, so Reset has to come before the next one. Here "abc"
      // is then fed whole, to be read back as hex.
      reset(h.get());
      update(h.get(), Str("abc").get());
      EXPECT_EQ(Take(Bound<REALstring(REALobject)>(c.name + ".FinalHex as string")(h.get())).bytes, c.abc);
    }
    reset(h.get());
    // The last read goes through one variable, but it is raw for MD5KZQ and hex for the others.
    // That is why the check below picks hex() or the bytes by class.
    const std::string final = c.name == "MD5KZQ" ? "MD5KZQ.Value.Get" : c.name + ".FinalHex as string";
    Text emptyDigest = Take(Bound<REALstring(REALobject)>(final)(h.get()));
    EXPECT_EQ(c.name == "MD5KZQ" ? emptyDigest.hex() : emptyDigest.bytes, c.empty);
  }
}

// Pins that reading Value is not repeatable: the second read, with no Reset between, gives other
// bytes than the first. A caller that needs the digest twice has to keep the first result.
TEST_F(HashObjects, MD5ValueReadTwiceWithoutResetDiffers) {
  Object h(ObjectSpace::Get().NewInstance("MD5KZQ"));
  Bound<void(REALobject, REALstring)>("MD5KZQ.Update(data as string)")(h.get(), Str("abc").get());
  auto value = Bound<REALstring(REALobject)>("MD5KZQ.Value.Get");
  const std::string first = Take(value(h.get())).hex();
  const std::string second = Take(value(h.get())).hex();
  EXPECT_EQ(first, kClasses[0].abc);
  EXPECT_NE(second, first);
  // A memory block feeds the same bytes as a string.
  Bound<void(REALobject)>("MD5KZQ.Reset")(h.get());
  Object abc = Block("abc");
  Bound<void(REALobject, REALobject)>("MD5KZQ.Update(data as memoryblock)")(h.get(), abc.get());
  // The earlier reads leave no trace once Reset has run, so the memory block gives the plain
  // digest of "abc".
  EXPECT_EQ(Take(value(h.get())).hex(), kClasses[0].abc);
}

struct HMACCase {
  std::string className;
  // Raw key bytes. Their number matters, since it decides whether the key is used directly or
  // hashed first.
  std::string key;
  std::string data;
  // Expected result as upper-case hex, matching what hex() returns.
  std::string mac;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }
// Both ends are included: Counting(1, 25) gives 25 bytes, and Counting(0, 63) gives 64. A range
// from 0 starts with a NUL byte, so the result must be passed on with its size and not as a C
// string.
std::string Counting(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// RFC 2202 (MD5, SHA-1), RFC 4231 (SHA-256), and keys of exactly one block
// (used as they are) and of one byte more (hashed first).
TEST_F(HashObjects, HMACPublishedVectors) {
  const std::string larger = "Test Using Larger Than Block-Size Key - Hash Key First";
  // At 73 bytes this message is longer than the 64-byte block of MD5, SHA-1 and SHA-256, so the
  // data as well as the key spans more than one block.
  const std::string largerData = "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";
  const std::string rfc4231Data =
      "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
      "hashed before being used by the HMAC algorithm.";
  // Used with keys of 64 and 65 bytes, to test both sides of the limit at which a key is hashed
  // first.
  const std::string blocklen = "Sample message for keylen=blocklen";
  const std::vector<HMACCase> cases = {
      {"MD5KZQ", Repeat('\x0b', 16), "Hi There", "9294727A3638BB1C13F48EF8158BFC9D"},
      {"MD5KZQ", "Jefe", "what do ya want for nothing?", "750C783E6AB0B503EAA86E310A5DB738"},
      {"MD5KZQ", Repeat('\xaa', 16), Repeat('\xdd', 50), "56BE34521D144C88DBB8C733F0E8B3F6"},
      {"MD5KZQ", Counting(1, 25), Repeat('\xcd', 50), "697EAF0ACA3A3AEA3A75164746FFAA79"},
      {"MD5KZQ", Repeat('\xaa', 80), larger, "6B1AB7FE4BD7BF8F0B62E6CE61B9D0CD"},
      {"MD5KZQ", Repeat('\xaa', 80), largerData, "6F630FAD67CDA0EE1FB1F562DB3AA53E"},
      {"MD5KZQ", Counting(0, 63), blocklen, "FDEC0F1BA4D1AF508BBAB18FF0A32108"},
      {"MD5KZQ", Counting(0, 64), blocklen, "D528F51D7C4E494F1D90FA51AC7A1F72"},
      {"SHA1KZQ", Repeat('\x0b', 20), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00"},
      {"SHA1KZQ", "Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
      {"SHA1KZQ", Repeat('\xaa', 20), Repeat('\xdd', 50), "125D7342B9AC11CD91A39AF48AA17B4F63F175D3"},
      {"SHA1KZQ", Counting(1, 25), Repeat('\xcd', 50), "4C9007F4026250C6BC8414F9BF50C86C2D7235DA"},
      {"SHA1KZQ", Repeat('\xaa', 80), larger, "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
      {"SHA1KZQ", Repeat('\xaa', 80), largerData, "E8E99D0F45237D786D6BBAA7965C7808BBFF1A91"},
      {"SHA1KZQ", Counting(0, 63), blocklen, "5FD596EE78D5553C8FF4E72D266DFD192366DA29"},
      {"SHA1KZQ", Counting(0, 64), blocklen, "71F22B25314C80ADC73B44FD0EBB2FF5BBF8C5CC"},
      {"SHA256KZQ", Repeat('\x0b', 20), "Hi There", "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
      {"SHA256KZQ", "Jefe", "what do ya want for nothing?",
       "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
      {"SHA256KZQ", Repeat('\xaa', 20), Repeat('\xdd', 50),
       "773EA91E36800E46854DB8EBD09181A72959098B3EF8C122D9635514CED565FE"},
      {"SHA256KZQ", Counting(1, 25), Repeat('\xcd', 50),
       "82558A389A443C0EA4CC819899F2083A85F0FAA3E578F8077A2E3FF46729665B"},
      {"SHA256KZQ", Repeat('\xaa', 131), larger, "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
      {"SHA256KZQ", Repeat('\xaa', 131), rfc4231Data,
       "9B09FFA71B942FCB27635FBCD5B0E944BFDC63644F0713938A7F51535C3A35E2"},
      {"SHA256KZQ", Counting(0, 63), blocklen, "8BB9A1DB9806F20DF7F77B82138C7914D174D59E13DC4D0169C9057B133E1D62"},
      {"SHA256KZQ", Counting(0, 64), blocklen, "5890DD7C325A59C6F25BF72DF2554A72ECA5D41D77166AD3B15CF58B7EE6EC64"},
  };
  for (const HMACCase& c : cases) {
    // The class and key size go into the trace so that a failure in this long list can be located.
    SCOPED_TRACE(c.className + " key of " + std::to_string(c.key.size()) + " bytes");
    auto hmac =
        Bound<REALstring(REALstring, REALstring)>(c.className + ".HMAC(key as string, data as string) as string");
    // The temporary strings made by Str live until the end of this statement, so the references
    // from get() stay valid during the call.
    Text mac = Take(hmac(Str(c.key).get(), Str(c.data).get()));
    EXPECT_EQ(mac.hex(), c.mac);
  }
}

// --- Whole files ---------------------------------------------------------------

class HashFiles : public PluginTest {
 protected:
  // Taking the records also clears them, so threads started by an earlier test are not counted in
  // this one.
  void SetUp() override { TakeStartedThreads(); }
  // Lifts the refusal even if a test ended early, since it would otherwise carry over to later
  // tests.
  void TearDown() override { RefuseThreadStarts(false); }

  // Calls a class's HashFile and takes over the returned string. file may be null, and hex selects
  // digits instead of raw bytes.
  static Text HashFile(const std::string& className, REALobject file, bool hex) {
    auto slot =
        Bound<REALstring(REALobject, bool)>(className + ".HashFile(file as folderitem, hex as boolean) as string");
    return Take(slot(file, hex));
  }

  TempFolder folder_{"kzq-openssl"};
};

// Every class hashes real files on a worker thread of its own name with a
// 2 MiB stack, while the caller keeps yielding to the host.
TEST_F(HashFiles, RealFilesOnANamedWorker) {
  WriteFile(folder_ / "empty", "");
  WriteFile(folder_ / "abc", "abc");
  // Across the 1 MiB chunks: 3 MiB and a few bytes.
  std::string large;
  // Writes multiples of 7919 separated by commas ("0,7919,15838,") until the text holds at least
  // 3,145,745 bytes. The content keeps changing, so a chunk that was skipped, repeated or swapped
  // would alter the digest.
  for (size_t i = 0; large.size() < 3 * 0x100000 + 17; ++i) large += std::to_string(i * 7919) + ",";
  WriteFile(folder_ / "large", large);
  Object empty = Folder(folder_ / "empty"), abc = Folder(folder_ / "abc"), big = Folder(folder_ / "large");

  for (const HashClass& c : kClasses) {
    SCOPED_TRACE(c.name);
    // The count keeps running across classes, so the check below uses the difference from this
    // starting value.
    const int64_t yields = YieldCount();
    EXPECT_EQ(HashFile(c.name, empty.get(), true).bytes, c.empty);
    EXPECT_EQ(HashFile(c.name, abc.get(), true).bytes, c.abc);
    Text raw = HashFile(c.name, abc.get(), false);
    EXPECT_EQ(raw.hex(), c.abc);
    EXPECT_EQ(raw.encoding, kBytes);
    auto hash = Bound<REALstring(REALstring)>(c.name + ".Hash(data as string) as string");
    // There is no published digest for this text, so the one-shot Hash of the same bytes serves as
    // the expected value.
    EXPECT_EQ(HashFile(c.name, big.get(), false).bytes, Take(hash(Str(large).get())).bytes);
    // Each call yields before waiting and once more after the work.
    EXPECT_GE(YieldCount() - yields, 4 * 2);

    // Emptying the list in each round leaves exactly the four HashFile calls of the current class:
    // empty, abc in hex, abc raw, and large.
    std::vector<StartedThread> threads = TakeStartedThreads();
    ASSERT_EQ(threads.size(), 4u);
    for (const StartedThread& t : threads) {
      EXPECT_EQ(t.stackSize, 0x200000u);
      EXPECT_EQ(t.name, c.threadName);
    }
  }
}

TEST_F(HashFiles, NoFileGivesNilWithoutAnException) {
  Object missing = Folder(folder_ / "missing");
  for (const HashClass& c : kClasses) {
    // Catch records an exception raised inside the lambda, so the test can tell a quiet nil result
    // from one that came with an exception.
    Raised r = Catch([&] {
      EXPECT_TRUE(HashFile(c.name, nullptr, true).nil);
      EXPECT_TRUE(HashFile(c.name, missing.get(), true).nil);
    });
    EXPECT_FALSE(r.raised) << c.name << ": " << r.message;
  }
  // Both cases have to be settled before a worker is started, so no thread may have been recorded.
  EXPECT_TRUE(TakeStartedThreads().empty());
}

// A folder opens but cannot be read: the worker reports the read failure.
TEST_F(HashFiles, ReadFailureRaisesIOException) {
  Object directory = Folder(folder_.Path());
  Raised r = Catch([&] { HashFile("SHA512KZQ", directory.get(), true); });
  ExpectRaised(r, "IOException", "Failed to read file.");
}

// Without a worker nothing is read, which is reported as a failure, not as
// the digest of an empty file.
TEST_F(HashFiles, WorkerThatCannotStartGivesNil) {
  WriteFile(folder_ / "abc", "abc");
  Object abc = Folder(folder_ / "abc");
  RefuseThreadStarts(true);
  for (const HashClass& c : kClasses) {
    EXPECT_TRUE(HashFile(c.name, abc.get(), true).nil) << c.name;
  }
  RefuseThreadStarts(false);
  // The same file hashes normally once threads may start again, which shows that the nil results
  // came from the refusal and not from the file.
  EXPECT_EQ(HashFile("MD5KZQ", abc.get(), true).bytes, kClasses[0].abc);
}

}  // namespace
}  // namespace kzq::test
