// What the plug-in tests share: the path of a built plug-in, owned host
// objects and string results, a check that a test leaves no host value
// alive, the exception a call raised, and kzqhost in a child process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BuildPaths.h"
#include "Host/Exceptions.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"
#include "Process.h"

namespace kzq::test {

inline const std::string kPluginSuffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";

// The built library of a plug-in: PluginFile("UUID") is .../libKZQUUID.linuxintel64.
inline std::string PluginFile(std::string_view name) {
  return std::string(KZQ_PLUGIN_DIR) + "/libKZQ" + std::string(name) + kPluginSuffix;
}

inline std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    s += kDigits[c >> 4];
    s += kDigits[c & 15];
  }
  return s;
}

inline std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// An owned host object reference, released when it goes.
class OwnedObject {
 public:
  OwnedObject() = default;
  explicit OwnedObject(REALobject owned) : o_(owned) {}
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;
  OwnedObject(OwnedObject&& other) noexcept : o_(other.o_) { other.o_ = nullptr; }
  OwnedObject& operator=(OwnedObject&& other) noexcept {
    std::swap(o_, other.o_);
    return *this;
  }
  ~OwnedObject() { ObjectSpace::Unlock(o_); }
  REALobject get() const { return o_; }
  REALobject* address() { return &o_; }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  REALobject o_ = nullptr;
};

// A string result taken over: its bytes and encoding, or nil.
struct Text {
  bool nil = true;
  std::string bytes;
  uint32_t encoding = 0;
  std::string utf8;  // the text as UTF-8
  std::string hex() const { return ToHex(bytes); }
};

inline Text Take(REALstring owned) {
  Text t;
  if (owned != nullptr) {
    t.nil = false;
    t.bytes = std::string(StringBytes(owned));
    t.encoding = StringEncoding(owned);
    t.utf8 = StringUTF8(owned);
  }
  UnlockString(owned);
  return t;
}

// Fails the test when it leaves host strings or objects alive that were not
// alive when it was made.
class LeakCheck {
 public:
  LeakCheck() : strings_(LiveStrings()), objects_(ObjectSpace::Get().LiveObjects()) {}
  ~LeakCheck() {
    EXPECT_EQ(LiveStrings(), strings_) << "host strings left alive";
    EXPECT_EQ(ObjectSpace::Get().LiveObjects(), objects_) << "host objects left alive";
  }

 private:
  int64_t strings_, objects_;
};

// The exception that a call raised, as "ClassName: message", or "".
template <typename Call>
std::string RaisedBy(Call&& call) {
  try {
    call();
  } catch (const RuntimeError& e) {
    return e.className() + ": " + e.message();
  }
  return "";
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// kzqhost with the arguments, in a child process (under the build's runner).
inline ProcessResult RunHost(std::vector<std::string> args) {
  args.insert(args.begin(), KZQ_HOST_BINARY);
  return Run(args, BuildRunner());
}

}  // namespace kzq::test
