// Working memory, the handle calls and host memory blocks through the test
// plug-in, under an older and a newer host.
#include <gtest/gtest.h>

#include <string>

#include "HostModes.h"

namespace {

using namespace kzq;
using namespace kzq::test;

// Each test runs once per host version and enters the host through InHost with the value of
// Mode(). Inside, it binds plug-in methods by their full declaration and calls them. Strings that
// come back are compared as text. Blocks that come back are read through BlockBytes and then
// unlocked by the test itself.
class Memory : public ::testing::TestWithParam<double> {
 protected:
  double Mode() const { return GetParam(); }
};

// Copies by the block's own size, so zero bytes inside the data survive the conversion. A block
// without data gives an empty string, and the caller still has to unlock the block.
std::string BlockBytes(REALmemoryBlock block) {
  const unsigned char* p = MemoryBlockBytes(block);
  return p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(MemoryBlockSize(block)))
                      : std::string();
}

TEST_P(Memory, AllocatesZeroFilledBlocksOfSensibleSizes) {
  InHost(Mode(), [] {
    auto allocate = Plugin<REALstring(int64_t)>("AllocateKZQ(size as Int64) as string");
    // 0x80000000 reaches the plug-in as 2147483648, one more than a signed 32-bit integer holds,
    // because the parameter is an Int64. Zero counts as no allocation here, not as an empty one.
    const struct {
      int64_t size;
      const char* result;
    } rows[] = {{0, "null"}, {-1, "null"}, {0x80000000, "null"}, {1, "zeroed"}, {4096, "zeroed"}};
    for (const auto& row : rows) EXPECT_EQ(Bytes(StringRef(allocate(row.size))), row.result) << row.size;
  });
}

TEST_P(Memory, GrowsHandlesAsTheirCallersTrackThem) {
  InHost(Mode(), [] {
    auto handle = Plugin<REALstring(int64_t, int64_t)>("HandleKZQ(newSize as Int64, setSize as Int64) as string");
    // The text stops at the first step that failed: "new=nil" when no handle was made, "set=nil"
    // without a "kept" part when resizing failed. Unlike a plain allocation, a handle of size 0
    // exists and can be set to 0.
    const struct {
      int64_t made, set;
      const char* result;
    } rows[] = {
        {16, 32, "new=0 set=32 kept=1"},    // a fresh handle's size word is 0; growing keeps the data
        {16, 8, "new=0 set=8 kept=1"},
        {0, 0, "new=0 set=0 kept=1"},
        {16, 0x7FFFFFF1, "new=0 set=nil"},  // an impossible size frees the handle
        {16, -1, "new=0 set=nil"},
        {-1, 0, "new=nil"},
        {0x80000000, 0, "new=nil"},
    };
    for (const auto& row : rows) {
      EXPECT_EQ(Bytes(StringRef(handle(row.made, row.set))), row.result) << row.made << " " << row.set;
    }
    // A nil handle answers with size 0 and a nil lock.
    EXPECT_EQ(Bytes(StringRef(Plugin<REALstring()>("NilHandleKZQ() as string")())), "size=0 lock=nil");
  });
}

TEST_P(Memory, MakesHostMemoryBlocks) {
  InHost(Mode(), [] {
    auto allocate = Plugin<REALobject(int64_t)>("AllocateBlockKZQ(size as Int64) as memoryblock");
    // A block of 0 bytes is a real object here, while AllocateKZQ answers null for the same size.
    REALmemoryBlock empty = allocate(0);
    // Stops the lambda on null, since the lines below use the block.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(MemoryBlockSize(empty), 0);
    ObjectSpace::Unlock(empty);
    REALmemoryBlock ten = allocate(10);
    EXPECT_EQ(BlockBytes(ten), std::string(10, '\0'));
    ObjectSpace::Unlock(ten);
    // Both values are spelled as int64_t so that the braced list has a single element type.
    // Refused sizes give nil.
    for (int64_t size : {int64_t{-1}, int64_t{0x7FFFFFFF}}) EXPECT_EQ(allocate(size), nullptr) << size;

    auto info = Plugin<REALstring(REALobject)>("BlockInfoKZQ(block as memoryblock) as string");
    EXPECT_EQ(Bytes(StringRef(info(nullptr))), "size=0 data=nil");
    REALmemoryBlock three = NewMemoryBlock(std::string_view("abc"));
    // The plug-in only inspects the block, so the test still holds it and unlocks it below.
    EXPECT_EQ(Bytes(StringRef(info(three))), "size=3 data=yes");
    ObjectSpace::Unlock(three);

    auto constructed = Plugin<REALobject(int64_t)>("BlockWithConstructorKZQ(size as Int64) as memoryblock");
    REALmemoryBlock sixteen = constructed(16);
    EXPECT_EQ(BlockBytes(sixteen), std::string(16, '\0'));
    ObjectSpace::Unlock(sixteen);
    // Armed after the block of 16 bytes was made, because the failure is not switched off again in
    // this test.
    InjectMemoryBlockFailure(MemoryBlockFailure::NoBlock, 100);
    EXPECT_EQ(constructed(100), nullptr);  // the constructor could not reach the size
  });
}

