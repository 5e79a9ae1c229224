/*
 * Stores the pairs in a vector in the order they were added, with a hash map from key to vector
 * position for lookup. The two change together: each position in index_ must name the entry
 * holding that key.
 */
#include "Library/Dictionary.h"

#include "Library/Array.h"
#include "Library/RuntimeExceptions.h"

namespace kzq {

Dictionary::Dictionary(const Dictionary& other) : Object(other), entries_(other.entries_), index_(other.index_) {}

bool Dictionary::HasKey(const Variant& key) const { return index_.find(key) != index_.end(); }

Variant Dictionary::Value(const Variant& key) const {
  auto it = index_.find(key);
  if (it == index_.end()) throw KeyNotFoundException("The key is not in the dictionary.");
  return entries_[it->second].value;
}

void Dictionary::SetValue(const Variant& key, const Variant& value) {
  auto it = index_.find(key);
  if (it != index_.end()) {
    // A known key keeps its place in the order and its stored form; just the value changes.
    entries_[it->second].value = value;
    return;
  }
  // The size before the push is the position the new entry gets.
  index_.emplace(key, entries_.size());
  entries_.push_back(Entry{key, value});
}

Variant Dictionary::Lookup(const Variant& key, const Variant& defaultValue) const {
  auto it = index_.find(key);
  return it == index_.end() ? defaultValue : entries_[it->second].value;
}

void Dictionary::Remove(const Variant& key) {
  auto it = index_.find(key);
  if (it == index_.end()) throw KeyNotFoundException("The key is not in the dictionary.");
  const size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + ptrdiff_t(at));
  // Entries behind the gap moved down one, so their positions follow: removing position 1 turns 2
  // into 1. This makes removal linear in the count.
  for (auto& [k, i] : index_) {
    if (i > at) --i;
  }
}

void Dictionary::Clear() {
  entries_.clear();
  index_.clear();
}

std::vector<Variant> Dictionary::Keys() const {
  std::vector<Variant> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

std::vector<Variant> Dictionary::Values() const {
  std::vector<Variant> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.value);
  return out;
}

Variant Dictionary::Key(int32_t index) const {
  // The negative test comes first, as the cast would make -1 huge.
  if (index < 0 || size_t(index) >= entries_.size()) RaiseOutOfBoundsException(index, int64_t(entries_.size()) - 1);
  return entries_[size_t(index)].key;
}

KZQ_DEFINE_TYPE(Dictionary, "Dictionary", KZQ_GETTER("Count", Count))

}  // namespace kzq
