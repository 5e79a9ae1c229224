/* A stand-in for GTK 2 with just the two functions the Main plug-in asks for:
 * a default settings object exists when KZQ_FAKE_GTK_DOUBLE_CLICK is set (its
 * value is the double-click time in milliseconds), as on a desktop, and is
 * null otherwise, as on a system without a display. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int settings;

void* gtk_settings_get_default(void) {
  const char* ms = getenv("KZQ_FAKE_GTK_DOUBLE_CLICK");
  return ms != NULL && *ms != '\0' ? &settings : NULL;
}

void g_object_get(void* object, const char* first, ...) {
  if (object != &settings) {
    fputs("g_object_get called without a settings object\n", stderr);
    abort();
  }
  va_list ap;
  va_start(ap, first);
  for (const char* name = first; name != NULL; name = va_arg(ap, const char*)) {
    int* out = va_arg(ap, int*);
    if (strcmp(name, "gtk-double-click-time") == 0) *out = atoi(getenv("KZQ_FAKE_GTK_DOUBLE_CLICK"));
  }
  va_end(ap);
}
