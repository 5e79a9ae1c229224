// Exceptions: the library's and the plug-ins' exceptions are one family,
// caught and recorded alike, each with a stack from where it was raised.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "Host/Binding.h"
#include "Library/Array.h"
#include "Library/FolderItem.h"
#include "Library/MemoryBlock.h"
#include "Library/RuntimeExceptions.h"
#include "Library/StackFrames.h"
#include "TestFolder.h"

// Named functions (not inlined) so that the stacks can be checked by name.
namespace provoke {
// The empty Ref raises in its arrow operator, before Name() or DebugLog can run, so the failure
// belongs to this function's frame.
__attribute__((noinline)) void NilObject() {
  kzq::Ref<kzq::FolderItem> f;  // never assigned
  kzq::DebugLog(f->Name());
}
__attribute__((noinline)) void OutOfBounds() {
  auto a = kzq::New<kzq::Array<int32_t>>(3);  // elements 0 to 2
  // Index 5 is past the last valid index 2, and At raises before there is an element to assign to.
  a->At(5) = 1;
}
__attribute__((noinline)) void OutOfMemory() {
  auto blocks = kzq::New<kzq::Array<kzq::Ref<kzq::MemoryBlock>>>();
  blocks->Append(kzq::New<kzq::MemoryBlock>(int64_t(1000)));
  // The cast to int64_t must come before the shift, because shifting a plain int by 62 is
  // undefined. The result, 4611686018427387904, is still positive, so it is a well-formed size
  // that no machine can provide. The 1000-byte block before it is expected to succeed, which
  // leaves this line as the one that raises.
  blocks->Append(kzq::New<kzq::MemoryBlock>(int64_t(1) << 62));
}
__attribute__((noinline)) void PluginRaises(int32_t kind) {
  // A function-local static is constructed on the first call and then reused. Making it global
  // would construct it at program start, before SetUpTestSuite has loaded the plug-in that
  // declares this method.
  static const kzq::PluginSlot<void(int32_t)> raise("TestLibraryGlobalsKZQ.TestRaiseKZQ(kind as integer)");
  raise(kind);
}
}  // namespace provoke

// Code as an application writes it: a page's handlers with internal linkage,
// which no symbol export names, one with "Exception" in its name.
namespace kzq::application {
namespace {
struct TestPage {
  __attribute__((noinline)) static void NilObjectExceptionButton_Action() {
    Ref<FolderItem> f;
    DebugLog(f->Name());
  }
  __attribute__((noinline)) static void OutOfBoundsExceptionButton1_Action() {
    auto a = New<Array<int32_t>>(3);
    // Writes through Set where provoke::OutOfBounds uses At, so both ways into an element are seen
    // to check the index.
    a->Set(5, 1);
  }
};
}  // namespace
}  // namespace kzq::application

