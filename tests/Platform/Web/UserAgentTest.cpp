// Platform and browser codes from user agents, in the order the words are tested.
#include <gtest/gtest.h>

#include "Web/UserAgent.h"

namespace kzq {
namespace {

// One user agent with both codes expected from it. Platform and browser are found by separate
// functions, so a row can be right in one and wrong in the other.
struct AgentCase {
  const char* agent;
  WebPlatform platform;
  WebBrowser browser;
};

// Many agents hold the words of several browsers, so these rows pin down which word wins. The
// agent with "OPR/106.0" also says Chrome and Safari, yet Opera is expected; "Raspbian" beats the
// "Linux" in the same text. The Pixel 8 agent has the word "Mobile" and counts as a phone, the
// SM-X700 agent lacks it and counts as a tablet. A new word test placed too early in either
// function shows up here as a changed row.
const AgentCase kAgents[] = {
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
     WebPlatform::Windows, WebBrowser::Chrome},
    {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15",
     WebPlatform::Macintosh, WebBrowser::Safari},
    {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", WebPlatform::Linux, WebBrowser::Firefox},
    {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
     WebPlatform::iPhone, WebBrowser::SafariMobile},
    {"Mozilla/5.0 (iPod touch; CPU iPhone OS 12_0 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148 Safari/604.1",
     WebPlatform::iPhone, WebBrowser::SafariMobile},  // "iPhone OS" names the iPhone first
    {"Mozilla/5.0 (iPod; CPU OS 6_0 like Mac OS X) AppleWebKit/536.26 Mobile/10A403 Safari/8536.25",
     WebPlatform::iPodTouch, WebBrowser::SafariMobile},
    {"Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
     WebPlatform::iPad, WebBrowser::SafariMobile},
    {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36",
     WebPlatform::AndroidPhone, WebBrowser::Chrome},
    {"Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
     WebPlatform::AndroidTablet, WebBrowser::Chrome},
    {"Mozilla/5.0 (Linux; U; Android 4.0.3; en-us) AppleWebKit/534.30 (KHTML, like Gecko) Version/4.0 Mobile Safari/534.30",
     WebPlatform::AndroidPhone, WebBrowser::Android},
    // "Windows" is tested before "iPhone".
    {"Mozilla/5.0 (Windows Phone 10.0; iPhone) Edge/40", WebPlatform::Windows, WebBrowser::Unknown},
    {"Mozilla/5.0 (X11; Raspbian; Linux armv7l) AppleWebKit/537.36 Chrome/92.0 Safari/537.36", WebPlatform::RaspberryPi,
     WebBrowser::Chrome},
    {"Mozilla/5.0 (X11; CrOS x86_64 14541.0.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36",
     WebPlatform::Linux, WebBrowser::ChromeOS},
    {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 OPR/106.0",
     WebPlatform::Windows, WebBrowser::Opera},
    {"Mozilla/5.0 (Windows NT 6.1; Trident/7.0; rv:11.0) like Gecko", WebPlatform::Windows,
     WebBrowser::InternetExplorer},
    {"Mozilla/5.0 (BlackBerry; U; BlackBerry 9900; en) AppleWebKit/534.11+ (KHTML, like Gecko) Version/7.1 Mobile Safari/534.11+",
     WebPlatform::Blackberry, WebBrowser::Blackberry},
    {"Mozilla/5.0 (webOS/1.4.0; U; en-US) AppleWebKit/532.2 (KHTML, like Gecko) Version/1.0 Safari/532.2 Pre/1.0",
     WebPlatform::WebOS, WebBrowser::Safari},
    {"Opera/9.30 (Nintendo Wii; U; ; 2071; Wii Shop Channel/1.0; en)", WebPlatform::Wii, WebBrowser::Opera},
    {"Mozilla/5.0 (PLAYSTATION 3; 1.00)", WebPlatform::PS3, WebBrowser::Unknown},
    {"curl/8.0", WebPlatform::Unknown, WebBrowser::Unknown},
    {"", WebPlatform::Unknown, WebBrowser::Unknown},
};

TEST(UserAgentTest, PlatformAndBrowserCodes) {
  // The checks are not fatal and print the agent, so one run lists each row that a change in the
  // order has affected.
  for (const AgentCase& c : kAgents) {
    EXPECT_EQ(PlatformFromUserAgent(c.agent), c.platform) << c.agent;
    EXPECT_EQ(BrowserFromUserAgent(c.agent), c.browser) << c.agent;
  }
}

// Pins the numeric values, because adding or moving an enumerator in the middle shifts the ones
// after it without any compile error, and stored or compared numbers would then mean something
// else.
TEST(UserAgentTest, CodesAreTheNumbersApplicationsCompare) {
  EXPECT_EQ(static_cast<int>(WebPlatform::iPhone), 6);
  EXPECT_EQ(static_cast<int>(WebPlatform::iPodTouch), 7);
  EXPECT_EQ(static_cast<int>(WebPlatform::AndroidPhone), 12);
  EXPECT_EQ(static_cast<int>(WebPlatform::RaspberryPi), 13);
  EXPECT_EQ(static_cast<int>(WebBrowser::Chrome), 2);
  EXPECT_EQ(static_cast<int>(WebBrowser::Blackberry), 9);
}

// Support is decided from the browser code alone, without version or platform. An agent no word
// matches, such as "curl/8.0", gets Unknown and so counts as not supported.
TEST(UserAgentTest, SupportedBrowsers) {
  EXPECT_TRUE(IsSupportedBrowser(WebBrowser::Chrome));
  EXPECT_TRUE(IsSupportedBrowser(WebBrowser::SafariMobile));
  EXPECT_FALSE(IsSupportedBrowser(WebBrowser::InternetExplorer));
  EXPECT_FALSE(IsSupportedBrowser(WebBrowser::Unknown));
}

}  // namespace
}  // namespace kzq
