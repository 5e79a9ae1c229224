/*
 * Checks, assembles and sends what a custom control contributes to the page, and passes browser
 * events back to it. Event_Open validates the namespace before Open runs. Describe, at rendering,
 * calls the setup events, turns the WebControlCSS rules into text and puts everything into props
 * together with the held scripts. ExecuteJavaScript either sends a script or adds it to pending_,
 * depending on whether the control is live, and Describe empties that queue. HandleEvent separates
 * the browser's shown report from custom events, while the property setters report changes through
 * FrameworkPropertyChanged. The header list is static and shared by all controls.
 */
#include "Web/WebControlWrapper.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "Host/CLocale.h"
#include "Library/RuntimeExceptions.h"
#include "Web/Protocol.h"
#include "Web/WebStyle.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebControlCSS, "WebControlCSS", KZQ_GETTER("Selector", Selector), KZQ_GETTER("Count", Count))
KZQ_DEFINE_TYPE(WebControlWrapper, "WebControlWrapper",
                KZQ_GETTER("ControlAvailableInBrowser", ControlAvailableInBrowser))

namespace {

// A declaration part that cannot end its rule or start another one.
bool SafeInRule(std::string_view text) { return text.find_first_of("{};") == std::string_view::npos; }

bool ValidPropertyName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

// "Name" or "Dotted.Name": identifiers the browser can use as
// XojoCustom.<namespace>, none of which reaches an object's prototype.
bool ValidNamespace(const std::string& ns) {
  if (ns.empty()) return false;
  size_t start = 0;
  // The bound includes ns.size() so that a trailing dot is caught: for "A." the second pass starts
  // at 2, finds an empty part and fails. "A..B" fails the same way at its middle part.
  while (start <= ns.size()) {
    size_t dot = ns.find('.', start);
    std::string part = ns.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part == "__proto__" || part == "prototype" || part == "constructor") return false;
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      // A digit is accepted only after the first character of its own part, so "A.b2" passes and
      // "A.2b" does not.
      bool ok = IsAsciiAlpha(static_cast<char>(c)) || c == '_' || c == '$' || (i > 0 && IsAsciiDigit(static_cast<char>(c)));
      if (!ok) return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

// Converts one event argument for ExecuteEvent. An argument without a value becomes an empty
// Variant, and text has to be turned into a String first; the other types go to Variant as they
// are.
Variant ArgumentValue(const web::AnyValue& value) {
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return Variant();
        else if constexpr (std::is_same_v<T, std::string>) return Variant(String(v));
        else return Variant(v);
      },
      value);
}

// The list is created at the first call, so a header can be added even during static
// initialization. The reference lets the callers below change the one shared list.
std::vector<String>& HeaderList() {
  static std::vector<String> list;
  return list;
}

}  // namespace

// ---- WebControlCSS ------------------------------------------------------------

WebControlCSS::WebControlCSS() = default;

WebControlCSS::WebControlCSS(const String& selector) : selector_(selector) {}

// An empty result means the property is not set, because SetValue never stores an empty value.
String WebControlCSS::Value(const String& property) const {
  for (const auto& [name, value] : declarations_) {
    if (SameText(name, property)) return value;
  }
  return String();
}

bool WebControlCSS::HasValue(const String& property) const {
  for (const auto& declaration : declarations_) {
    if (SameText(declaration.first, property)) return true;
  }
  return false;
}

// Keeps at most one declaration per name, ignoring case. Replacing a value keeps the position and
// the first spelling: after "Color" = red, "width" = 5px and "color" = blue, the order is still
// "Color", "width", with Color now blue.
void WebControlCSS::SetValue(const String& property, const String& value) {
  if (value.IsEmpty()) return RemoveValue(property);
  for (auto& declaration : declarations_) {
    if (SameText(declaration.first, property)) {
      declaration.second = value;
      return;
    }
  }
  declarations_.emplace_back(property, value);
}

void WebControlCSS::RemoveValue(const String& property) {
  for (auto it = declarations_.begin(); it != declarations_.end(); ++it) {
    if (SameText(it->first, property)) {
      // Erasing invalidates the iterator, so the loop must end here. One removal is enough, since
      // SetValue admits no second entry of the same name.
      declarations_.erase(it);
      return;
    }
  }
}

