// The clocks read for the time of day (dates) and for ages (how long
// something has run, a clock carried forward): the system's wall clock and
// monotonic clock, each moved by what a test set, so that a test can move
// the wall clock as a correction of the time does, or let monotonic time
// pass, without waiting. Timers and the event loop keep the system's own.
#pragma once

#include <chrono>

namespace kzq::clocks {

using Wall = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

Wall::time_point WallNow();
Steady::time_point SteadyNow();

// For tests: how far WallNow and SteadyNow run ahead of the system's clocks
// (zero, zero: the system's own).
void ShiftForTests(Wall::duration wall, Steady::duration steady);

}  // namespace kzq::clocks
