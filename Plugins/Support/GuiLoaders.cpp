/*
 * Opens cairo, GTK and GDK at run time and fills the tables gCairo and gGtk with the addresses of
 * their functions. Each loader tries a list of library names through gOpener, looks up its entries
 * and stores the verdict in a pair of flags, so later calls, also after a failure, return at once.
 * The tables must be used only after the matching loader has returned true. The libraries are not
 * closed, as the stored addresses point into them.
 */
#include "Support/GuiLoaders.h"

#include <dlfcn.h>

namespace {

void* SystemOpen(const char* file, int flags) { return dlopen(file, flags); }
void* SystemSymbol(void* library, const char* name) { return dlsym(library, name); }

constexpr LibraryOpener kSystemOpener = {&SystemOpen, &SystemSymbol};
LibraryOpener gOpener = kSystemOpener;

// The first of the names that opens, or null.
template <size_t N>
void* OpenFirst(const char* const (&names)[N]) {
  // The order of the names is the order of preference. RTLD_NOW resolves undefined functions while
  // opening, so a library that cannot be fully bound fails here and the next name is tried.
  for (const char* name : names) {
    if (void* library = gOpener.open(name, RTLD_NOW)) return library;
  }
  return nullptr;
}

// Accepts a null library, so a loader can look up all its entries without first testing what was
// opened.
void* Find(void* library, const char* name) { return library != nullptr ? gOpener.symbol(library, name) : nullptr; }

bool gCairoTried = false;
bool gCairoUsable = false;
bool gGtkTried = false;
bool gGtkUsable = false;

}  // namespace

CairoEntries gCairo = {};
GtkEntries gGtk = {};

// The opener is copied, so the caller's struct need not outlive the call. It has no effect on a
// loader that has already run.
void SetLibraryOpener(const LibraryOpener* opener) { gOpener = opener != nullptr ? *opener : kSystemOpener; }
const LibraryOpener& CurrentLibraryOpener() { return gOpener; }

bool LoadCairoLibrary() {
  if (gCairoTried) return gCairoUsable;
  gCairoTried = true;
  static const char* const names[] = {"libcairo.so", "libcairo.so.2", "libcairo.so.2.10800.10"};
  void* cairo = OpenFirst(names);
  if (cairo == nullptr) return false;
  gCairo.image_surface_get_data = Find(cairo, "cairo_image_surface_get_data");
  gCairo.image_surface_get_width = Find(cairo, "cairo_image_surface_get_width");
  gCairo.image_surface_get_height = Find(cairo, "cairo_image_surface_get_height");
  gCairo.image_surface_get_stride = Find(cairo, "cairo_image_surface_get_stride");
  gCairo.image_surface_get_format = Find(cairo, "cairo_image_surface_get_format");
  gCairo.get_target = Find(cairo, "cairo_get_target");
  gCairo.surface_mark_dirty = Find(cairo, "cairo_surface_mark_dirty");
  // A false result can leave some entries filled, so callers must go by the result and not by a
  // single entry.
  gCairoUsable = gCairo.image_surface_get_data != nullptr && gCairo.image_surface_get_width != nullptr &&
                 gCairo.image_surface_get_height != nullptr && gCairo.image_surface_get_stride != nullptr &&
                 gCairo.image_surface_get_format != nullptr && gCairo.get_target != nullptr &&
                 gCairo.surface_mark_dirty != nullptr;
  return gCairoUsable;
}

bool LoadGtkLibraries() {
  if (gGtkTried) return gGtkUsable;
  gGtkTried = true;
  static const char* const gtkNames[] = {"libgtk-x11-2.0.so",          "libgtk-x11-2.0.so.0",
                                         "/usr/lib/libgtk-x11-2.0.so", "/usr/lib32/libgtk-x11-2.0.so",
                                         "/usr/lib/libgtk-x11-2.0.so.0", "/usr/lib32/libgtk-x11-2.0.so.0"};
  static const char* const gdkNames[] = {"libgdk-x11-2.0.so",          "libgdk-x11-2.0.so.0",
                                         "/usr/lib/libgdk-x11-2.0.so", "/usr/lib32/libgdk-x11-2.0.so",
                                         "/usr/lib/libgdk-x11-2.0.so.0", "/usr/lib32/libgdk-x11-2.0.so.0"};
  void* gtk = OpenFirst(gtkNames);
  void* gdk = OpenFirst(gdkNames);
  // The pixbuf functions live in a library that GDK depends on; dlsym on a handle also searches
  // its dependencies. The same holds for g_object_get through GTK.
  gGtk.gdk_pixbuf_get_pixels = Find(gdk, "gdk_pixbuf_get_pixels");
  gGtk.gdk_pixbuf_get_rowstride = Find(gdk, "gdk_pixbuf_get_rowstride");
  gGtk.gdk_pixbuf_get_from_drawable = Find(gdk, "gdk_pixbuf_get_from_drawable");
  gGtk.gdk_pixbuf_unref = Find(gdk, "gdk_pixbuf_unref");
  gGtk.gdk_unicode_to_keyval = Find(gdk, "gdk_unicode_to_keyval");
  gGtk.gdk_keyval_to_unicode = Find(gdk, "gdk_keyval_to_unicode");
  gGtk.gtk_settings_get_default = Find(gtk, "gtk_settings_get_default");
  gGtk.g_object_get = Find(gtk, "g_object_get");
  gGtk.gdk_pixbuf_new_from_data = Find(gdk, "gdk_pixbuf_new_from_data");
  // All four come through the GDK handle, so the result can be true with GTK itself absent and
  // gtk_settings_get_default null.
  gGtkUsable = gGtk.gdk_pixbuf_get_pixels != nullptr && gGtk.gdk_pixbuf_get_rowstride != nullptr &&
               gGtk.gdk_pixbuf_get_from_drawable != nullptr && gGtk.gdk_pixbuf_unref != nullptr;
  return gGtkUsable;
}

// Does nothing, and reports nothing, when the host lacks the service.
void DrawPicturePrimitive(REALobject graphics, REALobject picture, const void* primitive) {
  if (auto draw = KZQ_HOST(REALDrawPicturePrimitive)) draw(graphics, picture, primitive, 0);
}