String WebControlCSS::PropertyAt(int32_t index) const {
  if (index < 0 || index >= Count()) throw OutOfBoundsException();
  return declarations_[static_cast<size_t>(index)].first;
}

String WebControlCSS::ValueAt(int32_t index) const {
  if (index < 0 || index >= Count()) throw OutOfBoundsException();
  return declarations_[static_cast<size_t>(index)].second;
}

// Selector "#a" with visibility = hidden gives "#a { visibility: hidden; }". Unusable declarations
// are dropped one by one; if none remains, or the selector is empty or contains a brace, the whole
// rule yields an empty string.
String WebControlCSS::CSSText() const {
  std::string selector = selector_.ToUTF8();
  if (selector.empty() || selector.find_first_of("{}") != std::string::npos) return String();
  std::string body;
  for (const auto& [name, value] : declarations_) {
    std::string n = name.ToUTF8(), v = value.ToUTF8();
    // A declaration that would break out of its rule is left out.
    if (!ValidPropertyName(n) || !SafeInRule(v)) continue;
    body += " " + n + ": " + v + ";";
  }
  if (body.empty()) return String();
  return String(selector + " {" + body + " }");
}

// ---- WebControlWrapper ----------------------------------------------------------

WebControlWrapper::WebControlWrapper() = default;

WebControlWrapper::~WebControlWrapper() = default;

String WebControlWrapper::_GetJSNamespace() { return String(); }
String WebControlWrapper::SetupJavascriptFramework() { return String(); }
String WebControlWrapper::SetupHTML() { return String(); }
void WebControlWrapper::SetupCSS(std::vector<Ref<WebControlCSS>>&) {}

// The qualified call is needed: an unqualified Event_Open would dispatch to the override in this
// class, which calls Open again without end.
void WebControlWrapper::Open() { WebControl::Event_Open(); }

void WebControlWrapper::Shown() {
  if (shownHandler_) shownHandler_(*this);
}

bool WebControlWrapper::ExecuteEvent(const String& name, const std::vector<Variant>& parameters) {
  return executeEventHandler_ ? executeEventHandler_(*this, name, parameters) : false;
}

void WebControlWrapper::FrameworkPropertyChanged(const String& name, const Variant& value) {
  if (propertyChangedHandler_) propertyChangedHandler_(*this, name, value);
}

// Runs when the control opens and throws before Open is reached, so a subclass's Open can rely on
// a valid namespace. Surrounding blanks are trimmed here and again in Describe, so both judge the
// same text.
void WebControlWrapper::Event_Open() {
  std::string ns = Trim(_GetJSNamespace()).ToUTF8();
  if (ns.empty()) {
    throw UnsupportedOperationException("A WebControlWrapper needs a JavaScript namespace (_GetJSNamespace is blank)");
  }
  if (!ValidNamespace(ns)) {
    throw UnsupportedOperationException(String("The JavaScript namespace \"" + ns + "\" is not a dotted identifier"));
  }
  Open();
}

bool WebControlWrapper::ControlAvailableInBrowser() const { return IsLive(); }

void WebControlWrapper::ExecuteJavaScript(const String& script) {
  // While the browser has the markup, the script goes in order with every
  // other operation; until then it waits and travels with the markup.
  if (IsLive()) {
    WebControl::ExecuteJavaScript(script);
  } else {
    pending_.push_back(script);
  }
}

void WebControlWrapper::SetEnabled(bool on) {
  if (Enabled() == on) return;
  WebControl::SetEnabled(on);
  // Sent after the base setter, so a handler that reads the property already sees the new value.
  // The other setters keep this order.
  FrameworkPropertyChanged("Enabled", Variant(on));
}

void WebControlWrapper::SetVisible(bool on) {
  if (Visible() == on) return;
  WebControl::SetVisible(on);
  FrameworkPropertyChanged("Visible", Variant(on));
}

void WebControlWrapper::SetStyle(const Ref<WebStyle>& style) {
  // Compares object identity: a different style object with equal contents still counts as a
  // change.
  if (Style().get() == style.get()) return;
  WebControl::SetStyle(style);
  FrameworkPropertyChanged("Style", Variant(Style()));
}

