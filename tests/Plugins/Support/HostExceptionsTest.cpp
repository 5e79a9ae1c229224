// Raising host exceptions from plug-in functions, the range messages and the
// boundary that turns native exceptions into host exceptions, under an older
// and a newer host.
#include <gtest/gtest.h>

#include <string>

#include "HostModes.h"

namespace {

using namespace kzq;
using namespace kzq::test;

using RaiseFn = void(REALstring, REALstring, int32_t, int32_t);
// Checks that an error raised inside a plug-in function arrives as the right host exception, with
// its class, message text, encoding and error number. Each test runs its body through InHost for
// an older and a newer host, binds plug-in functions by their declarations, and compares what they
// raise. The cases move from raising by class name to messages joined from parts, range messages
// and native C++ exceptions, and end with a host that cannot create an exception object.
constexpr const char* kRaise =
    "RaiseKZQ(className as string, message as string, encoding as integer = &h600, errorNumber as integer = 0)";

// The parameter is the host mode, which each test hands to InHost.
class HostExceptions : public ::testing::TestWithParam<double> {
 protected:
  double Mode() const { return GetParam(); }
};

TEST_P(HostExceptions, RaisesByClassNameWithMessageAndNumber) {
  InHost(Mode(), [] {
    auto raise = Plugin<RaiseFn>(kRaise);
    for (const char* cls : {"RuntimeException", "OutOfBoundsException", "NilObjectException", "OutOfMemoryException",
                            "IOException", "UnsupportedOperationException", "IllegalCastException"}) {
      ExpectRaises([&] { raise(Str(cls).get(), Str("it failed").get(), 0x600, 17); }, cls, "it failed", 17);
    }
    // A class the host does not know: a RuntimeException with the same message and number.
    ExpectRaises([&] { raise(Str("NoSuchExceptionKZQ").get(), Str("lost").get(), 0x600, -4); }, "RuntimeException",
                 "lost", -4);
    // With neither class nor message, the result is still a RuntimeException, with empty text.
    ExpectRaises([&] { raise(nullptr, nullptr, 0x600, 0); }, "RuntimeException", "");
  });
}

// The caller's encoding must stay on the message string itself, while message() and what() give
// the same text as UTF-8.
TEST_P(HostExceptions, KeepsTheMessageInTheCallersEncoding) {
  InHost(Mode(), [] {
    auto raise = Plugin<RaiseFn>(kRaise);
    try {
      // The string is marked as raw bytes, so only the encoding argument says that 0xE9 is "é"; in
      // UTF-8 it becomes C3 A9.
      raise(Str("IOException").get(), Str("caf\xE9", text::kBytes).get(), text::kWindows1252, 5);
      // Without this line the test would pass when nothing is raised, since the checks are in the
      // handler.
      ADD_FAILURE() << "nothing raised";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.message(), "caf\xC3\xA9");
      EXPECT_EQ(StringEncoding(e.messageString()), text::kWindows1252);
      EXPECT_STREQ(e.what(), "IOException: caf\xC3\xA9");
    }
    // A seven-bit message is ASCII whatever the caller says.
    try {
      raise(Str("IOException").get(), Str("plain").get(), text::kWindows1252, 0);
    } catch (const RuntimeError& e) {
      EXPECT_EQ(StringEncoding(e.messageString()), text::kASCII);
    }
  });
}

TEST_P(HostExceptions, RaisesWithReadyAndJoinedMessages) {
  InHost(Mode(), [] {
    auto withMessage = Plugin<void(REALstring, REALstring)>("RaiseMessageKZQ(className as string, message as string)");
    ExpectRaises([&] { withMessage(Str("IOException").get(), Str("ready").get()); }, "IOException", "ready");
    ExpectRaises([&] { withMessage(Str("IOException").get(), nullptr); }, "IOException", "");

    auto messages = Plugin<void(REALstring, REALstring, REALstring, REALstring)>(
        "RaiseMessagesKZQ(className as string, a as string, b as string, c as string)");
    // A nil part adds nothing, so the text joins up as "one three".
    ExpectRaises([&] { messages(Str("IOException").get(), Str("one ").get(), nullptr, Str("three").get()); },
                 "IOException", "one three");
    // The parts differ in encoding: the Windows-1252 byte 0xE0 has to be converted to C3 A0 before
    // it can stand beside the UTF-8 "déj".
    ExpectRaises([&] { messages(Str("IOException").get(), Str("d\xC3\xA9j").get(), Str("\xE0", text::kWindows1252).get(),
                                Str(" vu").get()); },
                 "IOException", "d\xC3\xA9j\xC3\xA0 vu");

    auto texts = Plugin<void(REALstring, REALstring, REALstring, REALstring, int32_t)>(
        "RaiseTextsKZQ(className as string, a as string, b as string, c as string, encoding as integer)");
    // Here one encoding argument covers the parts, and it also gives meaning to the part marked as
    // raw bytes.
    ExpectRaises([&] { texts(Str("IOException").get(), Str("caf").get(), Str("\xE9", text::kBytes).get(), nullptr,
                             text::kWindows1252); },
                 "IOException", "caf\xC3\xA9");
  });
}

