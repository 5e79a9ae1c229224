// The UUID plug-in through a real host: loaded with dlopen, called through
// slots bound by the exact declarations that applications use, and through
// kzqhost in child processes.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "Host/Binding.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/Objects.h"
#include "PluginHarness.h"
#include "Process.h"

namespace {

using kzq::Bind;
using kzq::ObjectSpace;
using kzq::test::Lines;
using Owned = kzq::test::OwnedObject;

const std::string kUUID = kzq::test::PluginFile("UUID");

// The whole declaration, spacing and default values included, is the key a slot is bound by.
// EveryKeyInOrder compares the same text with what the host lists, so a change to the plug-in's
// declaration has to be repeated here character for character.
const char* const kGlobalValidate =
    "UUIDGlobalsKZQ.ValidateUUIDKZQ(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string";
const char* const kSharedValidate =
    "UUIDKZQ.Validate(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string";

// The static local runs the load on the first call only, so the fixture and each UUIDSlots can
// call it freely within one process. Classes are resolved after the plug-in has been loaded, since
// the load is what brings them in.
void LoadUUID() {
  static bool loaded = [] {
    kzq::Host::Get().LoadPlugin(kUUID);
    kzq::Host::Get().ResolveClasses();
    return true;
  }();
  (void)loaded;
}

// The members of UUIDKZQ, bound as an application binds them.
struct UUIDSlots {
  // Loads the plug-in before the first Bind, because the fixture holds its slots as a member and
  // gtest constructs the fixture before it calls SetUp.
  UUIDSlots() {
    LoadUUID();
    construct = Bind<void(REALobject)>("UUIDKZQ.__init");
    destruct = Bind<void(REALobject)>("UUIDKZQ.__exit");
    valid = Bind<uint8_t(REALobject)>("UUIDKZQ.Valid");
    // The getter and the setter share one key. The function type given to Bind is what tells them
    // apart: no extra argument and a result for reading, a value argument and no result for
    // writing.
    setValid = Bind<void(REALobject, uint8_t)>("UUIDKZQ.Valid");
    lastError = Bind<int32_t(REALobject)>("UUIDKZQ.Lasterror");
    setLastError = Bind<void(REALobject, int32_t)>("UUIDKZQ.Lasterror");
    memory = Bind<REALobject(REALobject)>("UUIDKZQ.ValueMemory as Memoryblock");
    bytes = Bind<REALstring(REALobject)>("UUIDKZQ.ValueString as String");
    hex = Bind<REALstring(REALobject)>("UUIDKZQ.ValueHexString as String");
    formatted = Bind<REALstring(REALobject)>("UUIDKZQ.ValueFormattedString as String");
    validate = Bind<REALstring(REALstring, int32_t, int32_t)>(kSharedValidate);
    validateGlobal = Bind<REALstring(REALstring, int32_t, int32_t)>(kGlobalValidate);
    uuid = Bind<REALobject()>("UUIDKZQ.UUID as UUIDKZQ");
    randomUUID = Bind<REALobject()>("UUIDKZQ.randomUUID as UUIDKZQ");
  }
  // Takes over the string that a slot returned: the StringRef gives it back at the end of the
  // scope, and the bytes are copied out before that. Passing each result through here once keeps
  // the string count in TearDown level.
  static std::string Text(REALstring owned) {
    kzq::StringRef s(owned);
    return std::string(s.bytes());
  }

  kzq::Slot<void(REALobject)> construct, destruct;
  kzq::Slot<uint8_t(REALobject)> valid;
  kzq::Slot<void(REALobject, uint8_t)> setValid;
  kzq::Slot<int32_t(REALobject)> lastError;
  kzq::Slot<void(REALobject, int32_t)> setLastError;
  kzq::Slot<REALobject(REALobject)> memory;
  kzq::Slot<REALstring(REALobject)> bytes, hex, formatted;
  kzq::Slot<REALstring(REALstring, int32_t, int32_t)> validate, validateGlobal;
  kzq::Slot<REALobject()> uuid, randomUUID;
};

// Builds the expected digits independently of the plug-in, upper case and high nibble first, so
// 0xAB becomes "AB". The loop variable is unsigned because a negative char would index outside the
// digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Accepts the empty string, so it says nothing about length; the callers compare the text with Hex
// of 16 bytes as well.
bool IsUpperHex(const std::string& s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'A' && c <= 'F')) return false;
  }
  return true;
}

