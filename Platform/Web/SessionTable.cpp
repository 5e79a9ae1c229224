/*
 * Keeps the sessions in the order they were added and finds one by position, identifier, age or
 * last contact, overall or per address. entries_ owns one Entry per session; the slots, lists and
 * maps hold plain pointers to it, and the entry stores its list iterators so that it can be
 * unlinked without a search. An entry starts unconnected, moves to the connected list at its first
 * connected contact, and may then be marked left until it connects again. The Fenwick tree counts
 * the taken slots, so slots_ and tree_ must change together.
 */
#include "Web/SessionTable.h"

#include "Web/WebSession.h"

namespace kzq::web {

namespace {

// The lowest set bit alone, by unsigned negation: 12 (binary 1100) gives 4.
size_t LowBit(size_t j) { return j & (~j + 1); }

}  // namespace

// Nodes count from 1 and node 0 stays unused, so tree_ has one element more than slots_.
SessionTable::SessionTable() : tree_(1, 0) {}

SessionTable::~SessionTable() = default;

void SessionTable::Mark(size_t slot, int delta) {
  // Slot s is counted by node s + 1 and by each wider node reached by adding the low bit.
  for (size_t j = slot + 1; j < tree_.size(); j += LowBit(j)) tree_[j] += delta;
}

int SessionTable::PrefixCount(size_t slots) const {
  int sum = 0;
  for (size_t j = slots; j > 0; j -= LowBit(j)) sum += tree_[j];
  return sum;
}

WebSession* SessionTable::At(size_t index) const {
  if (index >= entries_.size()) return nullptr;
  // The smallest slot with index + 1 taken slots up to it.
  size_t position = 0;
  // With slots taken, empty, taken, taken, the nodes 1 to 4 hold 1, 1, 1, 3. For index 1,
  // remaining is 2: step 4 is refused (3 is not below 2), step 2 is accepted and leaves 1, step 1
  // is refused. Position 2 is the slot wanted.
  int remaining = static_cast<int>(index) + 1;
  size_t step = 1;
  while (step * 2 < tree_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (position + step < tree_.size() && tree_[position + step] < remaining) {
      position += step;
      remaining -= tree_[position];
    }
  }
  Entry* entry = position < slots_.size() ? slots_[position] : nullptr;
  return entry != nullptr ? entry->session.get() : nullptr;
}

WebSession* SessionTable::Find(const std::string& identifier) const {
  auto it = byIdentifier_.find(identifier);
  return it == byIdentifier_.end() ? nullptr : it->second->session.get();
}

void SessionTable::Add(Ref<WebSession> session, const std::string& identifier, const std::string& address,
                       TimePoint now) {
  if (!session || Contains(*session)) return;
  auto owned = std::make_unique<Entry>();
  Entry* entry = owned.get();
  entry->session = std::move(session);
  entry->identifier = identifier;
  entry->address = address;
  entry->made = now;
  entry->slot = slots_.size();
  slots_.push_back(entry);
  // The new node of the tree covers the slots (j - LowBit(j), j].
  size_t j = slots_.size();
  // Mark reaches only nodes that exist, so a new node must start with the count of its whole
  // range, empty slots included.
  tree_.push_back(1 + PrefixCount(j - 1) - PrefixCount(j - LowBit(j)));
  entry->order = unconnected_.insert(unconnected_.end(), entry);
  auto& place = unconnectedByAddress_[address];
  entry->byPlace = place.insert(place.end(), entry);
  // A repeated identifier now leads to the newer session; the earlier one stays in the table.
  byIdentifier_[identifier] = entry;
  entries_[entry->session.get()] = std::move(owned);
}

void SessionTable::Contacted(const WebSession& session, bool connected) {
  auto it = entries_.find(&session);
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  if (entry->connected) {
    // splice keeps the iterator in entry->order valid, and leaves the least recently contacted
    // session at the front.
    connected_.splice(connected_.end(), connected_, entry->order);
    if (connected && entry->left) Returned(entry);
    return;
  }
  // Until its first connection a session keeps its place among the unconnected.
  if (!connected) return;
  // order belongs to whichever list connected names, so the old link goes before order is
  // reassigned.
  unconnected_.erase(entry->order);
  auto place = unconnectedByAddress_.find(entry->address);
  place->second.erase(entry->byPlace);
  if (place->second.empty()) unconnectedByAddress_.erase(place);
  entry->connected = true;
  entry->order = connected_.insert(connected_.end(), entry);
}

void SessionTable::Left(const WebSession& session) {
  auto it = entries_.find(&session);
  if (it == entries_.end()) return;
  Entry* entry = it->second.get();
  // Only a connected session can leave, and a second call keeps its first place in the queue.
  if (!entry->connected || entry->left) return;
  entry->left = true;
  entry->leftOrder = left_.insert(left_.end(), entry);
  auto& place = leftByAddress_[entry->address];
  entry->leftPlace = place.insert(place.end(), entry);
}

void SessionTable::Returned(Entry* entry) {
  entry->left = false;
  left_.erase(entry->leftOrder);
  auto place = leftByAddress_.find(entry->address);
  place->second.erase(entry->leftPlace);
  // No empty list stays in a per-address map, which lets the lookups call front() unchecked.
  if (place->second.empty()) leftByAddress_.erase(place);
}

size_t SessionTable::LeftCount(const std::string& address) const {
  auto it = leftByAddress_.find(address);
  return it == leftByAddress_.end() ? 0 : it->second.size();
}

WebSession* SessionTable::FirstLeft() const { return left_.empty() ? nullptr : left_.front()->session.get(); }

WebSession* SessionTable::FirstLeft(const std::string& address) const {
  auto it = leftByAddress_.find(address);
  return it == leftByAddress_.end() ? nullptr : it->second.front()->session.get();
}

std::string SessionTable::AddressOf(const WebSession& session) const {
  auto it = entries_.find(&session);
  return it == entries_.end() ? std::string() : it->second->address;
}

bool SessionTable::Remove(const WebSession& session) {
  auto it = entries_.find(&session);
  if (it == entries_.end()) return false;
  // Keeps the entry, and its hold on the session, until the links below are undone.
  std::unique_ptr<Entry> entry = std::move(it->second);
  entries_.erase(it);
  auto named = byIdentifier_.find(entry->identifier);
  // The identifier may by now name a newer session, whose mapping must stay.
  if (named != byIdentifier_.end() && named->second == entry.get()) byIdentifier_.erase(named);
  if (entry->connected) {
    if (entry->left) Returned(entry.get());
    connected_.erase(entry->order);
  } else {
    unconnected_.erase(entry->order);
    auto place = unconnectedByAddress_.find(entry->address);
    place->second.erase(entry->byPlace);
    if (place->second.empty()) unconnectedByAddress_.erase(place);
  }
  Mark(entry->slot, -1);
  slots_[entry->slot] = nullptr;
  // 65 slots with 32 sessions are compacted, with 33 they are not; small tables are left alone.
  if (slots_.size() > 64 && slots_.size() > 2 * entries_.size()) Compact();
  return true;
}

void SessionTable::Compact() {
  std::vector<Entry*> taken;
  taken.reserve(entries_.size());
  for (Entry* entry : slots_) {
    if (entry == nullptr) continue;
    // Slots are renumbered but keep their order, so At gives the same session for an index as
    // before.
    entry->slot = taken.size();
    taken.push_back(entry);
  }
  slots_.swap(taken);
  // Every slot is taken: each node adds itself to its parent.
  tree_.assign(slots_.size() + 1, 1);
  tree_[0] = 0;
  for (size_t j = 1; j < tree_.size(); ++j) {
    // A parent lies after its children, so each node is complete when it is passed on: four slots
    // give 1, 2, 1, 4.
    size_t parent = j + LowBit(j);
    if (parent < tree_.size()) tree_[parent] += tree_[j];
  }
}

void SessionTable::Clear() {
  unconnected_.clear();
  connected_.clear();
  unconnectedByAddress_.clear();
  left_.clear();
  leftByAddress_.clear();
  byIdentifier_.clear();
  slots_.clear();
  tree_.assign(1, 0);
  // The owner is emptied last, once no other container points to its entries.
  entries_.clear();
}

size_t SessionTable::UnconnectedCount(const std::string& address) const {
  auto it = unconnectedByAddress_.find(address);
  return it == unconnectedByAddress_.end() ? 0 : it->second.size();
}

WebSession* SessionTable::OldestUnconnected() const {
  return unconnected_.empty() ? nullptr : unconnected_.front()->session.get();
}

WebSession* SessionTable::OldestUnconnected(const std::string& address) const {
  auto it = unconnectedByAddress_.find(address);
  return it == unconnectedByAddress_.end() ? nullptr : it->second.front()->session.get();
}

SessionTable::TimePoint SessionTable::MadeAt(const WebSession& session) const {
  auto it = entries_.find(&session);
  return it == entries_.end() ? TimePoint() : it->second->made;
}

WebSession* SessionTable::LeastRecentlyContacted() const {
  return connected_.empty() ? nullptr : connected_.front()->session.get();
}

std::vector<Ref<WebSession>> SessionTable::All() const {
  std::vector<Ref<WebSession>> all;
  all.reserve(entries_.size());
  // Slot order, the same as At's.
  for (Entry* entry : slots_) {
    if (entry != nullptr) all.push_back(entry->session);
  }
  return all;
}

}  // namespace kzq::web
