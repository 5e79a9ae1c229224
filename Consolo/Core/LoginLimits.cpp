/*
 * Signs and verifies the known-browser cookie, decides when a login attempt is checked, and writes
 * failures to the log singly or summed. The nonce that KnownBrowsers::Check returns travels in
 * Attempt::browser and picks the counts LoginThrottle uses: those of the cookie when it is set,
 * those of account and address group when it is empty. A caller takes a Turn, waits it out, then
 * reports the result through Failed or Succeeded, passing Turn::taken back so that one attempt is
 * not counted twice for its account. FailedLoginLog keeps its own counts apart from the throttle's
 * and is told of each event separately.
 */
#include "Consolo/Core/LoginLimits.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "Consolo/Core/UtilModule.h"
#include "Web/SessionTokens.h"

namespace kzq::consolo {

namespace {

constexpr std::chrono::seconds kLogMinute(60);
constexpr size_t kShownLoginBytes = 64;
// Both lengths are in hexadecimal digits: 16 random bytes give 32, a SHA-256 digest of 32 bytes
// gives 64. The login name therefore starts at offset 96 of the cookie value, and Issue and Check
// must agree on that.
constexpr size_t kNonceDigits = 32;
constexpr size_t kDigestDigits = 64;

std::string LowerHex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// Random bytes from the system's source (as the session tokens take them).
std::string RandomBytes(size_t size) {
  const std::string hex = web::RandomHex(size);
  std::string bytes;
  // Each pair of digits becomes one byte, so "7f" gives 127. The bound i + 1 also covers an empty
  // string, where size() - 1 would wrap around.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

}  // namespace

// ---- KnownBrowsers ----------------------------------------------------------------

std::string KnownBrowsers::NewKey() { return RandomBytes(kKeyBytes); }

// The fixed first line ties the digest to this use of the key, and the line break after the nonce
// marks where the login begins. Returns an empty string when HMAC fails, so callers have to look
// at the length.
std::string KnownBrowsers::Digest(std::string_view nonce, std::string_view login) const {
  std::string message = "KnownBrowser\n";
  message.append(nonce);
  message += '\n';
  message.append(login);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()), reinterpret_cast<const unsigned char*>(message.data()),
           message.size(), digest, &size) == nullptr) {
    return {};
  }
  return LowerHex(digest, size);
}

std::string KnownBrowsers::Issue(const String& login) const {
  if (!HasKey()) return {};
  const std::string name(ToUTF8(login).Bytes());
  const std::string nonce = web::RandomHex(kNonceDigits / 2);
  const std::string digest = Digest(nonce, name);
  // A failed digest must not reach the cookie, since Check cuts the value at fixed offsets. The
  // caller sets no cookie for an empty result.
  if (digest.size() != kDigestDigits) return {};
  return nonce + digest + name;
}

std::string KnownBrowsers::Check(std::string_view value, const String& login) const {
  // The length is tested before the cuts because substr throws when its start lies past the end. A
  // value of exactly 96 characters passes and has an empty name.
  if (!HasKey() || value.size() < kNonceDigits + kDigestDigits) return {};
  const std::string_view nonce = value.substr(0, kNonceDigits), digest = value.substr(kNonceDigits, kDigestDigits);
  const std::string_view name = value.substr(kNonceDigits + kDigestDigits);
  if (name != ToUTF8(login).Bytes()) return {};
  const std::string expected = Digest(nonce, name);
  // The sizes are compared first: CRYPTO_memcmp reads digest.size() bytes from both sides, and
  // expected is empty when HMAC failed. Its running time does not depend on where the bytes
  // differ, unlike that of ==.
  if (expected.size() != digest.size() || CRYPTO_memcmp(expected.data(), digest.data(), digest.size()) != 0) return {};
  return std::string(nonce);
}

// ---- LoginThrottle --------------------------------------------------------------

LoginThrottle::Table::Table(size_t buckets, const std::string& salt)
    : counts_(2 * std::max<size_t>(buckets, 1)), mask_(std::max<size_t>(buckets, 1) - 1), salt_(salt) {}

std::array<size_t, 2> LoginThrottle::Table::Places(std::string_view key) const {
  // A digest keyed by the process's own salt: nobody can choose names that
  // land on an account's places.
  std::string input = salt_;
  input.append(key);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  // Reads eight bytes of the digest, highest first. Offsets 0 and 8 do not overlap, so two keys
  // that share a place in one row will rarely share one in the other as well.
  auto word = [&](size_t at) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) value = value << 8 | digest[at + i];
    return static_cast<size_t>(value);
  };
  const size_t row = mask_ + 1;
  // Masking works as a remainder only because the row length is a power of two. With 32768 buckets
  // the first place lies in 0 to 32767 and the second in 32768 to 65535.
  return {word(0) & mask_, row + (word(8) & mask_)};
}