// Checks every test for leaks. The counts of live objects and strings are taken before the body
// and must be the same after it, so a test that drops a returned object or string without
// releasing it fails even if its own expectations hold.
class UUIDKZQ : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadUUID();
    // The baseline is taken after the plug-in is loaded and the slots are bound, so whatever those
    // steps keep alive is not counted as a leak.
    objects_ = ObjectSpace::Get().LiveObjects();
    strings_ = kzq::LiveStrings();
  }
  // Runs after the locals of the test body are destroyed, so every Owned and StringRef declared
  // there has already released what it held.
  void TearDown() override {
    EXPECT_EQ(ObjectSpace::Get().LiveObjects(), objects_) << "objects left alive";
    EXPECT_EQ(kzq::LiveStrings(), strings_) << "strings left alive";
  }
  UUIDSlots slots_;
  int64_t objects_ = 0;
  int64_t strings_ = 0;
};

// Reads one instance through all its forms and takes the raw bytes as the reference: the hex text,
// the formatted text and the memory block must each agree with them. The UUID is different on each
// run, so nothing can be compared with a constant.
TEST_F(UUIDKZQ, NewInstancesHoldFreshUUIDsInEveryForm) {
  Owned a(ObjectSpace::Get().NewInstance("UUIDKZQ"));
  Owned b(ObjectSpace::Get().NewInstance("UUIDKZQ"));
  for (REALobject o : {a.get(), b.get()}) {
    EXPECT_EQ(slots_.valid(o), 1);
    EXPECT_EQ(slots_.lastError(o), 0);
    const std::string bytes = UUIDSlots::Text(slots_.bytes(o));
    // Stops the test on a wrong length, because the substr offsets and the 16-byte comparison
    // below rely on it.
    ASSERT_EQ(bytes.size(), 16u);
    const std::string hex = UUIDSlots::Text(slots_.hex(o));
    EXPECT_EQ(hex, Hex(bytes));
    EXPECT_TRUE(IsUpperHex(hex)) << hex;
    const std::string formatted = UUIDSlots::Text(slots_.formatted(o));
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12, which begin at offsets 0, 8, 12, 16 and
    // 20.
    EXPECT_EQ(formatted, "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                             hex.substr(16, 4) + "-" + hex.substr(20) + "}");
    Owned block(slots_.memory(o));
    // Both checks are fatal because the comparison after them reads 16 bytes straight from the
    // block.
    ASSERT_TRUE(kzq::IsMemoryBlock(block.get()));
    ASSERT_EQ(kzq::MemoryBlockSize(block.get()), 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kzq::MemoryBlockBytes(block.get())), 16), bytes);
  }
  EXPECT_NE(UUIDSlots::Text(slots_.bytes(a.get())), UUIDSlots::Text(slots_.bytes(b.get())));
}

TEST_F(UUIDKZQ, TextFormsAreASCIIAndBytesHaveNoEncoding) {
  Owned o(ObjectSpace::Get().NewInstance("UUIDKZQ"));
  kzq::StringRef hex(slots_.hex(o.get()));
  kzq::StringRef formatted(slots_.formatted(o.get()));
  EXPECT_EQ(hex.encoding(), 0x600u);
  EXPECT_EQ(formatted.encoding(), 0x600u);
  // 16 bytes give 32 digits; four hyphens and two braces bring the formatted text to 38.
  EXPECT_EQ(hex.bytes().size(), 32u);
  EXPECT_EQ(formatted.bytes().size(), 38u);
  // The raw bytes carry no encoding, or ASCII when every byte is below 0x80.
  kzq::StringRef bytes(slots_.bytes(o.get()));
  // The bytes are random, so either encoding can turn up. The expected one is worked out from the
  // bytes at hand rather than fixed.
  bool high = false;
  for (unsigned char c : bytes.bytes()) high = high || c >= 0x80;
  EXPECT_EQ(bytes.encoding(), high ? 0xFFFFu : 0x600u);
}

