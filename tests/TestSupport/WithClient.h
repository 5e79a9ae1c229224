// Real clients of a server in the test's own process: the client runs on a
// thread of its own while the test's thread runs the event loop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "Library/EventLoop.h"

namespace kzq::test {

// Runs a client (real HTTP or WebSocket requests) on a thread of its own
// while the event loop serves it, for at most limit. A client that has not
// finished by then fails the test, and is served on until it ends (it may be
// waiting for the loop).
inline void WithClient(const std::function<void()>& client, std::chrono::seconds limit = std::chrono::seconds(30)) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    try {
      client();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "client: " << e.what();
    }
    done = true;
    EventLoop::Main().Post([] {});  // wakes the loop to see it
  });
  EventLoop::Main().RunUntil([&] { return done.load(); }, limit);
  if (!done) ADD_FAILURE() << "the client did not finish";
  while (!done) EventLoop::Main().RunFor(std::chrono::milliseconds(100));
  thread.join();
}

}  // namespace kzq::test
