#include "UserAgent.h"

#include <algorithm>

#include "Host/CLocale.h"

namespace kzq {

namespace {

// The words are matched without regard to letter case: agents differ in how
// they spell "BlackBerry", "webOS" or "PlayStation 3".
bool Has(std::string_view text, std::string_view word) {
  auto it = std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
    return AsciiLower(a) == AsciiLower(b);
  });
  return it != text.end();
}

}  // namespace

WebPlatform PlatformFromUserAgent(std::string_view ua) {
  if (Has(ua, "Raspbian")) return WebPlatform::RaspberryPi;
  if (Has(ua, "Macintosh")) return WebPlatform::Macintosh;
  if (Has(ua, "Windows") || Has(ua, "Win64")) return WebPlatform::Windows;
  if (Has(ua, "iPhone")) return WebPlatform::iPhone;
  if (Has(ua, "iPod")) return WebPlatform::iPodTouch;
  if (Has(ua, "iPad")) return WebPlatform::iPad;
  if (Has(ua, "Nintendo Wii")) return WebPlatform::Wii;
  if (Has(ua, "Playstation 3")) return WebPlatform::PS3;
  if (Has(ua, "WebOS")) return WebPlatform::WebOS;
  if (Has(ua, "Blackberry")) return WebPlatform::Blackberry;
  if (Has(ua, "Android")) return Has(ua, "Mobile") ? WebPlatform::AndroidPhone : WebPlatform::AndroidTablet;
  if (Has(ua, "Linux") || Has(ua, "X11")) return WebPlatform::Linux;
  return WebPlatform::Unknown;
}

WebBrowser BrowserFromUserAgent(std::string_view ua) {
  // Opera and Chrome OS carry "Chrome" as well, Chrome carries "Safari", and
  // the Android and Blackberry browsers carry "Safari" and "Mobile": the
  // more particular names go first.
  if (Has(ua, "Opera") || Has(ua, "OPR/")) return WebBrowser::Opera;
  if (Has(ua, "CrOS")) return WebBrowser::ChromeOS;
  if (Has(ua, "Chrome") || Has(ua, "CriOS") || Has(ua, "Chromium")) return WebBrowser::Chrome;
  if (Has(ua, "Firefox") || Has(ua, "FxiOS")) return WebBrowser::Firefox;
  if (Has(ua, "MSIE") || Has(ua, "Trident/")) return WebBrowser::InternetExplorer;
  if (Has(ua, "Blackberry") || Has(ua, "BB10")) return WebBrowser::Blackberry;
  if (Has(ua, "Android")) return WebBrowser::Android;
  if (Has(ua, "Safari")) {
    if (Has(ua, "Mobile") || Has(ua, "iPhone") || Has(ua, "iPad") || Has(ua, "iPod")) return WebBrowser::SafariMobile;
    return WebBrowser::Safari;
  }
  return WebBrowser::Unknown;
}

bool IsSupportedBrowser(WebBrowser browser) {
  switch (browser) {
    case WebBrowser::Safari:
    case WebBrowser::Chrome:
    case WebBrowser::Firefox:
    case WebBrowser::Opera:
    case WebBrowser::ChromeOS:
    case WebBrowser::SafariMobile:
    case WebBrowser::Android:
      return true;
    default:
      return false;
  }
}

}  // namespace kzq
