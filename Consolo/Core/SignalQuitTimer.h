// The signal-driven quit: flag handlers for SIGINT, SIGQUIT and SIGTERM
// (2, 3, 15) only note that a signal arrived; this timer on the main loop
// polls the notes every 10 ms, writes "Got signal N. Will terminate." once
// for each signal that arrived, and asks the application to quit once, so
// that the application closes as for any other quit ("App close").
#pragma once

#include <cstdint>

#include "Library/Timer.h"

namespace kzq::consolo {

class SignalQuitTimer : public Timer {
  KZQ_OBJECT(SignalQuitTimer, Timer)
  // Installs the flag handlers for 2, 3 and 15 and starts polling.
  SignalQuitTimer();

  // Makes the one timer on the first call; later calls do nothing.
  static void Init();
  // The one timer, nil before Init.
  static Ref<SignalQuitTimer> Instance();

  // One tick: the signals that arrived since the last tick are logged, and
  // the first of them asks the application to quit.
  void Poll();

 protected:
  void Event_Action() override { Poll(); }

 private:
  bool reported_[3] = {false, false, false};  // in the order polled: 2, 15, 3
  bool quitRequested_ = false;
};

}  // namespace kzq::consolo
