// The host's own view of the values it hands to plug-ins. Plug-ins see only
// opaque handles; the layouts below are the host's, with the few words that
// plug-ins on older hosts read directly kept at fixed places.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kzq {
struct ClassInfo;
}

extern "C" {

typedef unsigned char RBBoolean;

// Every instance starts with this header; class data follows from
// kzq::kObjectHeaderSize on.
struct REALobjectStruct {
  std::atomic<intptr_t> refCount;
  kzq::ClassInfo* cls;
};
typedef REALobjectStruct* REALobject;

// Arrays, memory blocks, folder items and dates are host objects.
typedef REALobject REALarray;
typedef REALobject REALmemoryBlock;
typedef REALobject REALfolderItem;
typedef REALobject REALdate;
typedef kzq::ClassInfo* REALclassRef;

// A host string. Words 1, 3 and 4 are read directly by plug-ins on older
// hosts: word 1 points at the byte before the text, word 3 is the length in
// bytes and word 4 the encoding. The text starts 8-aligned and is followed
// by four zero bytes.
struct REALstringStruct {
  std::atomic<intptr_t> refCount;  // 0
  unsigned char* beforeText;       // 1
  intptr_t capacity;               // 2: bytes of text storage
  intptr_t length;                 // 3
  intptr_t encoding;               // 4
  const unsigned char* Text() const { return beforeText + 1; }
  unsigned char* Text() { return beforeText + 1; }
};
typedef REALstringStruct* REALstring;

// Filled by PluginGetStringData, given back through PluginDisposeStringData.
struct REALstringData {
  const void* data;
  intptr_t length;
  intptr_t encoding;
  REALstring owner;
  intptr_t valid;
};

typedef void* (*REALResolver)(const char* serviceName);

}  // extern "C"
