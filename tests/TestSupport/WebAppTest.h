// What the suites of a web application in the test's process share: the
// application object (class App) with its folder a fresh temporary folder,
// and the test browsers with sessions (class Session) on it. The suite's
// fixture makes the application in SetUp and drops browsers and
// application in TearDown, in that order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TempFolder.h"
#include "Web/Endpoints.h"
#include "Web/TestBrowser.h"

namespace kzq::test {

template <class App, class Session>
class WebAppTest : public ::testing::Test {
 protected:
  explicit WebAppTest(const std::string& folderPrefix) : folder(folderPrefix) {}

  // Raises the application's Open as the framework does before it listens (no servers).
  void Start() { app->Event_Open({}); }

  Ref<Session> SessionOf(const TestBrowser& browser) { return Cast<Session>(browser.Session()); }
  // Runs code as a handler of the browser's session (with it current), then
  // lets the browser take what the session sent.
  template <class F>
  void InSession(TestBrowser& browser, F&& f) {
    web::ControlsOf(*SessionOf(browser)).Run(std::forward<F>(f));
    browser.Pump();
  }

  TempFolder folder;
  std::unique_ptr<App> app;
  std::vector<std::unique_ptr<TestBrowser>> browsers;
};

}  // namespace kzq::test
