// Host memory blocks as plug-ins make and read them, their constructor, and
// the failures that tests inject.
#include <gtest/gtest.h>

#include <string>

#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/MemoryBlocks.h"

namespace {

using namespace kzq;

// Fetches a host service by name; F has to match its real signature, as the cast cannot check it.
template <typename F>
F Service(const char* name) {
  auto entry = reinterpret_cast<F>(Host::Get().Resolve(name));
  EXPECT_NE(entry, nullptr) << name;
  return entry;
}

// Counts live host objects around each test, so a block that is not unlocked fails the test that
// made it.
class MemoryBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    Host::Get();
    objects_ = ObjectSpace::Get().LiveObjects();
  }
  void TearDown() override {
    // The injected failure is state shared by the process. Clearing it here keeps it from reaching
    // the next test, even when an assertion ended this one early.
    InjectMemoryBlockFailure(MemoryBlockFailure::None);
    EXPECT_EQ(ObjectSpace::Get().LiveObjects(), objects_) << "host objects left alive";
  }

  using NewFn = REALmemoryBlock (*)(int32_t);
  // These initialisers run when the fixture is constructed, before SetUp, so it is Service that
  // first brings up the host.
  NewFn make_ = Service<NewFn>("newMemoryBlock");
  void* (*ptr_)(REALmemoryBlock) = Service<void* (*)(REALmemoryBlock)>("memoryBlockGetPtr");
  int32_t (*size_)(REALmemoryBlock) = Service<int32_t (*)(REALmemoryBlock)>("memoryBlockGetSize");

 private:
  int64_t objects_ = 0;
};

TEST_F(MemoryBlocks, HoldZeroedBytesOfTheAskedSize) {
  for (int32_t size : {0, 1, 5, 4096}) {
    REALmemoryBlock block = make_(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_EQ(size_(block), size);
    ASSERT_NE(ptr_(block), nullptr);  // also for an empty block
    // The strings are built with explicit lengths, so zero bytes are compared instead of ending
    // the text.
    EXPECT_EQ(std::string(static_cast<const char*>(ptr_(block)), static_cast<size_t>(size)),
              std::string(static_cast<size_t>(size), '\0'));
    auto isa = Service<RBBoolean (*)(REALobject, ClassInfo*)>("RuntimeObjectIsa");
    auto type = Service<ClassInfo* (*)(const char*)>("pluginObjectType");
    EXPECT_EQ(isa(block, type("MemoryBlock")), 1);
    ObjectSpace::Unlock(block);
  }
  // A negative size yields no block; a null block below reads as one without data.
  EXPECT_EQ(make_(-1), nullptr);
  EXPECT_EQ(ptr_(nullptr), nullptr);
  EXPECT_EQ(size_(nullptr), 0);
  // Another object is no memory block.
  REALobject other = NewException("IOException", "x");
  EXPECT_EQ(ptr_(other), nullptr);
  EXPECT_EQ(size_(other), 0);
  ObjectSpace::Unlock(other);
}

TEST_F(MemoryBlocks, TakeANewSizeThroughTheirConstructor) {
  auto load = Service<void* (*)(REALobject, const char*)>("REALLoadObjectMethod");
  auto make = Service<REALobject (*)(const char*)>("PluginNewInstance");
  REALobject block = make("MemoryBlock");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size_(block), 0);
  // The constructor is looked up on the object by its declaration and then called with the object
  // as first argument.
  auto construct = reinterpret_cast<void (*)(REALobject, int32_t)>(load(block, "Constructor(bytes as Integer)"));
  ASSERT_NE(construct, nullptr);
  construct(block, 24);
  EXPECT_EQ(size_(block), 24);
  // Index 23 is the last of the 24 bytes.
  EXPECT_EQ(static_cast<const unsigned char*>(ptr_(block))[23], 0);
  // When the new storage cannot be had, the block does not keep its old 24 bytes: it ends with
  // size 0 and a null pointer.
  InjectMemoryBlockFailure(MemoryBlockFailure::NoBlock, 100);
  construct(block, 100);
  EXPECT_EQ(size_(block), 0);
  EXPECT_EQ(ptr_(block), nullptr);
  ObjectSpace::Unlock(block);
}

TEST_F(MemoryBlocks, TakeANewSizeThatKeepsTheirBytes) {
  auto get = Service<RBBoolean (*)(REALobject, const char*, int32_t*)>("REALGetPropValueInteger");
  auto set = Service<RBBoolean (*)(REALobject, const char*, int32_t)>("REALSetPropValueInteger");
  REALmemoryBlock block = NewMemoryBlock(std::string_view("abcdef"));
  ASSERT_EQ(set(block, "Size", 3), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(ptr_(block)), static_cast<size_t>(size_(block))), "abc");
  // Growing again does not bring back the bytes cut off before: "abcdef" cut to 3 and grown to 5
  // is "abc" and two zeros.
  ASSERT_EQ(set(block, "Size", 5), 1);
  EXPECT_EQ(std::string(static_cast<const char*>(ptr_(block)), 5), std::string("abc\0\0", 5));
  int32_t size = 0;
  // Property names are matched without regard to letter case.
  EXPECT_EQ(get(block, "size", &size), 1);
  EXPECT_EQ(size, 5);
  set(block, "Size", -1);  // refused
  EXPECT_EQ(size_(block), 5);
  ObjectSpace::Unlock(block);
}

TEST_F(MemoryBlocks, FailAsATestAsks) {
  // The number is the size at which the failure sets in: 99 bytes still succeed, 100 do not.
  InjectMemoryBlockFailure(MemoryBlockFailure::NoBlock, 100);
  REALmemoryBlock small = make_(99);
  EXPECT_NE(small, nullptr);
  ObjectSpace::Unlock(small);
  EXPECT_EQ(make_(100), nullptr);

  // Here the object is made but has no data. Its null pointer tells it from an ordinary empty
  // block, whose pointer is not null.
  InjectMemoryBlockFailure(MemoryBlockFailure::NoData, 100);
  REALmemoryBlock hollow = make_(100);
  ASSERT_NE(hollow, nullptr);
  EXPECT_EQ(ptr_(hollow), nullptr);
  EXPECT_EQ(size_(hollow), 0);
  ObjectSpace::Unlock(hollow);

  InjectMemoryBlockFailure(MemoryBlockFailure::None);
  REALmemoryBlock fine = make_(100);
  EXPECT_EQ(size_(fine), 100);
  ObjectSpace::Unlock(fine);
}

TEST_F(MemoryBlocks, CopyBytesForTheHostsOwnCode) {
  // The length is given because the text starts with a zero byte, which would otherwise make the
  // view empty.
  REALmemoryBlock block = NewMemoryBlock(std::string_view("\x00\x01\x02", 3));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(MemoryBlockBytes(block)), 3), std::string("\x00\x01\x02", 3));
  ObjectSpace::Unlock(block);
}

}  // namespace
