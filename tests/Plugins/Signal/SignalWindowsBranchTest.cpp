// The Windows build of the Signal plug-in, as its Linux-built variant with the
// Windows branch selected: the same members registered, all of them inert.
// Each case runs in a child process of its own.
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildChecks.h"
#include "Host/Objects.h"
#include "SignalPluginHarness.h"

namespace {

using kzq::test::SignalApi;

SignalApi& Api() { return kzq::test::LoadSignalPlugin(kzq::test::kInertSignalPlugin); }

TEST(SignalWindowsBranch, RegistersTheSameMembersAsTheLinuxBuild) {
  const std::vector<std::string> linuxKeys = kzq::test::ListedKeys(kzq::test::kSignalPlugin);
  ASSERT_EQ(linuxKeys.size(), 20u);
  EXPECT_EQ(kzq::test::ListedKeys(kzq::test::kInertSignalPlugin), linuxKeys);
}

TEST(SignalWindowsBranchDeathTest, InstallsNothingAndReportsNothing) {
  KZQ_EXPECT_IN_CHILD([] {
    SignalApi& api = Api();
    REALobject self = kzq::test::NewAppHandler();
    EXPECT_FALSE(api.setEventHandler(self, SIGINT, true));
    EXPECT_EQ(api.signalStatus(SIGINT), 0);
    EXPECT_TRUE(kzq::test::ReleaseStringArray(api.queryStacktrace(SIGINT, 2)).empty());
    EXPECT_TRUE(kzq::test::ReleaseStringArray(api.queryStacktrace(SIGINT, 0)).empty());
    for (int s : {SIGTERM, SIGUSR1, SIGSEGV, 40}) {
      struct sigaction before {};
      sigaction(s, nullptr, &before);
      EXPECT_FALSE(api.setFlagHandler(s, true)) << s;
      EXPECT_FALSE(api.setIgnore(s)) << s;
      EXPECT_FALSE(api.setDefaultHandler(s)) << s;
      EXPECT_EQ(api.signalStatus(s), 0) << s;
      EXPECT_FALSE(api.isFlagSet(s)) << s;
      api.clearFlag(s);
      api.clearStacktrace(s);
      // The process's own dispositions are untouched.
      struct sigaction after {};
      sigaction(s, nullptr, &after);
      EXPECT_TRUE(after.sa_handler == before.sa_handler) << s;
    }
    api.clearFlags();
    // Nothing is sent, so this process outlives a SIGTERM at its default.
    EXPECT_FALSE(api.sendSignalToSelf(SIGTERM));
    EXPECT_FALSE(api.sendSignal(static_cast<int32_t>(getpid()), SIGTERM));
    EXPECT_FALSE(api.sendSignalToSelf(0));
    // No alarm is set.
    api.alarm(300);
    EXPECT_EQ(::alarm(0), 0u);
    EXPECT_TRUE(kzq::test::ReceivedSignals().empty());
    // No receiver is held; Close and the destructor entry still work.
    api.close(self);
    api.destructor(self);
    kzq::ObjectSpace::Unlock(self);
    EXPECT_EQ(kzq::test::LiveAppHandlers(), 0);
  });
}

TEST(SignalWindowsBranchDeathTest, ChecksTheIndexLikeTheLinuxBuild) {
  KZQ_EXPECT_IN_CHILD([] { kzq::test::CheckIndexRanges(Api()); });
}

}  // namespace
