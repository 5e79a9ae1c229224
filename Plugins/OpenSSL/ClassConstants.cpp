/*
 * Turns records of bare names and numbers into finished declaration texts, in place. It may run
 * only once over a record: a second pass would take the finished text for a name and append " = 0"
 * to it.
 */
#include "ClassConstants.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Support/Memory.h"

namespace kzq {

void BuildClassConstants(REALclassDefinition* definition, size_t firstIndex, bool prefix, bool decimal) {
  if (definition == nullptr || definition->constants == nullptr) return;
  const size_t count = static_cast<size_t>(definition->constantCount);
  for (size_t i = firstIndex; i < count; ++i) {
    REALconstant& entry = definition->constants[i];
    const char* name = entry.declaration != nullptr ? entry.declaration : "";
    const uint32_t value = static_cast<uint32_t>(entry.value);
    const size_t nameLength = std::strlen(name);
    // The longest ending is a decimal one: " = -2147483648" has 14 characters, 15 with the NUL,
    // and the prefix adds one more.
    const size_t size = nameLength + (prefix ? 17 : 15);
    char* text = static_cast<char*>(AllocateMemory(static_cast<int64_t>(size)));
    if (text == nullptr) continue;
    size_t at = 0;
    if (prefix) text[at++] = 'k';
    std::memcpy(text + at, name, nameLength);
    at += nameLength;
    // The comparison is unsigned, so -1 counts as large and becomes &hFFFFFFFF unless `decimal` is
    // set.
    if (decimal || value <= 9) {
      std::snprintf(text + at, size - at, " = %d", static_cast<int32_t>(value));
    } else {
      static const char kDigits[] = "0123456789ABCDEF";
      std::memcpy(text + at, " = &h", 5);
      at += 5;
      for (int shift = 28; shift >= 0; shift -= 4) text[at++] = kDigits[(value >> shift) & 0xF];
    }
    entry.declaration = text;  // kept for the life of the process
    entry.value = 0;
  }
}

}  // namespace kzq