TEST_P(Memory, BuildsMemoryBlocksOfBytes) {
  InHost(Mode(), [] {
    auto build = Plugin<REALobject(REALstring, int64_t)>("BuildBlockKZQ(bytes as string, length as Int64) as memoryblock");
    REALmemoryBlock block = build(Str("abc").get(), 3);
    EXPECT_EQ(BlockBytes(block), "abc");
    ObjectSpace::Unlock(block);
    // No bytes: nil, and nothing raised.
    EXPECT_EQ(build(Str("abc").get(), 0), nullptr);
    EXPECT_EQ(build(nullptr, 5), nullptr);
    EXPECT_FALSE(HasPendingException());

    const std::string hundred(100, 'x');
    const std::string message = "Failed to allocate a memoryblock with 100 bytes in size.";
    // A missing block and a block without data must look the same to the caller: the same
    // exception, naming the 100 bytes asked for.
    for (MemoryBlockFailure failure : {MemoryBlockFailure::NoBlock, MemoryBlockFailure::NoData}) {
      InjectMemoryBlockFailure(failure, 100);
      ExpectRaises([&] { build(Str(hundred).get(), 100); }, "OutOfMemoryException", message);
    }
    // Switched off so that later blocks are not refused.
    InjectMemoryBlockFailure(MemoryBlockFailure::None);
  });
}

// Memory blocks written in place and cut to what was written through their
// Size, or copied where the host cannot resize a block.
TEST_P(Memory, BuildsMemoryBlocksWrittenInPlace) {
  // Held in a variable because the same checks run twice, once for each way of shortening the
  // block.
  const auto check = [] {
    auto build = Plugin<REALobject(REALstring, int64_t)>(
        "BuildBlockInPlaceKZQ(bytes as string, capacity as Int64) as memoryblock");
    const std::string large(100000, 'z');
    // Capacity 3 leaves nothing to cut from "abc". 35 and 100032 are each 32 bytes more than the
    // content, so the finished block has to shrink from 35 to 3 and from 100032 to 100000.
    for (const auto& [bytes, capacity] : {std::pair{std::string("abc"), int64_t{3}}, std::pair{std::string("abc"), int64_t{35}},
                                          std::pair{large, int64_t{100032}}}) {
      REALmemoryBlock block = build(Str(bytes).get(), capacity);
      // This checks the size too: a block left at its capacity of 35 would yield 35 bytes instead
      // of 3.
      EXPECT_EQ(BlockBytes(block), bytes) << capacity;
      ObjectSpace::Unlock(block);
    }
    EXPECT_EQ(build(nullptr, 10), nullptr);
    EXPECT_FALSE(HasPendingException());
    // No block of the capacity, nor one of the length written.
    InjectMemoryBlockFailure(MemoryBlockFailure::NoBlock, 3);
    // The message names the 3 bytes written, not the capacity of 4, because the last attempt is
    // for a block of the final length.
    ExpectRaises([&] { build(Str("abc").get(), 4); }, "OutOfMemoryException",
                 "Failed to allocate a memoryblock with 3 bytes in size.");
    InjectMemoryBlockFailure(MemoryBlockFailure::None);
  };
  InHost(Mode(), check);
  // Without the call that sets an integer property the Size cannot be changed, so the results must
  // come out the same through the copy.
  InHost(Mode(), check, {"REALSetPropValueInteger"});
}

INSTANTIATE_TEST_SUITE_P(Modes, Memory, ::testing::Values(kOldHost, kNewHost), ModeName);

}  // namespace
