// The GUI loaders, linked with the support library alone: with the system's
// own opener, and through an opener that pretends libraries exist or not.
// Each case runs in its own process, since a loader works once per process.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ChildChecks.h"
#include "Support/GuiLoaders.h"
#include "Support/PluginEntry.h"

// This test links the support library without a plug-in of its own.
void RegisterPluginParts() {}

namespace {

// The libraries the fake opener has, and every name it was asked to open.
std::set<std::string> gPresent;
std::vector<std::string> gOpened;
char gSomeFunction;

void* FakeOpen(const char* name, int) {
  gOpened.push_back(name);
  return gPresent.count(name) != 0 ? static_cast<void*>(&gPresent) : nullptr;
}
void* FakeSymbol(void*, const char*) { return &gSomeFunction; }
const LibraryOpener kFake = {&FakeOpen, &FakeSymbol};

void UseFake(std::set<std::string> present) {
  gPresent = std::move(present);
  gOpened.clear();
  SetLibraryOpener(&kFake);
}

TEST(GuiLoadersDeathTest, WithoutAnyLibraryReportFalseAndTryOnce) {
  KZQ_EXPECT_IN_CHILD([] {
    UseFake({});
    EXPECT_FALSE(LoadGtkLibraries());
    EXPECT_EQ(gOpened, (std::vector<std::string>{
                           "libgtk-x11-2.0.so", "libgtk-x11-2.0.so.0", "/usr/lib/libgtk-x11-2.0.so",
                           "/usr/lib32/libgtk-x11-2.0.so", "/usr/lib/libgtk-x11-2.0.so.0", "/usr/lib32/libgtk-x11-2.0.so.0",
                           "libgdk-x11-2.0.so", "libgdk-x11-2.0.so.0", "/usr/lib/libgdk-x11-2.0.so",
                           "/usr/lib32/libgdk-x11-2.0.so", "/usr/lib/libgdk-x11-2.0.so.0", "/usr/lib32/libgdk-x11-2.0.so.0"}));
    const GtkEntries none = {};
    EXPECT_EQ(std::memcmp(&gGtk, &none, sizeof none), 0);
    EXPECT_FALSE(LoadCairoLibrary());
    EXPECT_EQ(gOpened.size(), 15u);
    gOpened.clear();
    EXPECT_FALSE(LoadGtkLibraries());
    EXPECT_FALSE(LoadCairoLibrary());
    EXPECT_TRUE(gOpened.empty());
  });
}

TEST(GuiLoadersDeathTest, GdkWithoutGtkIsUsable) {
  KZQ_EXPECT_IN_CHILD([] {
    UseFake({"/usr/lib32/libgdk-x11-2.0.so.0"});
    EXPECT_TRUE(LoadGtkLibraries());
    EXPECT_NE(gGtk.gdk_pixbuf_get_pixels, nullptr);
    EXPECT_NE(gGtk.gdk_pixbuf_new_from_data, nullptr);
    EXPECT_NE(gGtk.gdk_keyval_to_unicode, nullptr);
    EXPECT_EQ(gGtk.gtk_settings_get_default, nullptr);
    EXPECT_EQ(gGtk.g_object_get, nullptr);
    gOpened.clear();
    EXPECT_TRUE(LoadGtkLibraries());
    EXPECT_TRUE(gOpened.empty());
  });
}

TEST(GuiLoadersDeathTest, CairoFromTheFirstNameThatOpens) {
  KZQ_EXPECT_IN_CHILD([] {
    UseFake({"libcairo.so.2", "libcairo.so.2.10800.10"});
    EXPECT_TRUE(LoadCairoLibrary());
    EXPECT_EQ(gOpened, (std::vector<std::string>{"libcairo.so", "libcairo.so.2"}));
    EXPECT_NE(gCairo.surface_mark_dirty, nullptr);
  });
}

// A library that lacks one of the functions makes its loader report false.
void* SymbolOtherThan(void* library, const char* name) {
  return std::strcmp(name, "cairo_get_target") == 0 || std::strcmp(name, "gdk_pixbuf_unref") == 0
             ? nullptr
             : FakeSymbol(library, name);
}

TEST(GuiLoadersDeathTest, AMissingFunctionMakesTheLoaderFalse) {
  KZQ_EXPECT_IN_CHILD([] {
    static const LibraryOpener partial = {&FakeOpen, &SymbolOtherThan};
    gPresent = {"libcairo.so", "libgtk-x11-2.0.so", "libgdk-x11-2.0.so"};
    SetLibraryOpener(&partial);
    EXPECT_FALSE(LoadCairoLibrary());
    EXPECT_FALSE(LoadGtkLibraries());
    EXPECT_NE(gGtk.gtk_settings_get_default, nullptr);
    EXPECT_EQ(gGtk.gdk_pixbuf_unref, nullptr);
  });
}

// With the system's opener the loaders agree with what the system has.
TEST(GuiLoadersDeathTest, TheSystemsLibraries) {
  KZQ_EXPECT_IN_CHILD([] {
    auto opens = [](std::initializer_list<const char*> names) {
      for (const char* n : names) {
        if (void* h = dlopen(n, RTLD_NOW)) {
          const bool has = dlsym(h, "gdk_pixbuf_get_from_drawable") != nullptr || dlsym(h, "cairo_get_target") != nullptr;
          if (has) return true;
        }
      }
      return false;
    };
    const bool cairo = opens({"libcairo.so", "libcairo.so.2", "libcairo.so.2.10800.10"});
    const bool gdk = opens({"libgdk-x11-2.0.so", "libgdk-x11-2.0.so.0"});
    EXPECT_EQ(LoadCairoLibrary(), cairo);
    EXPECT_EQ(LoadGtkLibraries(), gdk);
  });
}

}  // namespace
