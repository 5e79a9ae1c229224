/*
 * Reads a process's memory and processor time from /proc and gathers click times for a benchmark.
 * PeakResident polls the memory on its own thread through atomics, while ClickTally guards its
 * list with a mutex, so one thread can record clicks as another takes the figures.
 */
#include "Measures.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace kzq::bench {

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks before the number and stops at the unit after it.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double ProcessorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Searches from the end because the command's name may itself contain a parenthesis.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // The fields after the command's name in parentheses: utime is the 14th field, stime the 15th.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Picks the nearest value without interpolating: four values at 0.5 give 1.5 + 0.5 = 2, the
  // third smallest.
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double MiB(long kib) { return static_cast<double>(kib) / 1024.0; }

PeakResident::PeakResident(pid_t pid) : pid_(pid), peak_(ResidentKiB(pid)) {
  thread_ = std::thread([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), ResidentKiB(pid_));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

PeakResident::~PeakResident() {
  stop_ = true;
  // The thread uses this object, so it must end first; that can take one 20 ms sleep.
  thread_.join();
}

void ClickTally::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = true;
  since_ = std::chrono::steady_clock::now();
}

void ClickTally::Answered(double milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
  trips_.push_back(milliseconds);
  ++answers_;
}

void ClickTally::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_ = false;
  ++failures_;
}

ClickTally::Figures ClickTally::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  Figures f;
  f.clicks = trips_.size();
  f.median = Percentile(trips_, 0.5);
  f.worst = trips_.empty() ? 0 : *std::max_element(trips_.begin(), trips_.end());
  if (waiting_) {
    f.worst = std::max(f.worst,
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since_).count());
  }
  f.failures = failures_;
  // The waiting click and its start stay, so a long wait shows in each Take until it is answered.
  trips_.clear();
  failures_ = 0;
  return f;
}

}  // namespace kzq::bench
