/*
 * Checks how ParseDeclaration splits the text of a declaration into name, parameters, defaults and
 * result type, or into a constant and its value, and that it returns nothing for incomplete text.
 */
#include <gtest/gtest.h>

#include "Host/Declarations.h"

namespace {

using kzq::ParseDeclaration;

TEST(Declarations, ReadsParametersDefaultsAndResults) {
  auto d = ParseDeclaration(
      "ValidateUUIDKZQ(UUID as string, mode as integer = 0, requiredVersion as integer = 0) as string");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "ValidateUUIDKZQ");
  ASSERT_EQ(d->parameters.size(), 3u);
  EXPECT_EQ(d->parameters[0].type, "string");
  EXPECT_TRUE(d->parameters[1].hasDefault);
  EXPECT_EQ(d->parameters[1].defaultValue, "0");
  EXPECT_EQ(d->resultType, "string");

  d = ParseDeclaration("MainGlobalsKZQ.BacktraceKZQ(MaxFrames as integer = 0, skip as integer = 2) as string()");
  ASSERT_TRUE(d);
  // The brackets end up in this flag, so the result type is the element type alone.
  EXPECT_TRUE(d->resultArray);
  EXPECT_EQ(d->resultType, "string");

  d = ParseDeclaration("FSRefNameKZQ(extends ref as folderitem, byref name as string, assigns value as memoryblock)");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->parameters.size(), 3u);
  EXPECT_TRUE(d->parameters[0].extends);
  EXPECT_TRUE(d->parameters[1].byRef);
  EXPECT_TRUE(d->parameters[2].assigns);
  EXPECT_TRUE(d->resultType.empty());

  // A comma within quotes must not end a parameter; splitting at every comma would give four
  // instead of three. The last default is four quote characters, a string holding one quote.
  d = ParseDeclaration("Split(s as string, sep as string = \",\", quote as string = \"\"\"\") as string()");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->parameters.size(), 3u);
  // The default is kept as written, with its quotes.
  EXPECT_EQ(d->parameters[1].defaultValue, "\",\"");

  d = ParseDeclaration("VolumeUUIDKZQ as string");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->parameters.empty());
  EXPECT_EQ(d->resultType, "string");

  d = ParseDeclaration("kSignalDefault = 1");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->constant);
  EXPECT_EQ(d->constantValue, "1");

  d = ParseDeclaration("Close");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Close");
}

TEST(Declarations, RefusesWhatIsNoDeclaration) {
  for (const char* text : {"", "  ", "Foo(a as integer", "Foo(a as) as integer", "Foo bar", "Foo() as"}) {
    EXPECT_FALSE(ParseDeclaration(text)) << text;
  }
}

}  // namespace
