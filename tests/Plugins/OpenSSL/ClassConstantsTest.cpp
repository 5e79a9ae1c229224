// The start routine's constant builder, over a class record of its own: the
// declaration forms with and without the "k" prefix, in decimal and in the
// eight-digit hexadecimal form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClassConstants.h"
#include "Support/Definitions.h"
#include "Support/Memory.h"
#include "Support/PluginEntry.h"

// This test links the support library without a plug-in of its own.
void RegisterPluginParts() {}

namespace {

struct Case {
  const char* name;
  intptr_t value;
  bool prefix;
  bool decimal;
  const char* declaration;
};

REALclassDefinition ClassWith(std::vector<REALconstant>& constants) {
  REALclassDefinition d{};
  d.version = kCurrentRecordVersion;
  d.name = "ConstantsKZQ";
  d.constants = constants.data();
  d.constantCount = static_cast<intptr_t>(constants.size());
  d.mFlags = 4;
  return d;
}

TEST(ClassConstants, DeclarationForms) {
  const Case cases[] = {
      {"NID_secp256k1", 714, false, true, "NID_secp256k1 = 714"},
      {"NID_X9_62_prime256v1", 415, false, true, "NID_X9_62_prime256v1 = 415"},
      {"Answer", 42, true, true, "kAnswer = 42"},
      {"Minus", -1, true, true, "kMinus = -1"},
      {"Lowest", INT32_MIN, true, true, "kLowest = -2147483648"},
      {"Ten", 10, true, false, "kTen = &h0000000A"},
      {"All", -1, true, false, "kAll = &hFFFFFFFF"},
      {"Nine", 9, true, false, "kNine = 9"},
      {"Zero", 0, false, false, "Zero = 0"},
      {"Mask", 0x7FFF0000, false, false, "Mask = &h7FFF0000"},
  };
  for (const Case& c : cases) {
    std::vector<REALconstant> constants = {{c.name, 0, c.value, 0, 0}};
    REALclassDefinition d = ClassWith(constants);
    kzq::BuildClassConstants(&d, 0, c.prefix, c.decimal);
    EXPECT_STREQ(constants[0].declaration, c.declaration) << c.name;
    EXPECT_EQ(constants[0].value, 0) << c.name;
    FreeMemory(const_cast<char*>(constants[0].declaration));  // kept by a plug-in for the process
  }
}

TEST(ClassConstants, StartsAtTheFirstIndexAndIgnoresNil) {
  std::vector<REALconstant> constants = {{"kKept = 1", 0, 5, 0, 0}, {"Built", 0, 16, 0, 0}, {"Also", 0, 3, 0, 0}};
  REALclassDefinition d = ClassWith(constants);
  kzq::BuildClassConstants(&d, 1, true, false);
  EXPECT_STREQ(constants[0].declaration, "kKept = 1");
  EXPECT_EQ(constants[0].value, 5);
  EXPECT_STREQ(constants[1].declaration, "kBuilt = &h00000010");
  EXPECT_STREQ(constants[2].declaration, "kAlso = 3");
  FreeMemory(const_cast<char*>(constants[1].declaration));
  FreeMemory(const_cast<char*>(constants[2].declaration));
  kzq::BuildClassConstants(nullptr, 0, true, true);
}

}  // namespace