TEST_F(UUIDKZQ, SharedConstructorsMakeNewInstances) {
  Owned a(slots_.uuid());
  Owned b(slots_.uuid());
  ASSERT_NE(a.get(), nullptr);
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(ObjectSpace::ClassOf(a.get())->name, "UUIDKZQ");
  EXPECT_EQ(slots_.valid(a.get()), 1);
  EXPECT_NE(UUIDSlots::Text(slots_.bytes(a.get())), UUIDSlots::Text(slots_.bytes(b.get())));

  // Repeated because the bits are random: a version or variant nibble that was right by chance in
  // one UUID would hardly stay right through 50.
  for (int i = 0; i < 50; ++i) {
    Owned r(slots_.randomUUID());
    ASSERT_NE(r.get(), nullptr);
    EXPECT_EQ(slots_.valid(r.get()), 1);
    EXPECT_EQ(slots_.lastError(r.get()), 0);
    const std::string bytes = UUIDSlots::Text(slots_.bytes(r.get()));
    ASSERT_EQ(bytes.size(), 16u);
    // The version is the upper nibble of byte 6, the thirteenth hex digit.
    EXPECT_EQ(static_cast<unsigned char>(bytes[6]) >> 4, 4);
    // The variant is the upper nibble of byte 8. The values 8 to 11 are those whose two top bits
    // are 1 and 0.
    const int variant = static_cast<unsigned char>(bytes[8]) >> 4;
    EXPECT_TRUE(variant >= 8 && variant <= 11) << variant;
    const std::string formatted = UUIDSlots::Text(slots_.formatted(r.get()));
    // Index 15 is the version digit: one brace, eight digits, a hyphen, four digits and another
    // hyphen stand before it.
    EXPECT_EQ(formatted[15], '4');
    kzq::StringRef text(formatted, 0x600);
    // Mode 0 hands back accepted text unchanged, so equality shows that the text passed the
    // version 4 check; a refusal would give an empty string.
    EXPECT_EQ(UUIDSlots::Text(slots_.validate(text.get(), 0, 4)), formatted);
  }
}

TEST_F(UUIDKZQ, ConstructorAndDestructorEntries) {
  Owned o(ObjectSpace::Get().NewInstance("UUIDKZQ"));
  const std::string before = UUIDSlots::Text(slots_.bytes(o.get()));
  // Sets both properties away from their initial values first, so that the constructor call below
  // is seen to reset them.
  slots_.setValid(o.get(), 0);
  slots_.setLastError(o.get(), 5);
  EXPECT_EQ(slots_.valid(o.get()), 0);
  EXPECT_EQ(slots_.lastError(o.get()), 5);
  // The constructor entry stores a new UUID.
  slots_.construct(o.get());
  EXPECT_EQ(slots_.valid(o.get()), 1);
  EXPECT_EQ(slots_.lastError(o.get()), 0);
  EXPECT_NE(UUIDSlots::Text(slots_.bytes(o.get())), before);
  // The destructor entry has nothing to do.
  const std::string now = UUIDSlots::Text(slots_.bytes(o.get()));
  // Called directly while the object is still alive, so its value and state can be read afterwards
  // and compared.
  slots_.destruct(o.get());
  EXPECT_EQ(UUIDSlots::Text(slots_.bytes(o.get())), now);
  EXPECT_EQ(slots_.valid(o.get()), 1);
}

