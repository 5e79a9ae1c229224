// The framework's own pages: the application page every new browser loads
// (runtime files, the session's token, the launch and off-line notices, the
// error dialog and the no-script notice), the thank-you page answering an
// error report, and the notice for a browser the application does not serve.
#pragma once

#include <string>

namespace kzq::web {

struct ShellTexts {
  std::string sessionIdentifier;
  std::string token;
  int timeout = 60;
  std::string launch;
  std::string disconnect;
  std::string headerHTML;  // markup of the application and its session, as it is
  std::string errorMessage, errorQuestion, errorSubmit, errorCancel;
  std::string noScriptMessage, noScriptInstructions;
  std::string language;
};

std::string ShellPage(const ShellTexts& texts);
std::string ThankYouPage(const std::string& thankYou, const std::string& thankYouMessage);
std::string UnsupportedBrowserPage(const std::string& message);
// The Content-Security-Policy of the application page.
const char* ShellPolicy();

}  // namespace kzq::web