// Checks the wording for values on either side of a range, with and without a parameter or method
// name.
TEST_P(HostExceptions, TellsWhichWayAValueLeftItsRange) {
  InHost(Mode(), [] {
    auto raise = Plugin<void(int64_t, int64_t, int64_t, REALstring, REALstring)>(
        "RaiseOutOfBoundsKZQ(value as Int64, low as Int64, high as Int64, parameter as string, method as string)");
    const struct {
      // The low end is included and the high end is not, so 0 and 5 print as "0 to 4" and the
      // value 5 is already too big. The row with INT64_MIN would catch a check that subtracts the
      // value from the low end, which overflows.
      int64_t value, low, high;
      const char* parameter;
      const char* method;
      const char* message;
    } rows[] = {
        {5, 0, 5, "index", "", "Parameter index  is too big. Range is 0 to 4, but value is 5."},
        {-1, 0, 5, "index", "Item", "Parameter index to method Item is too small. Range is 0 to 4, but value is -1."},
        {64, 0, 64, "signalIndex", "SetIgnore",
         "Parameter signalIndex to method SetIgnore is too big. Range is 0 to 63, but value is 64."},
        {0, 1, 3, nullptr, nullptr, "Parameter ?  is too small. Range is 1 to 2, but value is 0."},
        {INT64_MIN, 0, INT64_MAX, "n", "Wide",
         "Parameter n to method Wide is too small. Range is 0 to 9223372036854775806, but value is "
         "-9223372036854775808."},
    };
    for (const auto& row : rows) {
      // A null name in a row is passed on as nil, not as an empty string: a nil parameter prints
      // as "?", a nil method as nothing.
      StringRef p = row.parameter != nullptr ? Str(row.parameter) : StringRef();
      StringRef m = row.method != nullptr ? Str(row.method) : StringRef();
      ExpectRaises([&] { raise(row.value, row.low, row.high, p.get(), m.get()); }, "OutOfBoundsException", row.message);
    }
    // Without memory for the message, the short form.
    Plugin<void(int64_t)>("SetAllocationLimitKZQ(bytes as Int64)")(100);
    ExpectRaises([&] { raise(5, 0, 5, Str("index").get(), nullptr); }, "OutOfBoundsException", "Out of Bounds");
  });
}

// Checks which host class each C++ exception turns into. std::out_of_range derives from
// std::logic_error and std::overflow_error from std::runtime_error, so they must be recognised
// before their base classes, or their rows would come out as RuntimeException.
TEST_P(HostExceptions, TurnsNativeExceptionsIntoHostExceptions) {
  InHost(Mode(), [] {
    auto guarded = Plugin<REALstring(REALstring)>("ThrowKZQ(kind as string) as string");
    const struct {
      const char* kind;
      const char* cls;
      // A std::string and not a pointer, because the text of bad_cast comes from a temporary
      // object that is gone once the table is built.
      std::string message;
    } rows[] = {
        {"bad_alloc", "OutOfMemoryException", "Failed to allocate memory."},
        {"range_error", "OutOfBoundsException", "range"},
        {"out_of_range", "OutOfBoundsException", "out of range"},
        {"overflow_error", "OutOfBoundsException", "overflow"},
        {"underflow_error", "OutOfBoundsException", "underflow"},
        {"length_error", "RuntimeException", "too long"},  // a logic_error
        {"logic_error", "RuntimeException", "logic"},
        {"runtime_error", "RuntimeException", "runtime"},
        {"utf8_error", "RuntimeException", "caf\xC3\xA9"},
        {"bad_cast", "IllegalCastException", std::bad_cast().what()},
        {"exception", "RuntimeException", "own exception"},
        {"int", "RuntimeException", "Sorry, but there was an unnamed C++ Exception."},
    };
    for (const auto& row : rows) {
      ExpectRaises([&] { guarded(Str(row.kind).get()); }, row.cls, row.message);
    }
    // A call that throws nothing must hand its result through the boundary unchanged.
    StringRef done(guarded(Str("none").get()));
    EXPECT_EQ(Bytes(done), "done");
    // Covers the boundary for functions that return nothing.
    ExpectRaises([] { Plugin<void()>("ThrowVoidKZQ()")(); }, "OutOfBoundsException", "no result");
    ExpectRaises([] { Plugin<void()>("QuickTimeKZQ()")(); }, "UnsupportedOperationException",
                 "QuickTime not available on Linux.");
  });
}

// A host that can make no objects takes no exception, and nothing breaks.
TEST_P(HostExceptions, DropsTheExceptionWhenTheHostCannotMakeOne) {
  // The last argument names the host procedure taken away, so no exception object can be made in
  // this run.
  InHost(
      Mode(),
      [] {
        auto raise = Plugin<RaiseFn>(kRaise);
        EXPECT_NO_THROW(raise(Str("IOException").get(), Str("gone").get(), 0x600, 0));
        // The call has returned normally, and no half-made exception may be left waiting for a
        // later call.
        EXPECT_FALSE(HasPendingException());
      },
      {"PluginNewInstance"});
}

INSTANTIATE_TEST_SUITE_P(Modes, HostExceptions, ::testing::Values(kOldHost, kNewHost), ModeName);

}  // namespace
