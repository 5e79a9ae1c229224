/*
 * Turns scrambled registration texts back into plain ASCII in place, singly or by walking method
 * tables and class records.
 */
#include "ScrambledTexts.h"

namespace kzq {

void RestoreText(const char* text) {
  if (text == nullptr || static_cast<unsigned char>(text[0]) < 0x80) return;
  // The storage is the library's own writable data (gScrambledStorage).
  char* p = const_cast<char*>(text);
  // Mask does not depend on N, so any instantiation serves. At index 0 it is 0x8B: 0xD8 becomes
  // 0x53, below 0x80 and so skipped next time.
  for (size_t i = 0; p[i] != 0; ++i) p[i] = static_cast<char>(p[i] ^ ScrambledText<1>::Mask(i));
}

void RestoreMethodTexts(REALmethodDefinition* methods, size_t count) {
  if (methods == nullptr) return;
  for (size_t i = 0; i < count; ++i) RestoreText(methods[i].declaration);
}

void RestoreClassTexts(REALclassDefinition* definition) {
  if (definition == nullptr) return;
  RestoreText(definition->name);
  RestoreMethodTexts(definition->methods, static_cast<size_t>(definition->methodCount));
  RestoreMethodTexts(definition->sharedMethods, static_cast<size_t>(definition->sharedMethodCount));
}

}  // namespace kzq