void WebControlWrapper::SetLeft(int32_t v) {
  if (Left() == v) return;
  WebControl::SetLeft(v);
  FrameworkPropertyChanged("Left", Variant(Left()));
}

void WebControlWrapper::SetTop(int32_t v) {
  if (Top() == v) return;
  WebControl::SetTop(v);
  FrameworkPropertyChanged("Top", Variant(Top()));
}

// Compares the stored width before and after the call instead of testing v, so a request that
// leaves the stored width as it was raises no event. The event carries the stored value, not the
// requested one. SetHeight works alike.
void WebControlWrapper::SetWidth(int32_t v) {
  int32_t before = Width();
  WebControl::SetWidth(v);
  if (Width() != before) FrameworkPropertyChanged("Width", Variant(Width()));
}

void WebControlWrapper::SetHeight(int32_t v) {
  int32_t before = Height();
  WebControl::SetHeight(v);
  if (Height() != before) FrameworkPropertyChanged("Height", Variant(Height()));
}

void WebControlWrapper::AddHeader(const String& markup) {
  if (markup.IsEmpty()) return;
  auto& list = HeaderList();
  for (const String& item : list) {
    // Only exactly equal markup counts as a duplicate; the first entry keeps its place.
    if (item == markup) return;
  }
  list.push_back(markup);
}

// Returns a copy, so changing the result does not alter the shared list.
std::vector<String> WebControlWrapper::Headers() { return HeaderList(); }

String WebControlWrapper::JoinedHeaders() { return Join(HeaderList(), "\r\n"); }

void WebControlWrapper::ClearHeaders() { HeaderList().clear(); }

void WebControlWrapper::Describe(web::Json& props) const {
  WebControl::Describe(props);
  // The control's own events run with the session's exception routing, so
  // that one that raises still leaves a control in the page.
  auto* self = const_cast<WebControlWrapper*>(this);
  String ns, framework, html;
  // Rule 0 has to exist before SetupCSS runs, because the control sets its own declarations on it.
  std::vector<Ref<WebControlCSS>> styles{New<WebControlCSS>(String("#" + ID()))};
  self->Raise([&] { ns = Trim(self->_GetJSNamespace()); });
  std::string nsText = ns.ToUTF8();
  // If _GetJSNamespace raised, ns is still empty and fails this test as well. The framework script
  // is then not requested and the name goes out blank, but style rules and markup are still
  // collected.
  if (ValidNamespace(nsText)) {
    self->Raise([&] { framework = self->SetupJavascriptFramework(); });
  } else {
    nsText.clear();
  }
  self->Raise([&] { self->SetupCSS(styles); });
  self->Raise([&] { html = self->SetupHTML(); });

  std::string css;
  for (const auto& rule : styles) {
    // SetupCSS may alter the vector freely, so null entries are skipped. Rules without text are
    // passed over too, which avoids blank lines in the joined CSS.
    if (!rule) continue;
    std::string text = rule->CSSText().ToUTF8();
    if (text.empty()) continue;
    if (!css.empty()) css += '\n';
    css += text;
  }
  props["namespace"] = nsText;
  props["framework"] = framework.ToUTF8();
  props["css"] = css;
  props["html"] = html.ToUTF8();
  // Scripts held until now run right after the markup. Describe is called
  // only to render the control, so they are handed over here.
  web::Json scripts = web::Json::array();
  // Must come after the setup events: a script that one of them queues through ExecuteJavaScript
  // is then part of this rendering. Clearing the queue keeps a later rendering from running the
  // same scripts again.
  for (const String& script : pending_) scripts.push_back(script.ToUTF8());
  pending_.clear();
  props["scripts"] = std::move(scripts);
}

bool WebControlWrapper::HandleEvent(const std::string& name, const web::EventArguments& args) {
  if (name == kShownEvent) {
    // Counted before the call, so code in Shown already sees the new ShownCount, 1 at the first
    // display.
    ++shownCount_;
    Shown();
    return true;
  }
  std::vector<Variant> parameters;
  parameters.reserve(args.Count());
  for (size_t i = 0; i < args.Count(); ++i) parameters.push_back(ArgumentValue(args.Any(i)));
  // The result of ExecuteEvent is passed on, so an event without a handler is reported as not
  // handled.
  return ExecuteEvent(String(name), parameters);
}

}  // namespace kzq