LoginThrottle::Count LoginThrottle::Table::Find(std::string_view key, Clock::time_point now,
                                                Clock::duration forgetAfter) const {
  Count least{std::numeric_limits<int32_t>::max(), {}};
  for (size_t place : Places(key)) {
    Count count = counts_[place];
    // Expiry is applied to the copy, as Find changes nothing. A turn given in advance has `last`
    // in the future; the difference is then negative and the count stays alive.
    if (now - count.last >= forgetAfter) count.failures = 0;
    // On equal counts the earlier time wins, because the later one may come from another key that
    // shares the place.
    if (count.failures < least.failures || (count.failures == least.failures && count.last < least.last)) least = count;
  }
  return least.failures > 0 ? least : Count{};
}

void LoginThrottle::Table::Add(std::string_view key, Clock::time_point now, Clock::duration forgetAfter) {
  const std::array<size_t, 2> places = Places(key);
  int32_t least = std::numeric_limits<int32_t>::max();
  // Expired counts must be cleared in both places before the least is known, hence two passes.
  for (size_t place : places) {
    Count& count = counts_[place];
    if (now - count.last >= forgetAfter) count.failures = 0;
    least = std::min(least, count.failures);
  }
  // Only the places below the key's new count grow: a place that others
  // share keeps the larger of theirs and this one.
  const int32_t next = least == std::numeric_limits<int32_t>::max() ? least : least + 1;
  for (size_t place : places) {
    Count& count = counts_[place];
    // With places at 3 and 7 the key's count is 3, so next is 4 and they become 4 and 7.
    count.failures = std::max(count.failures, next);
    // The time moves forward only: a turn already given may lie ahead of `now`, and a failure
    // reported meanwhile must not pull it back.
    count.last = std::max(count.last, now);
  }
}

LoginThrottle::Count LoginThrottle::Browsers::Find(const std::string& nonce, Clock::time_point now,
                                                   Clock::duration forgetAfter) const {
  auto it = counts_.find(nonce);
  if (it == counts_.end() || now - it->second.last >= forgetAfter) return {};
  return it->second;
}

void LoginThrottle::Browsers::Add(const std::string& nonce, Clock::time_point now, Clock::duration forgetAfter,
                                  size_t entries) {
  auto [it, made] = counts_.try_emplace(nonce);
  Count& count = it->second;
  // byAge_ holds the same entries as counts_, ordered by time. The old pair has to go before
  // count.last changes, or it could no longer be found.
  if (!made) byAge_.erase({count.last, nonce});
  if (now - count.last >= forgetAfter) count.failures = 0;
  if (count.failures < std::numeric_limits<int32_t>::max()) ++count.failures;
  count.last = std::max(count.last, now);
  byAge_.emplace(count.last, nonce);
  while (counts_.size() > entries && !byAge_.empty()) {
    counts_.erase(byAge_.begin()->second);
    byAge_.erase(byAge_.begin());
  }
}

void LoginThrottle::Browsers::Erase(const std::string& nonce) {
  auto it = counts_.find(nonce);
  if (it == counts_.end()) return;
  byAge_.erase({it->second.last, nonce});
  counts_.erase(it);
}

LoginThrottle::LoginThrottle()
    : accounts_(limits_.buckets, RandomBytes(16)), groups_(limits_.buckets, RandomBytes(16)), random_(std::random_device{}()) {}

void LoginThrottle::SetLimits(const Limits& limits) {
  limits_ = limits;
  accounts_ = Table(limits_.buckets, RandomBytes(16));
  groups_ = Table(limits_.buckets, RandomBytes(16));
  browsers_ = Browsers();
}

// With 5 free failures, a first wait of 1 s and a longest of 30 s, counts of 5, 6, 7, 8 and 9 give
// 1, 2, 4, 8 and 16 s, and 10 gives 32, cut to 30. The loop stops once the longest wait is
// reached, so a huge count cannot overflow the duration.
LoginThrottle::Clock::duration LoginThrottle::WaitAfter(const Count& count, int32_t free, Clock::time_point now) const {
  if (count.failures < free) return Clock::duration::zero();
  // The first wait after the free failures, doubled for each one after them.
  Clock::duration wait = limits_.firstWait;
  for (int32_t i = free; i < count.failures && wait < limits_.longestWait; ++i) wait *= 2;
  // The result can exceed longestWait when count.last lies in the future; Take relies on this to
  // see that an account's turns are used up.
  return std::max(Clock::duration::zero(), count.last + std::min(wait, limits_.longestWait) - now);
}

