#include "Consolo/Core/LoginLimits.h"

#include <algorithm>
#include <vector>

#include "Consolo/Core/UtilModule.h"

namespace kzq::consolo {

namespace {

constexpr std::chrono::seconds kLogMinute(60);
constexpr size_t kShownLoginBytes = 64;

}  // namespace

// ---- LoginThrottle --------------------------------------------------------------

LoginThrottle::Clock::duration LoginThrottle::Wait(const String& login, const String& address,
                                                   Clock::time_point now) const {
  Clock::duration wait = Clock::duration::zero();
  auto from = addresses_.find(std::string(address.Bytes()));
  if (from != addresses_.end() && !Forgotten(from->second.last, now)) wait = std::max(wait, from->second.notBefore - now);
  // The account's wait holds only an address that has failed for it.
  auto pair = pairs_.find({std::string(login.Bytes()), std::string(address.Bytes())});
  if (pair != pairs_.end() && !Forgotten(pair->second, now)) {
    auto account = accounts_.find(std::string(login.Bytes()));
    if (account != accounts_.end() && !Forgotten(account->second.last, now)) {
      wait = std::max(wait, account->second.notBefore - now);
    }
  }
  return wait;
}

void LoginThrottle::Add(Count& count, int32_t free, Clock::time_point now) const {
  if (Forgotten(count.last, now)) count.failures = 0;
  ++count.failures;
  count.last = now;
  if (count.failures < free) return;
  // The first wait after the free failures, doubled for each one after them.
  Clock::duration wait = limits_.firstWait;
  for (int32_t i = free; i < count.failures && wait < limits_.longestWait; ++i) wait *= 2;
  count.notBefore = now + std::min(wait, limits_.longestWait);
}

void LoginThrottle::Failed(const String& login, const String& address, Clock::time_point now) {
  const std::string name(login.Bytes()), from(address.Bytes());
  Add(addresses_[from], limits_.addressFailures, now);
  Add(accounts_[name], limits_.accountFailures, now);
  pairs_[{name, from}] = now;
  Prune(now);
}

void LoginThrottle::Succeeded(const String& login, const String& address) {
  pairs_.erase({std::string(login.Bytes()), std::string(address.Bytes())});
}

void LoginThrottle::Prune(Clock::time_point now) {
  auto prune = [&](auto& map, auto last) {
    if (map.size() <= limits_.entries) return;
    std::erase_if(map, [&](const auto& entry) { return Forgotten(last(entry.second), now); });
    while (map.size() > limits_.entries) {
      map.erase(std::min_element(map.begin(), map.end(),
                                 [&](const auto& a, const auto& b) { return last(a.second) < last(b.second); }));
    }
  };
  prune(addresses_, [](const Count& c) { return c.last; });
  prune(accounts_, [](const Count& c) { return c.last; });
  prune(pairs_, [](Clock::time_point t) { return t; });
}

// ---- FailedLoginLog -------------------------------------------------------------

FailedLoginLog::~FailedLoginLog() {
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

String FailedLoginLog::Shown(const String& login) {
  std::string text(ToUTF8(login).Bytes());
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return "\"" + CutUTF8(String(text), kShownLoginBytes) + "\"";
}

void FailedLoginLog::Failed(const String& login, const String& address, Clock::time_point now) {
  if (open_ && now - minuteStart_ >= kLogMinute) Flush(now);
  if (!open_) {
    open_ = true;
    minuteStart_ = now;
    written_ = 0;
  }
  if (written_ < kLinesPerMinute) {
    ++written_;
    WriteLog("Failed login of " + Shown(login) + " from " + address, true);
    return;
  }
  ++pending_;
  std::pair<std::string, std::string> key(Shown(login).Bytes(), address.Bytes());
  if (counted_.size() < kPairs || counted_.count(key) != 0) ++counted_[key];
  // The sum is written when the minute is over.
  ArmOnce(timer_, minuteStart_ + kLogMinute - now, [this] { Flush(Clock::now()); });
}

void FailedLoginLog::Flush(Clock::time_point now) {
  if (!open_ || now - minuteStart_ < kLogMinute) return;
  if (pending_ > 0) WriteSum();
  open_ = false;
  if (timer_) timer_->SetMode(Timer::kModeOff);
}

void FailedLoginLog::WriteSum() {
  std::vector<std::pair<std::pair<std::string, std::string>, int64_t>> counts(counted_.begin(), counted_.end());
  // The most frequent first; equal counts in the order of name and address.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<String> listed;
  int64_t others = pending_;
  for (size_t i = 0; i < counts.size() && i < kListed; ++i) {
    listed.push_back(String(counts[i].first.first) + " from " + String(counts[i].first.second) + ": " +
                     Str(counts[i].second));
    others -= counts[i].second;
  }
  if (others > 0) listed.push_back(Str(others) + " of other names or addresses");
  WriteLog("Failed logins: " + Str(pending_) + " more in the last minute (" + Join(listed, ", ") + ")", true);
  pending_ = 0;
  counted_.clear();
}

}  // namespace kzq::consolo
