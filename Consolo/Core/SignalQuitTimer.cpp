#include "Consolo/Core/SignalQuitTimer.h"

#include "Consolo/Core/PluginObjects.h"
#include "Consolo/Core/UtilModule.h"
#include "Web/WebApplication.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(SignalQuitTimer, "SignalQuitTimer")

namespace {

Ref<SignalQuitTimer>& TheTimer() {
  static Ref<SignalQuitTimer>* timer = new Ref<SignalQuitTimer>();
  return *timer;
}

// The signals, in the order a tick looks at them.
constexpr int32_t kPolled[3] = {2, 15, 3};

}  // namespace

SignalQuitTimer::SignalQuitTimer() {
  for (int32_t signal : {2, 3, 15}) SignalHandlerKZQ::SetFlagHandler(signal, false);
  SetPeriod(10);
  SetMode(kModeMultiple);
}

void SignalQuitTimer::Init() {
  // One timer a run: a timer whose application quit (and stopped its timers) gives way.
  if (!TheTimer() || TheTimer()->Mode() == kModeOff) TheTimer() = New<SignalQuitTimer>();
}

Ref<SignalQuitTimer> SignalQuitTimer::Instance() { return TheTimer(); }

void SignalQuitTimer::Poll() {
  for (int i = 0; i < 3; ++i) {
    // A flag stays set once its signal came: each is reported once, and the
    // ticks that still run while the application shuts down add nothing.
    if (reported_[i] || !SignalHandlerKZQ::IsFlagSet(kPolled[i])) continue;
    reported_[i] = true;
    WriteLog("Got signal " + Str(kPolled[i]) + ". Will terminate.", true);
    if (!quitRequested_) {
      quitRequested_ = true;
      if (WebApplication* app = WebApplication::Current()) app->Quit();
    }
  }
}

}  // namespace kzq::consolo