LoginThrottle::Clock::duration LoginThrottle::Wait(const Attempt& attempt, Clock::time_point now) const {
  if (!attempt.browser.empty()) {
    return WaitAfter(browsers_.Find(attempt.browser, now, limits_.forgetAfter), limits_.browserFailures, now);
  }
  return std::max(WaitAfter(accounts_.Find(attempt.login.Bytes(), now, limits_.forgetAfter), limits_.accountFailures, now),
                  WaitAfter(groups_.Find(attempt.group.Bytes(), now, limits_.forgetAfter), limits_.addressFailures, now));
}

LoginThrottle::Turn LoginThrottle::Take(const Attempt& attempt, Clock::time_point now) {
  if (!attempt.browser.empty()) return {true, Wait(attempt, now), false};
  const Clock::duration group =
      WaitAfter(groups_.Find(attempt.group.Bytes(), now, limits_.forgetAfter), limits_.addressFailures, now);
  const Count account = accounts_.Find(attempt.login.Bytes(), now, limits_.forgetAfter);
  // Below the limit no turn is recorded, so `taken` is false and Failed has to count the failure
  // itself.
  if (account.failures < limits_.accountFailures) return {true, group, false};
  // The account's next turn: a wait after the last one given (or failed).
  const Clock::duration turn = WaitAfter(account, limits_.accountFailures, now);
  if (turn > limits_.longestWait) {
    // Further off than anyone waits: answered without a check, at a time
    // drawn between half the longest wait and the longest, so that many
    // attempts made at once are not answered at once, nor made again at once.
    const auto half = limits_.longestWait / 2;
    // The draw includes both ends: with a longest wait of 30 s the answer comes after 15 to 30 s.
    // The attempt is recorded in no table, so it does not push the account's turns further off.
    std::uniform_int_distribution<Clock::rep> draw(0, half.count());
    return {false, half + Clock::duration(draw(random_)), false};
  }
  // The turn is stored at its future time, so the next attempt is placed after it. With 5
  // failures, the last just now, simultaneous attempts get turns at 1, 3, 7 and 15 s; the fifth
  // would come at 31 s, past the 30 s limit, and is answered unchecked.
  accounts_.Add(attempt.login.Bytes(), now + turn, limits_.forgetAfter);
  return {true, std::max(turn, group), true};
}

void LoginThrottle::Failed(const Attempt& attempt, Clock::time_point now, bool taken) {
  if (!attempt.browser.empty()) {
    browsers_.Add(attempt.browser, now, limits_.forgetAfter, limits_.entries);
    return;
  }
  // Take has already counted a taken turn for the account, but never for the address group, so the
  // group is counted in either case.
  if (!taken) accounts_.Add(attempt.login.Bytes(), now, limits_.forgetAfter);
  groups_.Add(attempt.group.Bytes(), now, limits_.forgetAfter);
}

void LoginThrottle::Succeeded(const Attempt& attempt) {
  if (!attempt.browser.empty()) browsers_.Erase(attempt.browser);
}

// ---- FailedLoginLog -------------------------------------------------------------

