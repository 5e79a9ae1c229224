// The bounds on failed logins, so that nobody guesses passwords at full
// speed or unseen, whatever addresses the guesses come from, and nobody's
// guessing holds the account's owner (LoginContainer::RunLogin):
//
// - KnownBrowsers makes and checks the cookie "KnownBrowser" that a
//   successful login gives its browser for a year: the login name, a random
//   nonce and their HMAC-SHA-256 under a key of 32 random bytes, kept in
//   table Secrets of the database (made at the first start). It logs nobody
//   in and is not "Remember me": it only tells the limits below that this
//   browser has logged in to that account before. A browser holds the one
//   of its latest login.
// - LoginThrottle counts the failures of each attempt by who may be
//   guessing. An attempt that carries a valid cookie for the login typed is
//   counted and held by that cookie's own failures alone (5 free): no other
//   browser's failures, for the account or from the address, hold it. Any
//   other attempt is counted and held by its account (the login as typed;
//   5 free), whatever its address, and by its address's group (AddressGroup:
//   an IPv4 address, an IPv6 /64; 20 free, which several people may share).
//   Past the free failures an attempt waits: 1 s after the last failure,
//   twice as long after each further one, 30 s at most. An account's
//   attempts past its free failures take its turns in order (Take), however
//   many come at once and from wherever: each the next one, a wait after
//   the turn before it, counted as a failure when taken (the check that
//   fails adds nothing more; one that succeeds leaves it counted). A turn
//   further off than the longest wait is given to nobody: the attempt is
//   answered without a check after between half the longest wait and the
//   longest (drawn at random, so that attempts made at once are answered
//   apart), so that a few attempts wait for a turn of an account, every
//   attempt is answered within the longest wait, and an account's passwords
//   are checked once a wait whatever the number of connections. A known
//   browser takes no turn of its account's. An address group's wait is
//   fixed when the attempt is made: it waits on its own time, and no failure
//   meanwhile pushes it further. Failures are forgotten 15 minutes after the
//   last one; a known browser's success forgets its cookie's failures, while
//   an account's stay counted (a guesser gains nothing by the owner's
//   logins).
//   Accounts and groups are counted in tables of a fixed size (two rows of
//   `buckets` counts, a key's place in them given by a keyed digest of the
//   key): many names or addresses share a count rather than push one out,
//   so that a flood of new ones can neither grow the memory nor make an
//   account's failures forgotten; a shared count only ever makes a first-time
//   browser wait longer, never a known one. Known browsers' failures are kept
//   by cookie, `entries` at most; past it the cookie whose last failure is
//   oldest is forgotten (which frees only that cookie's own holder).
// - FailedLoginLog writes each failure to the log (file and LogMessages) as
//   "Failed login of "NAME" from ADDRESS", the name as typed (control
//   characters as "?", cut at 64 bytes). Past ten in a minute they are only
//   counted, by name and by name and address; when the minute since the
//   first is over, and when the application ends, one line sums them:
//   "Failed logins: N more in the last minute ("NAME": n from k addresses,
//   ...; "NAME" from ADDRESS: n, ...)"; the attempts answered without a
//   check in that minute are counted apart, by name, at its end:
//   "; N attempts answered unchecked while others waited ("NAME": n, ...)"
//   (after "Failed logins: 0 more in the last minute" when none failed).
//   The password typed is written nowhere. A line the log file cannot take
//   waits for it (WriteLog's holdUntilWritten).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Library/Text.h"
#include "Library/Timer.h"

namespace kzq::consolo {

class KnownBrowsers {
 public:
  static constexpr const char* kCookie = "KnownBrowser";
  static constexpr size_t kKeyBytes = 32;

  // A new key: kKeyBytes of the system's random bytes.
  static std::string NewKey();
  // The key of the digests: kKeyBytes bytes.
  void SetKey(std::string key) { key_ = std::move(key); }
  bool HasKey() const { return key_.size() == kKeyBytes; }

  // A new cookie value for the login: a new nonce (32 hexadecimal digits),
  // the digest of nonce and login (64), then the login in UTF-8. Empty
  // without a key.
  std::string Issue(const String& login) const;
  // The cookie's nonce when the value is one Issue made for this login;
  // empty for any other value.
  std::string Check(std::string_view value, const String& login) const;

