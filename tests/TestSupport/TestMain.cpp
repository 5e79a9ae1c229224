// The main of every test program. With KZQ_TEST_LOCALE set, the program
// adopts that locale first, as a desktop host adopts its user's at its start
// (setlocale(LC_ALL, ...)), and every test runs in it: what the plug-ins,
// the host and the framework write and read must not change.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* name = std::getenv("KZQ_TEST_LOCALE"); name != nullptr && *name != '\0') {
    if (std::setlocale(LC_ALL, name) == nullptr) {
      std::fprintf(stderr, "test: the locale %s is not installed (Debian's locales-all has it)\n", name);
      return 1;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
