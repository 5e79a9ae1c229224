// What the benchmarks measure of a server child and of a session beside it:
// the child's resident memory (and its peak) and processor time, and the
// round trips of a session's clicks. Compiled into each benchmark that uses
// them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kzq::bench {

long ResidentKiB(pid_t pid);
// The processor time the process has used (user and system), in seconds.
double ProcessorSeconds(pid_t pid);
double Percentile(std::vector<double> values, double p);
double Seconds(std::chrono::steady_clock::duration d);
double MiB(long kib);

// The highest resident memory of the process while this lives, sampled
// every 20 ms on a thread of its own.
class PeakResident {
 public:
  explicit PeakResident(pid_t pid);
  ~PeakResident();
  PeakResident(const PeakResident&) = delete;
  PeakResident& operator=(const PeakResident&) = delete;
  long Peak() const { return peak_; }

 private:
  pid_t pid_;
  std::atomic<long> peak_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The round trips of one session's clicks, written by the thread that
// clicks and taken by another.
class ClickTally {
 public:
  struct Figures {
    double median = 0, worst = 0;  // ms
    size_t clicks = 0;
    int failures = 0;
  };
  // A click goes out; then its round trip comes, or it failed.
  void Begin();
  void Answered(double milliseconds);
  void Failed();
  // Clicks answered since the tally was made.
  size_t Answers() const { return answers_; }
  // The figures since the last Take. A click still waiting for its answer
  // counts with the time it has waited so far.
  Figures Take();

 private:
  std::mutex mutex_;
  std::vector<double> trips_;
  int failures_ = 0;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point since_;
  std::atomic<size_t> answers_{0};
};

}  // namespace kzq::bench
