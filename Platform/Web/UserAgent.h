// Platform and browser codes read from a browser's user agent. The words are
// tested in a fixed order and the first match wins, so a phone's or tablet's
// agent, which names other systems and browsers too, gets its own code.
#pragma once

#include <string_view>

namespace kzq {

// WebSession.Platform values.
enum class WebPlatform : int {
  Unknown = 0,
  Macintosh = 1,
  Windows = 2,
  Linux = 3,
  Wii = 4,
  PS3 = 5,
  iPhone = 6,
  iPodTouch = 7,
  Blackberry = 8,
  WebOS = 9,
  iPad = 10,
  AndroidTablet = 11,
  AndroidPhone = 12,
  RaspberryPi = 13,
};

// WebSession.Browser values.
enum class WebBrowser : int {
  Unknown = 0,
  Safari = 1,
  Chrome = 2,
  Firefox = 3,
  InternetExplorer = 4,
  Opera = 5,
  ChromeOS = 6,
  SafariMobile = 7,
  Android = 8,
  Blackberry = 9,
};

WebPlatform PlatformFromUserAgent(std::string_view userAgent);
WebBrowser BrowserFromUserAgent(std::string_view userAgent);
// Browsers whose script the browser runtime is written for.
bool IsSupportedBrowser(WebBrowser browser);

}  // namespace kzq
