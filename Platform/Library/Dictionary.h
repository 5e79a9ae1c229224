// Dictionary: values by key, keys compared as Variant::Equals does (objects by
// identity, numbers by value, text without regard to letter case). Keys()
// and Values() come in the order the keys were first added.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Library/Introspection.h"
#include "Library/Variant.h"

namespace kzq {

class Dictionary : public Object {
  KZQ_OBJECT(Dictionary, Object)
  Dictionary() = default;
  Dictionary(const Dictionary& other);

  int32_t Count() const { return int32_t(entries_.size()); }
  bool HasKey(const Variant& key) const;
  // The value of a key; raises KeyNotFoundException when the key is absent.
  Variant Value(const Variant& key) const;
  void SetValue(const Variant& key, const Variant& value);
  // The value, or the default when the key is absent.
  Variant Lookup(const Variant& key, const Variant& defaultValue) const;
  // Removes the key; raises KeyNotFoundException when it is absent.
  void Remove(const Variant& key);
  void Clear();
  std::vector<Variant> Keys() const;
  std::vector<Variant> Values() const;
  // The key at an index from 0; raises OutOfBoundsException.
  Variant Key(int32_t index) const;

 private:
  struct Entry {
    Variant key;
    Variant value;
  };
  std::vector<Entry> entries_;
  std::unordered_map<Variant, size_t> index_;
};

}  // namespace kzq
