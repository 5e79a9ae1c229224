// Loaders of the desktop libraries that a few plug-in members use when they
// are present: cairo, and GTK 2 with GDK. The libraries are opened at run
// time and their functions looked up by name; nothing links against them.
// Each loader works once per process and afterwards reports what it found.
#pragma once

#include "Support/HostInterface.h"

// How libraries are opened and searched; tests replace it (before the first
// load). Null restores dlopen and dlsym.
struct LibraryOpener {
  void* (*open)(const char* file, int flags);
  void* (*symbol)(void* library, const char* name);
};
void SetLibraryOpener(const LibraryOpener* opener);
const LibraryOpener& CurrentLibraryOpener();

// cairo entries, null when not found.
struct CairoEntries {
  void* image_surface_get_data;
  void* image_surface_get_width;
  void* image_surface_get_height;
  void* image_surface_get_stride;
  void* image_surface_get_format;
  void* get_target;
  void* surface_mark_dirty;
};
extern CairoEntries gCairo;

// GDK and GTK entries, null when not found.
struct GtkEntries {
  void* gdk_pixbuf_get_pixels;
  void* gdk_pixbuf_get_rowstride;
  void* gdk_pixbuf_get_from_drawable;
  void* gdk_pixbuf_unref;
  void* gdk_unicode_to_keyval;
  void* gdk_keyval_to_unicode;
  void* gdk_pixbuf_new_from_data;
  void* gtk_settings_get_default;
  void* g_object_get;
};
extern GtkEntries gGtk;

// True when all seven cairo functions were found.
bool LoadCairoLibrary();
// True when the four pixbuf functions were found; the other entries may still
// be null, and callers test each one they use.
bool LoadGtkLibraries();

// Passes the three arguments and a fourth of 0 to REALDrawPicturePrimitive.
void DrawPicturePrimitive(REALobject graphics, REALobject picture, const void* primitive);
