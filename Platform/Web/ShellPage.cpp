/*
 * Builds complete HTML documents as strings, with no state kept between calls. The application
 * page is put together from top to bottom: style sheets, the boot data as JSON, scripts, then the
 * body with its notices and the error form. Plain texts pass through HtmlEscape at the point where
 * they are inserted; only the header markup goes in as it is. The session identifier and token are
 * written twice, into the boot data for scripts and into the error form, which can thus be posted
 * without the channel.
 */
#include "Web/ShellPage.h"

#include "Web/ClientFiles.h"
#include "Web/Protocol.h"

namespace kzq::web {

namespace {

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again. The placeholder must not be empty, or the loop would never end.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

const char* kThankYouTemplate =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title><<ThankYou>></title>"
    "<link rel=\"stylesheet\" href=\"/_kzq/runtime.css\"></head>\n"
    "<body><div class=\"kzq-thankyou\"><h1><<ThankYou>></h1><p><<ThankYouMessage>></p></div></body></html>\n";

}  // namespace

const char* ShellPolicy() {
  return "default-src 'self'; script-src 'self' 'unsafe-eval'; style-src 'self' 'unsafe-inline'; "
         // An image view may show a picture from another server by its URL.
         "img-src 'self' data: blob: http: https:; connect-src 'self'; font-src 'self' data:; object-src 'none'; "
         "base-uri 'self'; form-action 'self'; frame-ancestors 'self'";
}

std::string ShellPage(const ShellTexts& t) {
  Json boot{{"session", t.sessionIdentifier}, {"token", t.token}, {"channel", "/_kzq/ws"}, {"timeout", t.timeout}};
  std::string html;
  html.reserve(4096);
  html += "<!DOCTYPE html>\n<html lang=\"" + HtmlEscape(t.language.empty() ? "en" : t.language) + "\"><head>\n";
  html += "<meta charset=\"utf-8\">\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  html += "<title></title>\n";
  // Every style sheet of the runtime, then the application's styles; the
  // runtime's scripts in the order of their names, runtime.js first.
  for (const ClientFile& file : ClientFiles()) {
    // The hash in the query gives a file with another hash another URL, so a copy cached under the
    // old one is not used for it.
    if (EndsWith(file.name, ".css")) {
      html += "<link rel=\"stylesheet\" href=\"/_kzq/" + std::string(file.name) + "?v=" + std::string(file.hash) + "\">\n";
    }
  }
  // Linked after the runtime's sheets, so that at equal specificity the application's rules win.
  html += "<link rel=\"stylesheet\" href=\"/_kzq/styles.css\">\n";
  // A script element of type application/json is data and is not run, so the policy's script-src
  // needs no 'unsafe-inline' for it. TestBrowser searches for this exact opening tag.
  html += "<script type=\"application/json\" id=\"kzq-boot\">" + JsonForScript(boot) + "</script>\n";
  // Left out of the loop by its address and written after the other scripts. Deferred scripts run
  // in document order, so it runs when the others have.
  const ClientFile* runtime = FindClientFile("runtime.js");
  for (const ClientFile& file : ClientFiles()) {
    if (!EndsWith(file.name, ".js") || &file == runtime) continue;
    html += "<script src=\"/_kzq/" + std::string(file.name) + "?v=" + std::string(file.hash) + "\" defer></script>\n";
  }
  if (runtime != nullptr) html += "<script src=\"/_kzq/runtime.js?v=" + std::string(runtime->hash) + "\" defer></script>\n";
  // Not escaped: whoever fills headerHTML answers for it being markup that may stand in a head
  // element.
  html += t.headerHTML;
  html += "\n</head><body>\n";
  html += "<noscript><div class=\"kzq-noscript\"><b>" + HtmlEscape(t.noScriptMessage) + "</b><br>" +
          HtmlEscape(t.noScriptInstructions) + "</div></noscript>\n";
  html += "<div id=\"kzq-launch\" class=\"kzq-launch\">" + HtmlEscape(t.launch) + "</div>\n";
  html += "<div id=\"kzq-root\"></div>\n";
  html += "<div id=\"kzq-disconnect\" class=\"kzq-disconnect\" hidden><div class=\"kzq-disconnect-text\">" +
          HtmlEscape(t.disconnect) + "</div></div>\n";
  // The path and the field names userdetails, message and token are also what
  // TestBrowser::ReportScriptError posts, so a change to the form belongs there too.
  html += "<div id=\"kzq-error\" class=\"kzq-error\" role=\"dialog\" aria-modal=\"true\" "
          "aria-labelledby=\"kzq-error-message\" hidden><form method=\"post\" action=\"/_kzq/s/" +
          HtmlEscape(t.sessionIdentifier) + "/error\">\n";
  html += "<p id=\"kzq-error-message\" class=\"kzq-error-message\">" + HtmlEscape(t.errorMessage) + "</p>\n";
  html += "<label for=\"kzq-userdetails\">" + HtmlEscape(t.errorQuestion) + "</label>\n";
  html += "<textarea id=\"kzq-userdetails\" name=\"userdetails\"></textarea>\n";
  html += "<input type=\"hidden\" name=\"message\" value=\"\">\n";
  html += "<input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(t.token) + "\">\n";
  html += "<div class=\"kzq-error-buttons\"><button type=\"button\" class=\"kzq-error-cancel\">" +
          HtmlEscape(t.errorCancel) + "</button><button type=\"submit\" class=\"kzq-error-submit\">" +
          HtmlEscape(t.errorSubmit) + "</button></div>\n";
  html += "</form></div>\n</body></html>\n";
  return html;
}

std::string ThankYouPage(const std::string& thankYou, const std::string& thankYouMessage) {
  std::string page = kThankYouTemplate;
  // The order of the two replacements does not matter: the closing >> keeps the shorter
  // placeholder from matching inside the longer one, and escaped text has no < to form a new one.
  page = Replace(page, "<<ThankYouMessage>>", HtmlEscape(thankYouMessage));
  page = Replace(page, "<<ThankYou>>", HtmlEscape(thankYou));
  return page;
}

std::string UnsupportedBrowserPage(const std::string& message) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title></title></head>\n<body><p>" +
         HtmlEscape(message) + "</p></body></html>\n";
}

}  // namespace kzq::web