// Covers two ways a block can fail to appear, no block at all and a block without data. Both must
// reach the caller as the same exception with the same message.
TEST_F(UUIDKZQ, ValueMemoryRaisesWhenTheHostCannotMakeTheBlock) {
  Owned o(ObjectSpace::Get().NewInstance("UUIDKZQ"));
  for (auto failure : {kzq::MemoryBlockFailure::NoBlock, kzq::MemoryBlockFailure::NoData}) {
    kzq::InjectMemoryBlockFailure(failure, 16);
    try {
      REALobject block = slots_.memory(o.get());
      // Reached only if no exception came. The block is released before the failure is recorded,
      // so the leak check does not add a second, misleading failure.
      ObjectSpace::Unlock(block);
      ADD_FAILURE() << "no exception";
    } catch (const kzq::RuntimeError& e) {
      EXPECT_EQ(e.className(), "OutOfMemoryException");
      EXPECT_EQ(e.message(), "Failed to allocate a memoryblock with 16 bytes in size.");
    }
    // Clears the injected failure before the next round and before the final read, which needs a
    // working allocation.
    kzq::InjectMemoryBlockFailure(kzq::MemoryBlockFailure::None);
  }
  // The same object still delivers its memory after both failures, so a failed read does not spoil
  // it.
  Owned block(slots_.memory(o.get()));
  EXPECT_EQ(kzq::MemoryBlockSize(block.get()), 16);
}

// Each row goes through the shared and the global slot and must give the same text, and at the end
// both names must lead to one function pointer. The full set of modes is tested in
// UUIDValuesTest.cpp; here the concern is the path through the host's strings.
TEST_F(UUIDKZQ, ValidateIsOneFunctionUnderTwoNames) {
  const struct {
    std::string input;
    int32_t mode, version;
    std::string expected;
  } rows[] = {
      {"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", 0, 0, "{6ba7b810-9dad-41d1-90b4-00c04fd430c8}"},
      {"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", 4, 0, "{6BA7B810-9DAD-41D1-90B4-00C04FD430C8}"},
      {"6ba7b810-9dad-41d1-90b4-00c04fd430c8", 0, 0, ""},
      {"6ba7b810-9dad-41d1-90b4-00c04fd430c8", 1, 0, "6ba7b810-9dad-41d1-90b4-00c04fd430c8"},
      {"6ba7b8109dad41d190b400c04fd430c8", 7, 0, "6BA7B8109DAD41D190B400C04FD430C8"},
      {"{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}", 0, 1, "{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}"},
      {"{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}", 0, 4, ""},
      {"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", 0, -1, ""},
      {"", 4, 0, ""},
  };
  for (const auto& row : rows) {
    // The input carries a different encoding from the 0x600 expected of the result, so an encoding
    // merely copied from the input would be noticed.
    kzq::StringRef input(row.input, 0x08000100);
    EXPECT_EQ(UUIDSlots::Text(slots_.validate(input.get(), row.mode, row.version)), row.expected) << row.input;
    // Held in a StringRef instead of going through Text, because its encoding is checked too.
    kzq::StringRef global(slots_.validateGlobal(input.get(), row.mode, row.version));
    EXPECT_EQ(global.bytes(), row.expected) << row.input;
    // The encoding is checked only for accepted input; an empty result is compared by its bytes
    // alone.
    if (!row.expected.empty()) {
      EXPECT_EQ(global.encoding(), 0x600u);
    }
  }
  // A null string comes back as null, not as a new empty string, so there is nothing to release
  // here.
  EXPECT_EQ(slots_.validate(nullptr, 4, 0), nullptr);
  EXPECT_EQ(slots_.validate.member()->function, slots_.validateGlobal.member()->function);
}

// --- Through kzqhost, each call in a process of its own ----------------------------

TEST(UUIDHost, EveryKeyInOrder) {
  // The order of the list is compared as well as its contents, so moving a registration in the
  // plug-in fails this test even if every key is still there.
  auto r = kzq::test::RunHost({"list", kUUID});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{
                              kGlobalValidate,
                              "UUIDKZQ.__init",
                              "UUIDKZQ.__exit",
                              "UUIDKZQ.Valid",
                              "UUIDKZQ.Lasterror",
                              "UUIDKZQ.ValueMemory as Memoryblock",
                              "UUIDKZQ.ValueString as String",
                              "UUIDKZQ.ValueHexString as String",
                              "UUIDKZQ.ValueFormattedString as String",
                              kSharedValidate,
                              "UUIDKZQ.UUID as UUIDKZQ",
                              "UUIDKZQ.randomUUID as UUIDKZQ",
                          }));
  // At host version 2012 the first key loses its "UUIDGlobalsKZQ." prefix.
  r = kzq::test::RunHost({"--host-version", "2012", "list", kUUID});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).front(),
            "ValidateUUIDKZQ(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string");
}

