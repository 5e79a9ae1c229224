// The application's sessions, as many as there may be: found by identifier
// in constant time, by position (the order they were made in) and removed
// in logarithmic time. Beside them the two orders their expiry needs, each
// kept in constant time: the sessions that have not connected yet, oldest
// first (also per remote address), and the connected ones by their last
// contact with the browser, least recent first; and of those, the ones
// whose browser left (its channel closed), kept for it to come back, in
// the order they left (also per remote address).
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Library/RuntimeObjects.h"

namespace kzq {
class WebSession;
}

namespace kzq::web {

class SessionTable {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  SessionTable();
  ~SessionTable();
  SessionTable(const SessionTable&) = delete;
  SessionTable& operator=(const SessionTable&) = delete;

  size_t Count() const { return entries_.size(); }
  // The session at a position, in the order of Add; null past the end.
  WebSession* At(size_t index) const;
  WebSession* Find(const std::string& identifier) const;
  bool Contains(const WebSession& session) const { return entries_.count(&session) != 0; }

  // A new session, not connected yet, made for a browser at address.
  void Add(Ref<WebSession> session, const std::string& identifier, const std::string& address, TimePoint now);
  // The session's browser was in touch: a first connection moves it to the
  // connected sessions, any later contact to their end.
  void Contacted(const WebSession& session, bool connected);
  // Takes the session out; false when it was not there.
  bool Remove(const WebSession& session);
  void Clear();

  // Sessions not connected yet: their number, overall and from one address,
  // and the oldest of each (null when none); when it was made.
  size_t UnconnectedCount() const { return unconnected_.size(); }
  size_t UnconnectedCount(const std::string& address) const;
  WebSession* OldestUnconnected() const;
  WebSession* OldestUnconnected(const std::string& address) const;
  TimePoint MadeAt(const WebSession& session) const;
  // The connected session whose browser was in touch least recently (null when none).
  WebSession* LeastRecentlyContacted() const;

  // The browser of a connected session left (its channel closed): the
  // session counts among those kept for their browser, until it connects
  // again (Contacted) or goes.
  void Left(const WebSession& session);
  // Sessions whose browser left: their number, overall and from one
  // address, and the one that left first of each (null when none).
  size_t LeftCount() const { return left_.size(); }
  size_t LeftCount(const std::string& address) const;
  WebSession* FirstLeft() const;
  WebSession* FirstLeft(const std::string& address) const;
  // The remote address (its group) a session was made for; empty when it is not here.
  std::string AddressOf(const WebSession& session) const;

  // Every session, in the order of Add.
  std::vector<Ref<WebSession>> All() const;

 private:
  struct Entry {
    Ref<WebSession> session;
    std::string identifier;
    std::string address;
    size_t slot = 0;  // position among slots_
    bool connected = false;
    TimePoint made;
    std::list<Entry*>::iterator order;    // in unconnected_ or connected_
    std::list<Entry*>::iterator byPlace;  // in its address's list while unconnected
    bool left = false;                    // connected, and its browser left
    std::list<Entry*>::iterator leftOrder;  // in left_ while left
    std::list<Entry*>::iterator leftPlace;  // in its address's list of left_ while left
  };
  void Returned(Entry* entry);

  // Positions: slots_ holds the entries in the order of Add, with gaps where
  // sessions left; tree_ is a Fenwick tree over the slots that are taken.
  void Mark(size_t slot, int delta);
  int PrefixCount(size_t slots) const;
  void Compact();

  std::unordered_map<const WebSession*, std::unique_ptr<Entry>> entries_;
  std::unordered_map<std::string, Entry*> byIdentifier_;
  std::vector<Entry*> slots_;
  std::vector<int> tree_;  // 1-based
  std::list<Entry*> unconnected_;
  std::list<Entry*> connected_;
  std::unordered_map<std::string, std::list<Entry*>> unconnectedByAddress_;
  std::list<Entry*> left_;
  std::unordered_map<std::string, std::list<Entry*>> leftByAddress_;
};

}  // namespace kzq::web
