// Names and declarations that the library keeps scrambled until start: the
// start routine restores them in place just before it registers the tables
// that point at them.
//
// A scrambled text has every byte at 0x80 or above (the plain texts are
// ASCII), so a text is restored exactly once even when several tables share
// it, and no byte of it is ever zero before its terminator.
#pragma once

#include <cstddef>

#include "Support/Definitions.h"

namespace kzq {

template <size_t N>
struct ScrambledText {
  char text[N];

  static constexpr char Mask(size_t i) { return static_cast<char>(0x80 | ((i * 37 + 11) & 0x7F)); }

  consteval ScrambledText(const char (&plain)[N]) : text{} {
    for (size_t i = 0; i + 1 < N; ++i) {
      if (static_cast<unsigned char>(plain[i]) >= 0x80 || plain[i] == 0) throw "scrambled texts are plain ASCII";
      text[i] = static_cast<char>(plain[i] ^ Mask(i));
    }
    text[N - 1] = 0;
  }
};

// One writable copy per distinct text, constant-initialised in the library's data.
template <ScrambledText S>
inline ScrambledText<sizeof(S.text)> gScrambledStorage = S;

// Restores a text in place (a text already restored stays as it is).
void RestoreText(const char* text);

// Restores a class record's name and the declarations of its methods and
// shared methods; its properties and constants are kept plain.
void RestoreClassTexts(REALclassDefinition* definition);

// Restores the declarations of a table of method records.
void RestoreMethodTexts(REALmethodDefinition* methods, size_t count);

}  // namespace kzq

// The scrambled storage of a text, usable in a static table.
#define KZQ_SCRAMBLED(plain) (::kzq::gScrambledStorage<::kzq::ScrambledText(plain)>.text)
