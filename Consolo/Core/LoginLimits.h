// The bounds on failed logins, so that nobody guesses passwords at full
// speed or unseen (LoginContainer::RunLogin):
//
// - LoginThrottle counts the failures of each remote address and of each
//   account (the login name as typed). Past a few failures (5 of an account,
//   20 of an address, which several people may share), the next attempt
//   waits: 1 s after the last failure, then twice as long after each further
//   one, 30 s at most. An address's wait holds every attempt from it; an
//   account's wait holds only the attempts from addresses that have failed
//   for that account, so that the account's owner logs in from another
//   address unhindered. A successful login frees its address from its
//   account's wait (the account's failures stay counted, so that a guesser
//   gains nothing by the owner's logins); failures are forgotten 15 minutes
//   after the last one. A waiting attempt is checked on a timer when its
//   turn comes, never by holding the loop; its answer is the one any failure
//   gets, "Invalid login or password!".
// - FailedLoginLog writes each failure to the log (file and LogMessages) as
//   "Failed login of "NAME" from ADDRESS", the name as typed (control
//   characters as "?", cut at 64 bytes). Past ten in a minute they are only
//   counted, by name and address; when the minute since the first is over,
//   one line sums them: "Failed logins: N more in the last minute ("NAME"
//   from ADDRESS: n, ...)". The password typed is written nowhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "Library/Text.h"
#include "Library/Timer.h"

namespace kzq::consolo {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    int32_t accountFailures = 5;  // failures of an account before its attempts wait
    int32_t addressFailures = 20;  // failures from an address before its attempts wait
    Clock::duration firstWait = std::chrono::seconds(1);
    Clock::duration longestWait = std::chrono::seconds(30);
    Clock::duration forgetAfter = std::chrono::minutes(15);
    // The accounts, addresses and their pairs kept; past it the ones whose
    // last failure is oldest are forgotten first.
    size_t entries = 10000;
  };

  // For tests: other limits (the failures counted so far stay).
  void SetLimits(const Limits& limits) { limits_ = limits; }

  // How long an attempt for the login from the address must still wait at
  // `now`; zero when it may be checked at once.
  Clock::duration Wait(const String& login, const String& address, Clock::time_point now) const;
  // An attempt failed at `now` / succeeded.
  void Failed(const String& login, const String& address, Clock::time_point now);
  void Succeeded(const String& login, const String& address);

 private:
  struct Count {
    int32_t failures = 0;
    Clock::time_point last{};
    Clock::time_point notBefore{};
  };
  void Add(Count& count, int32_t free, Clock::time_point now) const;
  bool Forgotten(Clock::time_point last, Clock::time_point now) const { return now - last >= limits_.forgetAfter; }
  // Drops what is forgotten, then the oldest, while more than `entries` are kept.
  void Prune(Clock::time_point now);

  Limits limits_;
  std::map<std::string, Count> addresses_;
  std::map<std::string, Count> accounts_;
  // When each address last failed for each account (login, address).
  std::map<std::pair<std::string, std::string>, Clock::time_point> pairs_;
};

class FailedLoginLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int32_t kLinesPerMinute = 10;
  // The names and addresses a summing line lists; the others are counted.
  static constexpr size_t kListed = 5;

  ~FailedLoginLog();
  // Logs one failure (or counts it, past kLinesPerMinute in the minute).
  void Failed(const String& login, const String& address, Clock::time_point now);
  // Writes the summing line when failures are counted and their minute is
  // over (a timer calls it then).
  void Flush(Clock::time_point now);
  // Failures counted and not yet written.
  int64_t Pending() const { return pending_; }

  // The login as a line shows it: in quotes, control characters as "?", cut at 64 bytes.
  static String Shown(const String& login);

 private:
  void WriteSum();

  bool open_ = false;  // a minute of failures has begun
  Clock::time_point minuteStart_{};
  int32_t written_ = 0;
  int64_t pending_ = 0;
  // The failures counted, by the name as shown and the address; past
  // kPairs distinct ones the rest only in pending_.
  static constexpr size_t kPairs = 1000;
  std::map<std::pair<std::string, std::string>, int64_t> counted_;
  Ref<Timer> timer_;
};

}  // namespace kzq::consolo
