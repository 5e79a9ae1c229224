/* Preloaded into a program started by a test: adopts the locale of the
   environment (LC_ALL, LANG) before main, as a desktop host does at its
   start. */
#include <locale.h>

__attribute__((constructor)) static void AdoptLocale(void) { setlocale(LC_ALL, ""); }