FailedLoginLog::~FailedLoginLog() {
  // The timer's callback uses `this`, so it must not fire after destruction. Counts still pending
  // are not written here; FlushAll does that.
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

String FailedLoginLog::Shown(const String& login) {
  std::string text(ToUTF8(login).Bytes());
  for (char& c : text) {
    // A line break in a name would otherwise start a log line of its own. The cast keeps UTF-8
    // bytes from 0x80 up from comparing as negative where char is signed.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "\"" + CutUTF8(String(text), kShownLoginBytes) + "\"";
}

void FailedLoginLog::Begin(Clock::time_point now) {
  // A minute that is over is closed before the new event is counted, even if the timer has not run
  // yet; Flush clears open_, so the next block starts a fresh minute.
  if (open_ && now - minuteStart_ >= kLogMinute) Flush(now);
  if (!open_) {
    open_ = true;
    minuteStart_ = now;
    written_ = 0;
  }
}

// The delay is measured from the start of the minute, so repeated calls aim at the same end: an
// event 45 s in arms 15 s.
void FailedLoginLog::ArmFlush(Clock::time_point now) {
  // The sum is written when the minute is over.
  ArmOnce(timer_, minuteStart_ + kLogMinute - now, [this] { Flush(Clock::now()); });
}

void FailedLoginLog::Unchecked(const String& login, Clock::time_point now) {
  Begin(now);
  ++unchecked_;
  const std::string name(Shown(login).Bytes());
  auto it = uncheckedNames_.find(name);
  // Once the table is full, new names are left out and known ones still grow; WriteSum finds the
  // rest from unchecked_.
  if (it == uncheckedNames_.end() && uncheckedNames_.size() < kAccounts) it = uncheckedNames_.emplace(name, 0).first;
  if (it != uncheckedNames_.end()) ++it->second;
  ArmFlush(now);
}

void FailedLoginLog::Failed(const String& login, const String& address, Clock::time_point now) {
  Begin(now);
  if (written_ < kLinesPerMinute) {
    ++written_;
    WriteLog("Failed login of " + Shown(login) + " from " + address, true, true);
    return;
  }
  ++pending_;
  const std::string name(Shown(login).Bytes()), from(address.Bytes());
  auto account = accounts_.find(name);
  if (account == accounts_.end() && accounts_.size() < kAccounts) account = accounts_.emplace(name, Account{}).first;
  if (account != accounts_.end()) {
    ++account->second.failures;
    // The zero byte keeps "a" with "bc" apart from "ab" with "c"; Shown has replaced any zero byte
    // in the name itself.
    const uint64_t pair = std::hash<std::string>{}(name + '\0' + from);
    if (seen_.count(pair) == 0) {
      if (seen_.size() < kSeen) {
        seen_.insert(pair);
        ++account->second.addresses;
      } else {
        // With seen_ full, a new pair cannot be told from a repeated one, so the address count
        // becomes a lower bound, written as "at least".
        account->second.moreAddresses = true;
      }
    }
  }
  std::pair<std::string, std::string> key(name, from);
  if (counted_.size() < kPairs || counted_.count(key) != 0) ++counted_[key];
  ArmFlush(now);
}

void FailedLoginLog::Flush(Clock::time_point now) {
  if (!open_ || now - minuteStart_ < kLogMinute) return;
  FlushAll();
}

void FailedLoginLog::FlushAll() {
  if (pending_ > 0 || unchecked_ > 0) WriteSum();
  // The minute closes even when there is nothing to sum, so the next event gets its full number of
  // single lines again.
  open_ = false;
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

void FailedLoginLog::WriteSum() {
  // The most frequent first; equal counts in the order of name (and address).
  auto mostFirst = [](const auto& a, const auto& b) { return a.second > b.second; };
  std::vector<std::pair<std::string, int64_t>> names;
  for (const auto& [name, account] : accounts_) names.emplace_back(name, account.failures);
  std::stable_sort(names.begin(), names.end(), mostFirst);
  std::vector<String> byName;
  // Starts from the total and loses each listed name's share. What remains covers names past
  // kListed and those accounts_ had no room for: 20 pending with 17 listed leaves "3 of other
  // names".
  int64_t otherNames = pending_;
  for (size_t i = 0; i < names.size() && i < kListed; ++i) {
    const Account& account = accounts_.at(names[i].first);
    byName.push_back(String(names[i].first) + ": " + Str(account.failures) + " from " +
                     (account.moreAddresses ? "at least " : "") + Str(account.addresses) +
                     (account.addresses == 1 && !account.moreAddresses ? " address" : " addresses"));
    otherNames -= account.failures;
  }
  if (otherNames > 0) byName.push_back(Str(otherNames) + " of other names");

  std::vector<std::pair<std::pair<std::string, std::string>, int64_t>> counts(counted_.begin(), counted_.end());
  std::stable_sort(counts.begin(), counts.end(), mostFirst);
  std::vector<String> byPair;
  // Counted down separately from the names, since pairs have their own table and limit.
  int64_t others = pending_;
  for (size_t i = 0; i < counts.size() && i < kListed; ++i) {
    byPair.push_back(String(counts[i].first.first) + " from " + String(counts[i].first.second) + ": " +
                     Str(counts[i].second));
    others -= counts[i].second;
  }
  if (others > 0) byPair.push_back(Str(others) + " of other names or addresses");
  String line = "Failed logins: " + Str(pending_) + " more in the last minute";
  if (pending_ > 0) line += " (" + Join(byName, ", ") + "; " + Join(byPair, ", ") + ")";

  if (unchecked_ > 0) {
    std::vector<std::pair<std::string, int64_t>> unchecked(uncheckedNames_.begin(), uncheckedNames_.end());
    std::stable_sort(unchecked.begin(), unchecked.end(), mostFirst);
    std::vector<String> byUnchecked;
    int64_t otherUnchecked = unchecked_;
    for (size_t i = 0; i < unchecked.size() && i < kListed; ++i) {
      byUnchecked.push_back(String(unchecked[i].first) + ": " + Str(unchecked[i].second));
      otherUnchecked -= unchecked[i].second;
    }
    if (otherUnchecked > 0) byUnchecked.push_back(Str(otherUnchecked) + " of other names");
    line += "; " + Str(unchecked_) + (unchecked_ == 1 ? " attempt" : " attempts") +
            " answered unchecked while others waited (" + Join(byUnchecked, ", ") + ")";
  }
  WriteLog(line, true, true);
  // Everything gathered for the minute is cleared together; a leftover in seen_ would make a
  // returning address go uncounted in the next sum.
  pending_ = 0;
  accounts_.clear();
  counted_.clear();
  seen_.clear();
  unchecked_ = 0;
  uncheckedNames_.clear();
}

}  // namespace kzq::consolo
