// How an application starts as a new user meets it: the addresses it serves
// and the folder of its files on standard output, a command line it cannot
// read ending the start (a real child process, exit status 2), and the icon
// every browser asks for.
#include <gtest/gtest.h>

#include "BuildPaths.h"
#include "Library/FolderItem.h"
#include "Process.h"
#include "Web/TestBrowser.h"
#include "Web/WebApplication.h"

namespace kzq::test {
namespace {

TEST(StartTest, TheApplicationSaysWhereItListensAndKeepsItsFiles) {
  WebApplication app;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(app.Start({"--port=0"}));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Listening on http://127.0.0.1:" + std::to_string(app.Port()) + "/\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Files are kept in " + ApplicationFolder()->Path() + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("https"), std::string::npos) << "no certificate, no secure address";
  app.Quit();
}

TEST(StartTest, AnArgumentThatCannotBeReadEndsTheStart) {
  struct Case {
    const char* arg;
    const char* message;
  };
  const Case cases[] = {
      {"--port=abc", "Cannot start: \"--port=abc\": the port must be a whole number from 0 to 65535.\n"},
      {"--port=70000", "Cannot start: \"--port=70000\": the port must be a whole number from 0 to 65535.\n"},
      {"--secureport=", "Cannot start: \"--secureport=\": the secure port must be a whole number from 0 to 65535.\n"},
      {"--maxsockets=-1",
       "Cannot start: \"--maxsockets=-1\": the number of connections must be a whole number from 0 to 1048576.\n"},
      {"--maxqueuedoutput=lots",
       "Cannot start: \"--maxqueuedoutput=lots\": the MiB of output waiting for the browsers must be a whole number "
       "from 0 to 1048576.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = test::Run({KZQ_WEB_DEMO, "--port=0", c.arg});
    EXPECT_EQ(result.status, 2) << c.arg;
    EXPECT_EQ(result.err, c.message) << c.arg;
    EXPECT_EQ(result.out.find("Listening"), std::string::npos) << c.arg;
  }
  EXPECT_EQ(WebArguments::Parse({"--port=abc", "--port=8081"}).errors.size(), 1u) << "each value read is told";
  EXPECT_TRUE(WebArguments::Parse({"--port=8081", "--logging=maybe", "--own-key=x"}).errors.empty());
}

TEST(StartTest, TheIconBrowsersAskFor) {
  WebApplication app;
  TestBrowser browser(app);
  unsigned status = 0;
  std::string icon = browser.Request("GET", "/favicon.ico", "", &status);
  EXPECT_EQ(status, 200u);
  ASSERT_EQ(icon.size(), 70u);
  EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\1\0", 6)) << "an icon file with one image";
  browser.Request("POST", "/favicon.ico", "", &status);
  EXPECT_EQ(status, 405u);
  app._FavIcon = String::FromBytes(std::string("\x89PNG\r\n\x1a\n-the-application's", 26));
  EXPECT_EQ(browser.Request("GET", "/favicon.ico"), app._FavIcon.Bytes());
}

}  // namespace
}  // namespace kzq::test
