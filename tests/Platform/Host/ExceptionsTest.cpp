// Host exceptions as plug-ins raise them: the classes by name with Message and
// ErrorNumber, the exception pending on the raising thread, and its message
// read back as UTF-8 whatever encoding it was built in.
#include <gtest/gtest.h>

#include <thread>

#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/TextEncodings.h"

namespace {

using namespace kzq;

// Looks up a host function by name and casts it to the type the caller gives. The cast checks
// nothing, so F must match the function's real signature.
template <typename F>
F Service(const char* name) {
  auto entry = reinterpret_cast<F>(Host::Get().Resolve(name));
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

class Exceptions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host is fetched before counting, so that anything made on its first use belongs to the
    // starting counts.
    Host::Get();
    objects_ = ObjectSpace::Get().LiveObjects();
    strings_ = LiveStrings();
  }
  void TearDown() override {
    // Each test must take or throw its exception before it ends. Its local errors and strings are
    // already destroyed here, so the counts must be back at their start.
    EXPECT_FALSE(HasPendingException());
    EXPECT_EQ(ObjectSpace::Get().LiveObjects(), objects_) << "host objects left alive";
    EXPECT_EQ(LiveStrings(), strings_) << "host strings left alive";
  }

  // What a plug-in does to raise one.
  void Raise(const char* cls, const StringRef& message, int32_t number) {
    REALobject e = Service<REALobject (*)(const char*)>("PluginNewInstance")(cls);
    ASSERT_NE(e, nullptr) << cls;
    EXPECT_EQ(Service<RBBoolean (*)(REALobject, const char*, REALstring)>("REALSetPropValueString")(e, "Message",
                                                                                                  message.get()),
              1);
    EXPECT_EQ(Service<RBBoolean (*)(REALobject, const char*, int32_t)>("REALSetPropValueInteger")(e, "ErrorNumber",
                                                                                                number),
              1);
    Service<void (*)(REALobject)>("RuntimeRaiseException")(e);
    // Gives up the reference from PluginNewInstance. The pending exception holds its own, as the
    // tests read class and message after this.
    ObjectSpace::Unlock(e);
  }

 private:
  int64_t objects_ = 0;
  int64_t strings_ = 0;
};

TEST_F(Exceptions, AreMadeByClassName) {
  for (const char* cls : {"RuntimeException", "OutOfBoundsException", "NilObjectException", "OutOfMemoryException",
                          "IOException", "UnsupportedOperationException", "IllegalCastException"}) {
    Raise(cls, StringRef("went wrong", text::kASCII), 12);
    ASSERT_TRUE(HasPendingException());
    // Taking the exception also clears it, so the next round starts with none pending.
    RuntimeError e(TakePendingException());
    EXPECT_EQ(e.className(), cls);
    EXPECT_EQ(e.message(), "went wrong");
    EXPECT_EQ(e.errorNumber(), 12);
    EXPECT_EQ(std::string(e.what()), std::string(cls) + ": went wrong");
  }
  // Creating an instance of an unknown class gives null; no other class stands in for it.
  EXPECT_EQ(Service<REALobject (*)(const char*)>("PluginNewInstance")("NoSuchExceptionKZQ"), nullptr);
}

TEST_F(Exceptions, KeepTheirMessageInTheEncodingItWasBuiltIn) {
  Raise("IOException", StringRef("caf\xE9", text::kWindows1252), 0);
  RuntimeError e(TakePendingException());
  // The string keeps the encoding it was built in, while message() and what() convert: the single
  // byte E9 becomes C3 A9.
  EXPECT_EQ(StringEncoding(e.messageString()), text::kWindows1252);
  EXPECT_EQ(e.message(), "caf\xC3\xA9");
  EXPECT_STREQ(e.what(), "IOException: caf\xC3\xA9");
}

TEST_F(Exceptions, StayPendingOnTheRaisingThreadOnly) {
  Raise("IOException", StringRef("mine", text::kASCII), 0);
  // Starts as true, so the test passes only if the other thread really stored false.
  bool seenElsewhere = true;
  std::thread([&] { seenElsewhere = HasPendingException(); }).join();
  EXPECT_FALSE(seenElsewhere);
  EXPECT_TRUE(HasPendingException());
  // A second raise replaces the first.
  Raise("NilObjectException", StringRef("second", text::kASCII), 0);
  // Throwing clears the pending exception, so the second call finds none and simply returns.
  // TearDown's counts also show that the replaced exception was released.
  EXPECT_THROW(ThrowPendingException(), RuntimeError);
  EXPECT_NO_THROW(ThrowPendingException());
}

}  // namespace