namespace {

using namespace kzq;

class ExceptionsTest : public ::testing::Test {
 protected:
  // GoogleTest runs this once, before the first test of the suite, so each test can count on the
  // plug-in's methods being there to bind.
  static void SetUpTestSuite() { test::LoadLibraryTestPlugin(); }
};

// Holds copies of what the exception said, so the tests can go on comparing after the handler has
// ended and the exception is gone.
struct Recorded {
  std::string className;
  std::string message;
  int32_t errorNumber = 0;
  std::vector<String> stack;
};

// What an application's handler records: every exception of the family alike.
Recorded Record(const std::function<void()>& work) {
  try {
    work();
  } catch (const RuntimeException& e) {
    // Catching by reference to the base keeps the raised object whole, so ClassName() still gives
    // the class that was raised. Exceptions outside the family are not caught here; they pass
    // through to GoogleTest, which reports the test as failed.
    return Recorded{e.ClassName().ToUTF8(), e.Message().ToUTF8(), e.ErrorNumber(), e.Stack()};
  }
  // Work that returns normally gives a class name that matches no expected one, so the comparison
  // fails with a readable text. The stack is empty here, which is why callers assert on its size
  // before they index it.
  return Recorded{"(nothing raised)", "", 0, {}};
}

// Looks for a part of the frame's text, so a frame matches whatever namespace, class or lambda
// suffix surrounds the name.
bool StackMentions(const std::vector<String>& stack, const std::string& name) {
  for (const String& f : stack) {
    if (f.ToUTF8().find(name) != std::string::npos) return true;
  }
  return false;
}

TEST_F(ExceptionsTest, RuntimeFailuresRaiseWithAStackFromTheirPlace) {
  struct Case {
    const char* expectedClass;
    void (*provoke)();
    const char* function;
  };
  const Case cases[] = {
      {"NilObjectException", &provoke::NilObject, "provoke::NilObject"},
      {"OutOfBoundsException", &provoke::OutOfBounds, "provoke::OutOfBounds"},
      {"OutOfMemoryException", &provoke::OutOfMemory, "provoke::OutOfMemory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedClass);
    Recorded r = Record(c.provoke);
    EXPECT_EQ(r.className, c.expectedClass);
    // This has to be an ASSERT, which leaves the test: the next lines read r.stack[0], which is
    // undefined for an empty vector.
    ASSERT_FALSE(r.stack.empty());
    EXPECT_TRUE(StackMentions(r.stack, c.function)) << r.stack[0].ToUTF8();
    // rfind with position 0 can only match at the very start, so npos means that the first frame
    // does not begin with "kzq::Raise".
    EXPECT_EQ(r.stack[0].ToUTF8().rfind("kzq::Raise", 0), std::string::npos) << "the raising machinery is left out";
  }
}

// Every frame of this program is named: none is the program's name and an offset.
void ExpectNoBareFrameOfTheProgram(const std::vector<String>& stack) {
  // An unnamed frame reads as the program's short name, "+0x" and an offset; finding that prefix
  // anywhere in a frame marks it as unnamed.
  const std::string bare = std::string(program_invocation_short_name) + "+0x";
  for (const String& frame : stack) EXPECT_EQ(frame.ToUTF8().find(bare), std::string::npos) << frame.ToUTF8();
}

TEST_F(ExceptionsTest, TheStackBeginsWithTheRaisingFunctionAlsoWhereNothingExportsIt) {
  struct Case {
    void (*provoke)();
    const char* function;
  };
  const Case cases[] = {
      {&kzq::application::TestPage::NilObjectExceptionButton_Action, "TestPage::NilObjectExceptionButton_Action"},
      {&kzq::application::TestPage::OutOfBoundsExceptionButton1_Action, "TestPage::OutOfBoundsExceptionButton1_Action"},
      {&provoke::NilObject, "provoke::NilObject"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    Recorded r = Record(c.provoke);
    // Guards the uses of stack[0] and back() below, and asks for at least the raising function and
    // one caller.
    ASSERT_GE(r.stack.size(), 2u);
    // Full equality, unlike StackMentions: neither the raising code nor the accessor that noticed
    // the failure, such as Array's Set, may stand before the function. The kzq::application and
    // unnamed namespaces are gone from the text, while provoke::, which lies outside kzq, stays.
    EXPECT_EQ(r.stack[0].ToUTF8(), c.function);
    EXPECT_TRUE(StackMentions(r.stack, "Record"));
    // The stack ends at main, so the C runtime's start-up frames below it are left out. This holds
    // because the test body runs on the main thread.
    EXPECT_EQ(r.stack.back().ToUTF8(), "main");
    ExpectNoBareFrameOfTheProgram(r.stack);
  }
  // A lambda, and what calls it through std::function, are named too.
  Recorded r = Record([] { provoke::NilObject(); });
  ExpectNoBareFrameOfTheProgram(r.stack);
  // Called directly, with no exception involved, the capture must leave out its own frame, so the
  // first entry is this test's body. GoogleTest builds that class name from the test's name, hence
  // the search for a part of it.
  std::vector<std::string> frames = CaptureStack();
  ASSERT_FALSE(frames.empty());
  EXPECT_NE(frames[0].find("TheStackBeginsWithTheRaisingFunction"), std::string::npos) << frames[0];
}

TEST_F(ExceptionsTest, FrameNamesAreShortAndReadable) {
  struct Case {
    const char* demangled;
    // The first step drops the return type, parameters, trailing qualifiers and the [abi:...] and
    // [clone ...] marks, and folds each template argument list into <…>. The operators are the
    // hard cases: in "std::operator<< <std::char_traits<char> >(...)" the first two angle brackets
    // belong to the name and only the third opens a list, giving "std::operator<<<…>".
    const char* shortName;
    // The second step removes the leading kzq namespaces, nested and unnamed ones included, but
    // keeps classes: "kzq::web::(anonymous namespace)::Plain" becomes "Plain", while
    // "kzq::WebButton::HandleEvent" keeps "WebButton". Names under std or testing stay as they
    // are.
    const char* readable;
  };
  const Case cases[] = {
      {"kzq::consolo::TestPage::NilObjectExceptionButton_Action(kzq::WebButton&)",
       "kzq::consolo::TestPage::NilObjectExceptionButton_Action", "TestPage::NilObjectExceptionButton_Action"},
      {"kzq::WebButton::HandleEvent(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > "
       "const&, kzq::web::EventArguments const&)",
       "kzq::WebButton::HandleEvent", "WebButton::HandleEvent"},
      {"kzq::Ref<kzq::WebButton> kzq::WebSurface::Add<kzq::WebButton, kzq::Caption>(kzq::String const&, kzq::Bounds "
       "const&, kzq::Caption&&)",
       "kzq::WebSurface::Add<…>", "WebSurface::Add<…>"},
      {"kzq::WebSession::Receive(kzq::web::BrowserMessage const&)::{lambda()#1}::operator()() const",
       "kzq::WebSession::Receive::{lambda#1}", "WebSession::Receive::{lambda#1}"},
      {"std::_Function_handler<void (), kzq::X::{lambda(int)#2}>::_M_invoke(std::_Any_data const&)",
       "std::_Function_handler<…>::_M_invoke", "std::_Function_handler<…>::_M_invoke"},
      {"kzq::Ref<kzq::FolderItem>::operator->() const", "kzq::Ref<…>::operator->", "Ref<…>::operator->"},
      {"kzq::(anonymous namespace)::MakeObject(char const*, kzq::String const&, int) [clone .cold]",
       "kzq::(anonymous namespace)::MakeObject", "MakeObject"},
      {"kzq::web::(anonymous namespace)::Plain[abi:cxx11](int, char const*) [clone .isra.0]",
       "kzq::web::(anonymous namespace)::Plain", "Plain"},
      {"void testing::internal::HandleExceptionsInMethodIfSupported<testing::Test, void>(testing::Test*, void "
       "(testing::Test::*)(), char const*)",
       "testing::internal::HandleExceptionsInMethodIfSupported<…>",
       "testing::internal::HandleExceptionsInMethodIfSupported<…>"},
      {"std::vector<int, std::allocator<int> >::operator[](unsigned long) &&", "std::vector<…>::operator[]",
       "std::vector<…>::operator[]"},
      {"kzq::String::operator std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >() const",
       "kzq::String::operator std::__cxx11::basic_string<…>", "String::operator std::__cxx11::basic_string<…>"},
      {"kzq::operator<<(std::ostream&, kzq::String const&)", "kzq::operator<<", "operator<<"},
      {"bool std::operator==<char, std::char_traits<char>, std::allocator<char> >(std::__cxx11::basic_string<char, "
       "std::char_traits<char>, std::allocator<char> > const&, char const*)",
       "std::operator==<…>", "std::operator==<…>"},
      {"std::basic_ostream<char, std::char_traits<char> >& std::operator<< <std::char_traits<char> "
       ">(std::basic_ostream<char, std::char_traits<char> >&, char const*)",
       "std::operator<<<…>", "std::operator<<<…>"},
      {"operator new(unsigned long)", "operator new", "operator new"},
      {"main", "main", "main"},
      {"__libc_start_main", "__libc_start_main", "__libc_start_main"},
      {"kzq::consolo::test::(anonymous namespace)::HubTest_X_Test::TestBody()",
       "kzq::consolo::test::(anonymous namespace)::HubTest_X_Test::TestBody", "HubTest_X_Test::TestBody"},
      {"kzq::consolo::ReportException(kzq::RuntimeException const&, kzq::consolo::Session*)",
       "kzq::consolo::ReportException", "ReportException"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShortFunctionName(c.demangled), c.shortName) << c.demangled;
    // Fed with the expected short name, not with the result of the line above, so a fault in one
    // step does not show up as a failure of the other.
    EXPECT_EQ(ReadableFunctionName(c.shortName), c.readable) << c.demangled;
  }
}

TEST_F(ExceptionsTest, AFileWithoutSymbolTableIsNamedByItsExports) {
  // The system's C library is stripped: its exported names stand.
  std::vector<CodeName> names = NameCodeAddresses({reinterpret_cast<void*>(&getpid)});
  ASSERT_EQ(names.size(), 1u);
  const std::string name = names[0].Text();
  // Both names can stand for the same address in the C library, so either one is a right answer.
  EXPECT_TRUE(name == "getpid" || name == "__getpid") << name;
  // An address in no function: the file and the offset.
  static char data[16];
  names = NameCodeAddresses({&data[0]});
  EXPECT_FALSE(names[0].Named());
  // A result of 0 from rfind with position 0 means that the text begins with this prefix; the
  // offset after it differs from build to build and is not compared.
  EXPECT_EQ(names[0].Text().rfind(std::string(program_invocation_short_name) + "+0x", 0), 0u) << names[0].Text();
}

TEST_F(ExceptionsTest, EachClassIsCaughtByItsOwnType) {
  EXPECT_THROW(provoke::NilObject(), NilObjectException);
  EXPECT_THROW(provoke::OutOfBounds(), OutOfBoundsException);
  EXPECT_THROW(provoke::OutOfMemory(), OutOfMemoryException);
  // A library exception is also a host RuntimeError.
  EXPECT_THROW(provoke::NilObject(), RuntimeError);
}

TEST_F(ExceptionsTest, PluginExceptionsArriveAsTheSameFamily) {
  struct Case {
    int32_t kind;
    const char* className;
    const char* message;
    int32_t errorNumber;
  };
  const Case cases[] = {
      {0, "IOException", "disk full", 28},
      {1, "TestFailureKZQ", "own failure", 7},
      {2, "OutOfBoundsException", "index 9", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className);
    // The lambda supplies the argument, since Record takes work without parameters. It adds a
    // frame of its own, so the check below searches the whole stack for PluginRaises.
    Recorded r = Record([&] { provoke::PluginRaises(c.kind); });
    EXPECT_EQ(r.className, c.className);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.errorNumber, c.errorNumber);
    EXPECT_TRUE(StackMentions(r.stack, "provoke::PluginRaises"));
  }
  EXPECT_THROW(provoke::PluginRaises(0), IOException);
  EXPECT_THROW(provoke::PluginRaises(2), OutOfBoundsException);
  try {
    provoke::PluginRaises(1);
  } catch (const RuntimeException& e) {
    EXPECT_TRUE(e.IsA("RuntimeException"));
    EXPECT_TRUE(e.IsA("TestFailureKZQ"));
  }
}

TEST_F(ExceptionsTest, AnyActiveExceptionTurnsIntoTheFamily) {
  // Calling this slot directly raises the host's own RuntimeError, which the first case and the
  // rethrow below need as their starting point.
  auto slot = Bind<void(int32_t)>("TestLibraryGlobalsKZQ.TestRaiseKZQ(kind as integer)");  // a bare host slot
  struct Case {
    const char* name;
    std::function<void()> raise;
    const char* className;
    const char* message;
  };
  const Case cases[] = {
      {"host RuntimeError", [&] { slot(0); }, "IOException", "disk full"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "OutOfMemoryException", "Failed to allocate memory."},
      {"out_of_range", [] { throw std::out_of_range("at 3"); }, "OutOfBoundsException", "at 3"},
      {"runtime_error", [] { throw std::runtime_error("broken"); }, "RuntimeException", "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.raise();
      // FAIL records the failure and returns from the test; it does not throw, so the catch-all
      // below does not swallow it.
      FAIL();
    } catch (...) {
      // Works on the exception being handled, so it must be called inside a catch block. A
      // bad_alloc gets a fixed message, while out_of_range and runtime_error keep their what()
      // text.
      RuntimeException e = RuntimeException::FromCurrentException();
      EXPECT_EQ(e.ClassName().ToUTF8(), c.className);
      EXPECT_EQ(e.Message().ToUTF8(), c.message);
      // Standard exceptions carry no stack of their own, yet the translated one must have frames.
      EXPECT_FALSE(e.Stack().empty());
    }
  }
  // Rethrown as the library class of the object.
  try {
    try {
      slot(0);
    } catch (...) {
      // The translated exception leaves this handler and so the inner try, which is why a second
      // try surrounds it to catch the library class.
      RuntimeException::RethrowTranslated();
    }
  } catch (const IOException& e) {
    EXPECT_EQ(e.ErrorNumber(), 28);
  }
}

TEST_F(ExceptionsTest, TheExceptionObjectKeepsItsIdentityAndIsALiveObject) {
  // The count is compared with this starting value, as other host objects may be alive already.
  const int64_t before = Runtime::HostObjectCount();
  try {
    provoke::NilObject();
  } catch (const RuntimeException& e) {
    RuntimeException copy = e;
    EXPECT_EQ(copy.ExceptionObject(), e.ExceptionObject());
    // One more object although two C++ exceptions, e and copy, exist by now: copying shares the
    // host object.
    EXPECT_EQ(Runtime::HostObjectCount(), before + 1);
    bool listed = false;
    Runtime::ObjectIterator it;
    while (it.MoveNext()) {
      if (Introspection::GetType(it.Current())->FullName() == String("NilObjectException")) listed = true;
    }
    EXPECT_TRUE(listed);
    try {
      provoke::NilObject();
    } catch (const RuntimeException& other) {
      // Both exceptions are still alive here, so the two objects cannot look different or alike
      // through reuse of a freed one.
      EXPECT_NE(other.ExceptionObject(), e.ExceptionObject());
    }
  }
  // The exceptions, the copy and the iterator have all gone out of scope, so a higher count here
  // would mean that something still holds an object.
  EXPECT_EQ(Runtime::HostObjectCount(), before);
}

TEST_F(ExceptionsTest, MessagesKeepTheirEncodingAndRaiseByClassName) {
  // In ISO Latin-1 the é is the single byte E9; in UTF-8 it is the two bytes C3 A9, which is how
  // the checks below tell a converted text from one passed on as raw bytes.
  const String latin1 = String::FromBytes("caf\xE9", TextEncoding::ISOLatin1());
  try {
    throw IOException(latin1, 13);
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.Message().Encoding(), TextEncoding::ISOLatin1());
    EXPECT_EQ(e.Message().ToUTF8(), "caf\xC3\xA9");
    EXPECT_STREQ(e.what(), "IOException: caf\xC3\xA9") << "the host's text is UTF-8";
  }
  try {
    RuntimeException::Raise("TestFailureKZQ", "raised by name", 3);
  } catch (const RuntimeException& e) {
    EXPECT_EQ(e.ClassName(), String("TestFailureKZQ"));
    EXPECT_EQ(e.ErrorNumber(), 3);
  }
  // Raising by name must also pick the matching C++ type, so that a typed handler catches it; the
  // error number may be left out.
  EXPECT_THROW(RuntimeException::Raise("UnsupportedFormatException", "x"), UnsupportedFormatException);
}

}  // namespace
