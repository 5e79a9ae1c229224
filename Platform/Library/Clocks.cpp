/*
 * Adds a process-wide shift to each system clock reading. Both shifts start at zero, and
 * ShiftForTests replaces them rather than adding to them, so passing zeros restores the system's
 * own time.
 */
#include "Library/Clocks.h"

#include <atomic>
#include <cstdint>

namespace kzq::clocks {

namespace {
std::atomic<Wall::rep> gWallShift{0};
std::atomic<Steady::rep> gSteadyShift{0};
}  // namespace

Wall::time_point WallNow() { return Wall::now() + Wall::duration(gWallShift.load(std::memory_order_relaxed)); }

Steady::time_point SteadyNow() {
  return Steady::now() + Steady::duration(gSteadyShift.load(std::memory_order_relaxed));
}

void ShiftForTests(Wall::duration wall, Steady::duration steady) {
  gWallShift.store(wall.count(), std::memory_order_relaxed);
  gSteadyShift.store(steady.count(), std::memory_order_relaxed);
}

}  // namespace kzq::clocks
