/*
 * Stores each dictionary as a list of key and value references in order of insertion and searches
 * it from the front. Methods get the list through Entries and look up keys with Find, and reading
 * and writing values meet in DictionaryLookup and DictionaryStore. The list holds one lock on each
 * key and value, and references handed out carry a lock of their own for the caller. Failures
 * become pending exceptions through Raise. InstallDictionaryServices must run first, as it creates
 * the shared class.
 */
#include "Host/Dictionaries.h"

#include <utility>
#include <vector>

#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/Objects.h"
#include "Host/Variants.h"

namespace kzq {

namespace {

struct Entry {
  REALobject key;    // locked
  REALobject value;  // locked
};

struct DictionaryData {
  // Created by Construct and deleted by Destruct, since the object itself has room for just the
  // pointer.
  std::vector<Entry>* entries;
};

ClassInfo* gDictionary = nullptr;

std::vector<Entry>* Entries(REALobject d) {
  return IsDictionary(d) ? reinterpret_cast<DictionaryData*>(gDictionary->Data(d))->entries : nullptr;
}

// The hash rules out most entries cheaply, and VariantsEqual decides between keys with the same
// hash. The pointer goes into the vector, so adding or erasing an entry makes it invalid.
Entry* Find(std::vector<Entry>* entries, REALobject key) {
  if (entries == nullptr) return nullptr;
  const int32_t hash = VariantHashOf(key);
  for (Entry& e : *entries) {
    if (VariantHashOf(e.key) == hash && VariantsEqual(e.key, key)) return &e;
  }
  return nullptr;
}

void Construct(REALobject d) {
  reinterpret_cast<DictionaryData*>(gDictionary->Data(d))->entries = new std::vector<Entry>();
}

void Destruct(REALobject d) {
  auto* data = reinterpret_cast<DictionaryData*>(gDictionary->Data(d));
  if (data->entries == nullptr) return;
  for (Entry& e : *data->entries) {
    ObjectSpace::Unlock(e.key);
    ObjectSpace::Unlock(e.value);
  }
  delete data->entries;
  // Cleared so that a second call finds nothing to release.
  data->entries = nullptr;
}

void Raise(const char* className, const char* message) {
  REALobject e = NewException(className, message);
  SetPendingException(e);
  // The pending slot has taken its own lock, so the reference from NewException is given back
  // here.
  ObjectSpace::Unlock(e);
}

// Methods: the dictionary first, then the declared parameters.
REALobject Value(REALobject d, REALobject key) {
  REALobject value = DictionaryLookup(d, key);
  // Null alone does not prove that the key is missing, so Find is asked again before the exception
  // is raised.
  if (value == nullptr && Find(Entries(d), key) == nullptr) Raise("KeyNotFoundException", "Key not found");
  return value;
}

void SetValue(REALobject d, REALobject key, REALobject value) { DictionaryStore(d, key, value); }

// Indexes start at 0 and follow insertion order. Removing an entry moves the later ones down by
// one.
REALobject Key(REALobject d, int32_t index) {
  std::vector<Entry>* entries = Entries(d);
  if (entries == nullptr) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= entries->size()) {
    Raise("OutOfBoundsException", "Index out of bounds");
    return nullptr;
  }
  REALobject key = (*entries)[static_cast<size_t>(index)].key;
  ObjectSpace::Lock(key);
  return key;
}

RBBoolean HasKey(REALobject d, REALobject key) { return Find(Entries(d), key) != nullptr ? 1 : 0; }

void Remove(REALobject d, REALobject key) {
  std::vector<Entry>* entries = Entries(d);
  Entry* e = Find(entries, key);
  if (e == nullptr) {
    Raise("KeyNotFoundException", "Key not found");
    return;
  }
  // Copied first, because erasing shifts the later entries into the place e points to. The locks
  // are released after the entry has left the list, so anything the release sets off sees a
  // consistent dictionary.
  Entry gone = *e;
  entries->erase(entries->begin() + (e - entries->data()));
  ObjectSpace::Unlock(gone.key);
  ObjectSpace::Unlock(gone.value);
}

int32_t Count(REALobject d, intptr_t) { return DictionaryCount(d); }

}  // namespace

REALobject NewDictionary() { return ObjectSpace::Get().NewInstance(gDictionary); }

bool IsDictionary(REALobject o) {
  return o != nullptr && gDictionary != nullptr && o->cls != nullptr && o->cls->IsA(gDictionary);
}

int32_t DictionaryCount(REALobject d) {
  std::vector<Entry>* entries = Entries(d);
  return entries != nullptr ? static_cast<int32_t>(entries->size()) : 0;
}

REALobject DictionaryLookup(REALobject d, REALobject key) {
  Entry* e = Find(Entries(d), key);
  if (e == nullptr) return nullptr;
  // Locked for the caller, so the value outlives a later Remove or overwrite.
  ObjectSpace::Lock(e->value);
  return e->value;
}

void DictionaryStore(REALobject d, REALobject key, REALobject value) {
  std::vector<Entry>* entries = Entries(d);
  if (entries == nullptr) return;
  // A nil value is kept as a nil variant, so that the key stays.
  REALobject stored = value;
  if (stored != nullptr) {
    ObjectSpace::Lock(stored);
  } else {
    stored = ObjectToVariant(nullptr);
  }
  // The new value is already locked when the old one is unlocked. This order keeps the object
  // alive when a key is set to the value it already has.
  if (Entry* e = Find(entries, key)) {
    REALobject old = e->value;
    e->value = stored;
    ObjectSpace::Unlock(old);
    return;
  }
  // Reached for new keys. An overwrite keeps the first key object and its position.
  REALobject storedKey = key;
  if (storedKey != nullptr) {
    ObjectSpace::Lock(storedKey);
  } else {
    storedKey = ObjectToVariant(nullptr);
  }
  entries->push_back({storedKey, stored});
}

void InstallDictionaryServices(Host&) {
  // Both "value" methods share a name and differ in their declarations: the one with Assigns is
  // the setter. The declared parameters must match the C++ functions, whose types are lost in the
  // casts.
  gDictionary = ObjectSpace::Get().AddClass("Dictionary", "", sizeof(DictionaryData));
  gDictionary->hostConstructor = &Construct;
  gDictionary->hostDestructor = &Destruct;
  gDictionary->methods.push_back({"Value(key As Variant) As Variant", "value", reinterpret_cast<void*>(&Value), false});
  gDictionary->methods.push_back(
      {"Value(key As Variant, Assigns _value As Variant)", "value", reinterpret_cast<void*>(&SetValue), false});
  gDictionary->methods.push_back({"Key(index As Integer) As Variant", "key", reinterpret_cast<void*>(&Key), false});
  gDictionary->methods.push_back({"HasKey(key As Variant) As Boolean", "haskey", reinterpret_cast<void*>(&HasKey), false});
  gDictionary->methods.push_back({"Remove(key As Variant)", "remove", reinterpret_cast<void*>(&Remove), false});
  PropertyInfo count;
  count.name = "Count";
  count.type = "Integer";
  count.getter = reinterpret_cast<void*>(&Count);
  count.owner = gDictionary;
  gDictionary->properties.push_back(count);
}

}  // namespace kzq
