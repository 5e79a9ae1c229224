// WebControlWrapper: the base of custom controls, which supply their own
// markup, style rules and browser script and receive named events from that
// script.
//
// A subclass overrides the events it needs:
//   _GetJSNamespace           the name of the control's browser object; before
//                             any script of the control runs, the framework
//                             makes window.XojoCustom.<namespace> (an empty
//                             object) for the script to fill. A blank or
//                             malformed name raises UnsupportedOperationException
//                             when the control opens.
//   SetupJavascriptFramework  script run once per browser page for each
//                             namespace, before the control's markup is used.
//   SetupHTML                 markup (it IS markup), inserted into the
//                             framework's box of the control. Its own element
//                             should carry the id ControlID(); Xojo.get(id)
//                             returns that element in the browser. Inline
//                             handler attributes (onclick="...") work, with
//                             `event` and `this` as usual; a <script> element
//                             in it does not run. The element that carries
//                             the markup's role (role="img", ...) is marked
//                             data-kzq-named: it takes the control's
//                             accessible name (see WebControl::SetCaptionLabel).
//   SetupCSS                  style rules; rule 0 is the control's own rule,
//                             selected by "#" + ControlID().
//   Open                      once, before the control is first shown.
//   Shown                     each time the control is displayed, once its
//                             markup is in the page (the browser reports it).
//   ExecuteEvent              an event the script sent with
//                             Xojo.triggerServerEvent(id, name, [arguments]);
//                             true when handled.
//   FrameworkPropertyChanged  Enabled, Visible, Style, Left, Top, Width or
//                             Height changed (name as written here).
//
// ExecuteJavaScript keeps its calls in order: calls made while the browser
// does not have the markup yet are held and sent, in order, right after the
// markup (and before any later call), so nothing is lost or run too early.
//
// Events are delivered to a custom control while it is disabled (its own
// ExecuteEvent decides what a disabled control takes); they are refused while
// it or a parent is hidden or off the current page. The browser's report
// that raises Shown is an event too: inside a disabled container it is
// refused, so Shown is not raised there (held scripts are sent all the same).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Library/Variant.h"
#include "Web/WebControl.h"

namespace kzq {

// One CSS rule: a selector and its declarations, in the order first set.
class WebControlCSS : public Object {
  KZQ_OBJECT(WebControlCSS, Object)
  WebControlCSS();
  explicit WebControlCSS(const String& selector);

  String Selector() const { return selector_; }
  void SetSelector(const String& selector) { selector_ = selector; }

  // The value of a property ("visibility"), empty when it is not set.
  // Property names compare ignoring letter case.
  String Value(const String& property) const;
  // Sets a property; an empty value removes it.
  void SetValue(const String& property, const String& value);
  bool HasValue(const String& property) const;
  void RemoveValue(const String& property);
  // Declarations in order.
  int32_t Count() const { return static_cast<int32_t>(declarations_.size()); }
  String PropertyAt(int32_t index) const;  // raises OutOfBoundsException
  String ValueAt(int32_t index) const;     // raises OutOfBoundsException

  // "selector { property: value; ... }", empty when the rule has no
  // declarations or no selector.
  String CSSText() const;

 private:
  String selector_;
  std::vector<std::pair<String, String>> declarations_;
};

class WebControlWrapper : public WebControl {
  KZQ_OBJECT(WebControlWrapper, WebControl)
  WebControlWrapper();
  ~WebControlWrapper() override;

  // ---- events a custom control overrides (the framework calls them) ----

  virtual String _GetJSNamespace();
  virtual String SetupJavascriptFramework();
  virtual String SetupHTML();
  // `styles` holds rule 0 (selector "#" + ControlID()) when called; the
  // control sets declarations on it and may append further rules.
  virtual void SetupCSS(std::vector<Ref<WebControlCSS>>& styles);
  // The default runs the Open handler.
  virtual void Open();
  // The default runs the Shown handler.
  virtual void Shown();
  // Arguments arrive as text, numbers (Int64 when whole, else Double),
  // Booleans or nil; a nested array or object as its JSON text.
  // The default runs the ExecuteEvent handler, False without one.
  virtual bool ExecuteEvent(const String& name, const std::vector<Variant>& parameters);
  // The default runs the FrameworkPropertyChanged handler.
  virtual void FrameworkPropertyChanged(const String& name, const Variant& value);

  // ---- for the control's own code ----

  // True while the browser has the control's markup: from its rendering
  // (every later operation reaches the browser after the markup) until the
  // page or the connection goes.
  bool ControlAvailableInBrowser() const;
  // Runs script in the browser, in order; held until the markup is there.
  void ExecuteJavaScript(const String& script) override;
  // Scripts held for the browser (not yet sent).
  int32_t PendingScriptCount() const { return static_cast<int32_t>(pending_.size()); }
  // Times Shown was raised.
  int32_t ShownCount() const { return shownCount_; }

  // Handlers, run by the default events (for a subclass that only names its
  // namespace and markup). A subclass that overrides an event decides itself
  // whether its handler runs; Open's is WebControl::SetOpenHandler.
  void SetShownHandler(std::function<void(WebControlWrapper&)> h) { shownHandler_ = std::move(h); }
  void SetExecuteEventHandler(
      std::function<bool(WebControlWrapper&, const String&, const std::vector<Variant>&)> h) {
    executeEventHandler_ = std::move(h);
  }
  void SetFrameworkPropertyChangedHandler(std::function<void(WebControlWrapper&, const String&, const Variant&)> h) {
    propertyChangedHandler_ = std::move(h);
  }

  // Framework properties: each setter tells FrameworkPropertyChanged when the
  // value changed.
  void SetEnabled(bool on) override;
  void SetLeft(int32_t v) override;
  void SetTop(int32_t v) override;
  void SetWidth(int32_t v) override;
  void SetHeight(int32_t v) override;
  void SetVisible(bool on) override;
  void SetStyle(const Ref<WebStyle>& style) override;

  // ---- markup for the head of the application page ----

  // Adds an item (a script or style sheet link a control class needs) to the
  // process-wide list of head markup; an item already listed is not added
  // again. The session's _GetAllWebControlWrapperHeaders joins the list with
  // CR LF.
  static void AddHeader(const String& markup);
  static std::vector<String> Headers();
  static String JoinedHeaders();
  static void ClearHeaders();  // for tests

  // ---- for the framework ----

  // The event the browser runtime sends when the control's markup comes on
  // the screen; a custom event of this name is not passed to ExecuteEvent.
  static constexpr const char* kShownEvent = "_kzqShown";

  const char* Kind() const override { return "wrapper"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  bool AcceptsEvents() const override { return Visible(); }

 protected:
  void Event_Open() final;

 private:
  // Held scripts; the next rendering (Describe) takes them along.
  mutable std::vector<String> pending_;
  int32_t shownCount_ = 0;
  std::function<void(WebControlWrapper&)> shownHandler_;
  std::function<bool(WebControlWrapper&, const String&, const std::vector<Variant>&)> executeEventHandler_;
  std::function<void(WebControlWrapper&, const String&, const Variant&)> propertyChangedHandler_;
};

}  // namespace kzq
