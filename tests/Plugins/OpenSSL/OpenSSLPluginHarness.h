// What the OpenSSL plug-in's tests share: the plug-in loaded into this
// process's host, its members bound by their declarations, and small makers
// and readers of host strings, memory blocks, folder items and exceptions.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "BuildPaths.h"
#include "Host/Binding.h"
#include "Host/Exceptions.h"
#include "Host/FolderItems.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/MemoryBlocks.h"
#include "Host/Objects.h"
#include "PluginHarness.h"
#include "TempFolder.h"

namespace kzq::test {

inline const std::string kOpenSSLPlugin = std::string(KZQ_PLUGIN_DIR) + "/libKZQOpenSSL" + kPluginSuffix;

inline constexpr uint32_t kASCII = 0x600, kUTF8 = 0x08000100, kBytes = 0xFFFF;

using Object = OwnedObject;

// Loads the plug-in once per process into a host that reports a built
// application (or not) and version 2019.03.
inline void LoadOpenSSLPlugin(bool builtApplication = true) {
  static bool loaded = false;
  if (loaded) return;
  Host& host = Host::Get();
  host.Options().runtime = builtApplication;
  host.LoadPlugin(kOpenSSLPlugin);
  host.ResolveClasses();
  loaded = true;
}

template <typename Sig>
Slot<Sig> Bound(std::string_view key) {
  LoadOpenSSLPlugin();
  return Bind<Sig>(key);
}

// --- Bytes -------------------------------------------------------------------

// An argument string of the bytes (nil for none), released when it goes.
inline StringRef Str(std::string_view bytes, uint32_t encoding = kBytes) { return StringRef(bytes, encoding); }

// A memory block holding the bytes (of size 0 for none).
inline Object Block(std::string_view bytes) {
  return Object(bytes.empty() ? NewMemoryBlock(int64_t{0}) : NewMemoryBlock(bytes));
}

inline std::string BlockBytes(REALobject block) {
  if (block == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(MemoryBlockBytes(block)),
                     static_cast<size_t>(MemoryBlockSize(block)));
}

// A memory block result taken over: its bytes, or nil.
inline Text TakeBlock(REALobject owned) {
  Text t;
  if (owned != nullptr) {
    t.nil = false;
    t.bytes = BlockBytes(owned);
  }
  ObjectSpace::Unlock(owned);
  return t;
}

// --- Exceptions ------------------------------------------------------------------

struct Raised {
  bool raised = false;
  std::string className;
  std::string message;
};

// Runs the call; what it raised, if anything.
template <typename F>
Raised Catch(F&& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return {true, e.className(), e.message()};
  }
  return {};
}

inline void ExpectRaised(const Raised& r, const std::string& className, const std::string& message) {
  EXPECT_TRUE(r.raised) << "expected " << className << ": " << message;
  EXPECT_EQ(r.className, className);
  EXPECT_EQ(r.message, message);
}

// --- Files -----------------------------------------------------------------------

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Object Folder(const std::string& path) { return Object(NewFolderItem(path)); }

// A test of the loaded plug-in that leaves nothing of the host behind.
class PluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadOpenSSLPlugin(); }
  LeakCheck leaks_;
};

}  // namespace kzq::test
