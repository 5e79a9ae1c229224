// The support library's own rules, without a host.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Definitions.h"
#include "PluginEntry.h"

// This test links the support library without a plug-in of its own.
void RegisterPluginParts() {}

namespace {

TEST(Support, RecordVersionFollowsTheHostVersion) {
  const struct {
    double host;
    int record;
  } cases[] = {{2015.03, 13}, {2013.04, 13}, {2013.035, 12}, {2013.03, 12}, {2013.02, 11}, {2013, 11},
               {2012.5, 10},  {2012, 10},    {2011.99, 9},   {0, 9},        {3000, 13}};
  for (const auto& c : cases) EXPECT_EQ(RecordVersionForHost(c.host), c.record) << c.host;
}

TEST(Support, DeclarationRewritesForExtensions) {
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
  const intptr_t cases[][2] = {{0, 0}, {16, 16}, {17, 32}, {84, 96}, {1036, 1040}, {4172, 4176}};
  for (const auto& c : cases) EXPECT_EQ(RoundDataSize(c[0]), c[1]) << c[0];
}

}  // namespace