 private:
  std::string Digest(std::string_view nonce, std::string_view login) const;
  std::string key_;
};

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int32_t accountFailures = 5;  // failures of an account before its attempts wait
    int32_t addressFailures = 20;  // failures from an address group before its attempts wait
    int32_t browserFailures = 5;  // failures of a known browser before its attempts wait
    Clock::duration firstWait = std::chrono::seconds(1);
    Clock::duration longestWait = std::chrono::seconds(30);
    Clock::duration forgetAfter = std::chrono::minutes(15);
    // The counts in each of the two rows of the accounts' and the groups'
    // tables (a power of two).
    size_t buckets = size_t{1} << 15;
    // The known browsers whose failures are kept.
    size_t entries = 10000;
  };

  // Who makes an attempt.
  struct Attempt {
    String login;  // as typed
    String group;  // the address's group (AddressGroup)
    // The nonce of the browser's valid cookie for the login; empty without one.
    std::string browser;
    bool operator==(const Attempt& other) const {
      return login.Bytes() == other.login.Bytes() && group.Bytes() == other.group.Bytes() && browser == other.browser;
    }
  };

  // What an attempt is given: its password checked, or an answer without a
  // check, after `wait`.
  struct Turn {
    bool checked = true;
    Clock::duration wait = Clock::duration::zero();
    // It took a turn of its account, counted as a failure already.
    bool taken = false;
  };

  LoginThrottle();
  // For tests: other limits; the failures counted so far are forgotten.
  void SetLimits(const Limits& limits);

  // How long an attempt made at `now` waits for its check when it takes the
  // account's next turn; zero when it may be checked at once.
  Clock::duration Wait(const Attempt& attempt, Clock::time_point now) const;
  // The attempt made at `now`: its turn, taken.
  Turn Take(const Attempt& attempt, Clock::time_point now);
  // The attempt failed at `now` (with the turn it took) / succeeded.
  void Failed(const Attempt& attempt, Clock::time_point now, bool taken = false);
  void Succeeded(const Attempt& attempt);

 private:
  struct Count {
    int32_t failures = 0;
    Clock::time_point last{};
  };

  // Failures by key in two rows of a fixed number of counts; a key's count
  // is the lesser of its two places, so that it is never less than its own.
  class Table {
   public:
    Table(size_t buckets, const std::string& salt);
    Count Find(std::string_view key, Clock::time_point now, Clock::duration forgetAfter) const;
    void Add(std::string_view key, Clock::time_point now, Clock::duration forgetAfter);

   private:
    std::array<size_t, 2> Places(std::string_view key) const;
    std::vector<Count> counts_;  // the two rows, one after the other
    size_t mask_;
    std::string salt_;
  };

  // The known browsers' failures, by nonce.
  class Browsers {
   public:
    Count Find(const std::string& nonce, Clock::time_point now, Clock::duration forgetAfter) const;
    void Add(const std::string& nonce, Clock::time_point now, Clock::duration forgetAfter, size_t entries);
    void Erase(const std::string& nonce);

   private:
    std::map<std::string, Count> counts_;
    std::set<std::pair<Clock::time_point, std::string>> byAge_;
  };

  Clock::duration WaitAfter(const Count& count, int32_t free, Clock::time_point now) const;

  Limits limits_;
  Table accounts_;
  Table groups_;
  Browsers browsers_;
  // When the attempts answered without a check are answered.
  std::minstd_rand random_;
};

class FailedLoginLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kLinesPerMinute = 10;
  // The names, and the names with addresses, a summing line lists; the
  // others are counted.
  static constexpr size_t kListed = 5;

  ~FailedLoginLog();
  // Logs one failure (or counts it, past kLinesPerMinute in the minute).
  void Failed(const String& login, const String& address, Clock::time_point now);
  // Writes the summing line when failures are counted and their minute is
  // over (a timer calls it then).
  void Flush(Clock::time_point now);
  // Writes the summing line of the failures counted, whatever the minute
  // (the application's end).
  void FlushAll();
  // Counts an attempt answered without a check while others waited.
  void Unchecked(const String& login, Clock::time_point now);
  // Failures counted and not yet written.
  int64_t Pending() const { return pending_; }
  // Attempts answered without a check and not yet written.
  int64_t PendingUnchecked() const { return unchecked_; }

  // The login as a line shows it: in quotes, control characters as "?", cut at 64 bytes.
  static String Shown(const String& login);

 private:
  struct Account {
    int64_t failures = 0;
    int64_t addresses = 0;
    bool moreAddresses = false;  // some of its addresses could not be told apart
  };
  // A minute begins at `now` unless one is open; the timer ends it.
  void Begin(Clock::time_point now);
  void ArmFlush(Clock::time_point now);
  void WriteSum();

  bool open_ = false;  // a minute of failures has begun
  Clock::time_point minuteStart_{};
  int32_t written_ = 0;
  int64_t pending_ = 0;
  // The failures counted, by the name as shown and by it and the address;
  // past so many distinct ones the rest only in pending_.
  static constexpr size_t kAccounts = 1000;
  static constexpr size_t kPairs = 1000;
  std::map<std::string, Account> accounts_;
  std::map<std::pair<std::string, std::string>, int64_t> counted_;
  // The attempts answered without a check, by the name as shown (so many
  // names, the rest only in unchecked_).
  int64_t unchecked_ = 0;
  std::map<std::string, int64_t> uncheckedNames_;
  // The names with addresses seen in the minute (a digest of each), so that
  // an account's addresses are counted once each.
  static constexpr size_t kSeen = size_t{1} << 16;
  std::unordered_set<uint64_t> seen_;
  Ref<Timer> timer_;
};

}  // namespace kzq::consolo