TEST(UUIDHost, FlagsAndDataSize) {
  auto r = kzq::test::RunHost({"describe", kUUID});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  // Compares whole lines, so a member listed with further flags or extra text does not count as
  // found.
  auto has = [&](const std::string& line) {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("module UUIDGlobalsKZQ")) << r.out;
  EXPECT_TRUE(has("class UUIDKZQ words 29 data-size 32 offset 16 super -")) << r.out;
  EXPECT_TRUE(has("member UUIDKZQ.Valid flags 0x6"));
  EXPECT_TRUE(has("member UUIDKZQ.Lasterror flags 0x6"));
  EXPECT_TRUE(has("member UUIDKZQ.ValueHexString as String flags 0x4"));
  EXPECT_TRUE(has("member UUIDKZQ.randomUUID as UUIDKZQ flags 0x4"));
  EXPECT_TRUE(has(std::string("member ") + kGlobalValidate + " flags 0x14"));
}

// Missing arguments take the defaults of the declaration: a row with the UUID alone runs with mode
// 0 and version 0. The printed result ends with a line feed, so a refused UUID shows as "\n".
TEST(UUIDHost, CallValidateWithItsExactDeclarations) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;
  } rows[] = {
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}"}, "{6ba7b810-9dad-41d1-90b4-00c04fd430c8}\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", "4"}, "{6BA7B810-9DAD-41D1-90B4-00C04FD430C8}\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", "5"}, "6BA7B810-9DAD-41D1-90B4-00C04FD430C8\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", "1"}, "\n"},
      {{"6ba7b810-9dad-41d1-90b4-00c04fd430c8", "3"}, "6ba7b810-9dad-41d1-90b4-00c04fd430c8\n"},
      {{"6ba7b8109dad41d190b400c04fd430c8", "3"}, "6ba7b8109dad41d190b400c04fd430c8\n"},
      {{"6ba7b810-9dad-41d1-90b4-00c04fd430c8", "7"}, "6BA7B8109DAD41D190B400C04FD430C8\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}x", "0"}, "\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}x", "4"}, "{6BA7B810-9DAD-41D1-90B4-00C04FD430C8}\n"},
      {{"{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}", "0", "1"}, "{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}\n"},
      {{"{6ba7b810-9dad-11d1-c0b4-00c04fd430c8}", "0", "4"}, "\n"},
      {{"{6ba7b810-9dad-41d1-c0b4-00c04fd430c8}", "0", "0"}, "{6ba7b810-9dad-41d1-c0b4-00c04fd430c8}\n"},
      {{"{6ba7b810-9dad-41d1-c0b4-00c04fd430c8}", "0", "4"}, "\n"},
      {{"{6ba7b810-9dad-41d1-90b4-00c04fd430c8}", "0", "6"}, "\n"},
      {{""}, "\n"},
  };
  // Below 2013 the global method is registered under its bare declaration,
  // and the text is read through the older host's conversions.
  const std::string bare = std::string(kGlobalValidate).substr(std::string("UUIDGlobalsKZQ.").size());
  // 15 rows under two keys and two host versions make 60 child processes.
  for (const char* version : {"2019.03", "2011"}) {
    // Only the global key depends on the host version; the shared one is the same in both.
    const std::string global = std::string(version) == "2011" ? bare : std::string(kGlobalValidate);
    for (const std::string& key : {global, std::string(kSharedValidate)}) {
      for (const auto& row : rows) {
        // The "--" comes before the key and its arguments, which are passed on as they stand in
        // the row.
        std::vector<std::string> args = {"--host-version", version, "call", kUUID, "--", key};
        args.insert(args.end(), row.arguments.begin(), row.arguments.end());
        auto r = kzq::test::RunHost(args);
        // A refused UUID is an ordinary result, so the status is 0 for those rows too. The checks
        // are not fatal, which lets one run report every failing row.
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, row.out) << key << " " << row.arguments[0] << " at host version " << version;
      }
    }
  }
}

}  // namespace
