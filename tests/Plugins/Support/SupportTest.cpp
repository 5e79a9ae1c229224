// The support library's own rules, without a host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "Support/Definitions.h"
#include "Support/PluginEntry.h"

// This test links the support library without a plug-in of its own.
void RegisterPluginParts() {}

namespace {

// The tests in this file call the library's functions directly and compare the results with
// tables. They cover the record version, the rewritten declarations and the rounding of data
// sizes, then read the finished class and module records word by word. Versions between two steps
// belong to the lower one: 2013.035 still gets 12 and 2012.5 gets 10.
TEST(Support, RecordVersionFollowsTheHostVersion) {
  const struct {
    double host;
    int record;
  } cases[] = {{2015.03, 13}, {2013.04, 13}, {2013.035, 12}, {2013.03, 12}, {2013.02, 11}, {2013, 11},
               {2012.5, 10},  {2012, 10},    {2011.99, 9},   {0, 9},        {3000, 13}};
  for (const auto& c : cases) EXPECT_EQ(RecordVersionForHost(c.host), c.record) << c.host;
}

TEST(Support, DeclarationRewritesForExtensions) {
  // The extended object comes first in the parameter list, ahead of those already declared. In the
  // setter the return type moves to the assigned value, so "as string" at the end becomes "assigns
  // value as string". Without a return type the value stays untyped.
  const struct {
    const char* declaration;
    const char* getter;
    const char* setter;
  } rows[] = {
      {"VolumeUUIDKZQ as string", "VolumeUUIDKZQ(extends ref as folderitem) as string",
       "VolumeUUIDKZQ(extends ref as folderitem, assigns value as string)"},
      {"FSRefNameKZQ(byref name as string) as memoryblock",
       "FSRefNameKZQ(extends ref as folderitem, byref name as string) as memoryblock",
       "FSRefNameKZQ(extends ref as folderitem, byref name as string, assigns value as memoryblock)"},
      {"Close", "Close(extends ref as folderitem)", "Close(extends ref as folderitem, assigns value)"},
  };
  for (const auto& row : rows) {
    // Both functions return memory from malloc that the caller must free. The checks below do not
    // end the test on failure, so the calls to free are still reached.
    char* g = AddClassParameter(row.declaration, "folderitem");
    char* s = AddSetterParameter(row.declaration, "folderitem");
    EXPECT_STREQ(g, row.getter);
    EXPECT_STREQ(s, row.setter);
    free(g);
    free(s);
  }
  EXPECT_EQ(AddClassParameter(nullptr, "folderitem"), nullptr);
}

TEST(Support, DataSizesRiseToMultiplesOf16) {
  // 17 is the smallest step up, to 32. 84 becomes 96, which is 6 times 16, and exact multiples
  // stay as they are.
  const intptr_t cases[][2] = {{0, 0}, {16, 16}, {17, 32}, {84, 96}, {1036, 1040}, {4172, 4176}};
  for (const auto& c : cases) EXPECT_EQ(RoundDataSize(c[0]), c[1]) << c[0];
}

// The bodies do not matter, since only the addresses are looked up in the record.
void Construct(REALobject) {}
void Destruct(REALobject) {}
int32_t Answer() { return 42; }

// The six tables have six different lengths, 1 to 6, so a count that lands beside the wrong table
// shows up.
REALproperty properties[3] = {};
REALmethodDefinition methods[2] = {{Proc(&Answer), nullptr, "Answer as integer", kMethodFlags, 0, nullptr}};
REALevent events[1] = {};
REALconstant constants[4] = {};
REALproperty sharedProperties[5] = {};
REALmethodDefinition sharedMethods[6] = {};

// Reads a record as an array of pointer-sized words, which requires that each field takes up
// exactly one.
intptr_t Word(const void* record, size_t index) { return static_cast<const intptr_t*>(record)[index]; }
intptr_t Address(const void* p) { return reinterpret_cast<intptr_t>(p); }

// Every field lands in its word of the 29-word record, each count is its
// table's length, and what is left out is null and 0 but for the version and
// the family's flags.
TEST(Support, ClassRecordsPlaceEveryFieldInItsWord) {
  // The data size of 17 is expected back as 17 in word 3, so the record keeps the size as given
  // and the rounding to 32 happens elsewhere.
  const REALclassDefinition full = ClassRecord({
      .name = "FullKZQ",
      .superName = "BaseKZQ",
      .dataSize = 17,
      .constructor = &Construct,
      .destructor = &Destruct,
      .properties = properties,
      .methods = methods,
      .events = events,
      .constants = constants,
      .flags = 5,
      .sharedProperties = sharedProperties,
      .sharedMethods = sharedMethods,
  });
  const intptr_t expected[29] = {13, Address("FullKZQ"), Address("BaseKZQ"), 17, 0,
                                 reinterpret_cast<intptr_t>(&Construct), reinterpret_cast<intptr_t>(&Destruct),
                                 Address(properties), 3, Address(methods), 2, Address(events), 1, 0, 0, 0, 0, 0,
                                 Address(constants), 4, 5, Address(sharedProperties), 5, Address(sharedMethods), 6,
                                 0, 0, 0, 0};
  for (size_t i = 0; i < 29; ++i) {
    // Names are compared as text, because two equal string literals need not share an address.
    if (i == 1 || i == 2) {
      EXPECT_STREQ(reinterpret_cast<const char*>(Word(&full, i)), reinterpret_cast<const char*>(expected[i]));
    } else {
      EXPECT_EQ(Word(&full, i), expected[i]) << "word " << i;
    }
  }

  const REALclassDefinition bare = ClassRecord({.name = "BareKZQ"});
  for (size_t i = 0; i < 29; ++i) {
    // Word 0 is the record version and word 20 the flags. Word 1, the name, is left out of the
    // comparison below.
    const intptr_t want = i == 0 ? 13 : i == 20 ? kClassFlags : 0;
    if (i != 1) {
      EXPECT_EQ(Word(&bare, i), want) << "word " << i;
    }
  }
}

TEST(Support, ModuleRecordsPlaceEveryFieldInItsWord) {
  const REALmoduleDefinition module =
      ModuleRecord({.name = "ModKZQ", .methods = methods, .constants = constants, .properties = properties});
  // A module lists its tables in another order than a class: methods, constants, properties. Word
  // 1 is only a placeholder, as the name is checked as text.
  const intptr_t expected[8] = {13, 0, Address(methods), 2, Address(constants), 4, Address(properties), 3};
  for (size_t i = 0; i < 24; ++i) {
    if (i == 1) {
      EXPECT_STREQ(module.name, "ModKZQ");
    } else {
      // The table has 8 entries while the record has 24 words, so the condition keeps the index
      // inside it and expects 0 for words 8 to 23.
      EXPECT_EQ(Word(&module, i), i < 8 ? expected[i] : 0) << "word " << i;
    }
  }
}

}  // namespace
