// Demo page of a custom control: an echo box with its own markup, style
// rules and browser script. Its Send button (an inline handler of the markup)
// sends a 500 KB text back; the server says its length and hash. "Count"
// sends fifty scripts that each append a number; "Toggle" flips Enabled;
// "Away" and "Back" show another page and return, so the control is shown
// again. Handlers report each event on standard output.
#include <cstdio>

#include "DemoPages.h"

#include "Web/WebButton.h"
#include "Web/WebControlWrapper.h"
#include "Web/WebLabel.h"

namespace kzq::demo {
namespace {

// FNV-1a, 32 bits, of the bytes, as eight lower-case hex digits.
std::string Fnv1a(std::string_view bytes) {
  uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08x", h);
  return text;
}

const char* kEchoScript = R"JS(
var ns = XojoCustom.KZQEcho;
ns.frameworkRuns = (ns.frameworkRuns || 0) + 1;
ns.append = function (id, text) {
  var out = Xojo.get(id).querySelector('.echo-out');
  out.textContent += text;
};
// A text of the given length: letters, with an e-acute every 1000 characters.
ns.bigText = function (length) {
  var parts = [];
  for (var i = 0; i < length; i++) parts.push(i % 1000 === 999 ? '\u00e9' : String.fromCharCode(97 + (i * 7919) % 26));
  return parts.join('');
};
ns.sendBig = function (id) {
  Xojo.triggerServerEvent(id, 'Big', [ns.bigText(500 * 1024)]);
};
ns.reportOrder = function (id) {
  var own = Xojo.get(id);
  Xojo.triggerServerEvent(id, 'Order', [ns.frameworkRuns, !!own && own.id === id, !!own && own.className === 'echo']);
};
)JS";

class EchoControl : public WebControlWrapper {
 public:
  String _GetJSNamespace() override { return "KZQEcho"; }
  String SetupJavascriptFramework() override { return kEchoScript; }
  String SetupHTML() override {
    std::string id = ID();
    // Touch handlers as the signature pad has them; without touch support
    // they stay inert attributes.
    return String("<div id=\"" + id + "\" class=\"echo\" ontouchstart=\"return false;\" ontouchleave=\"return false;\">" +
                  "<span class=\"echo-out\"></span>" +
                  "<button type=\"button\" class=\"echo-send\" onclick=\"XojoCustom.KZQEcho.sendBig(this.parentNode.id)\">"
                  "Send</button></div>");
  }
  void SetupCSS(std::vector<Ref<WebControlCSS>>& styles) override {
    styles[0]->SetValue("visibility", "visible");
    styles[0]->SetValue("border", "1px solid rgb(0, 0, 255)");
    auto out = New<WebControlCSS>(String("#" + ID() + " .echo-out"));
    out->SetValue("color", "rgb(0, 128, 0)");
    styles.push_back(out);
  }
  void Open() override {
    Say("wrapper open available=" + std::string(ControlAvailableInBrowser() ? "1" : "0"));
    // Held until the markup is in the browser.
    ExecuteJavaScript("XojoCustom.KZQEcho.reportOrder('" + ID() + "');");
  }
  void Shown() override {
    Say("wrapper shown " + std::to_string(ShownCount()));
    ExecuteJavaScript("XojoCustom.KZQEcho.append('" + ID() + "', 'S" + std::to_string(ShownCount()) + " ');");
  }
  bool ExecuteEvent(const String& name, const std::vector<Variant>& parameters) override {
    if (name == "Big" && parameters.size() == 1) {
      std::string text = parameters[0].StringValue().ToUTF8();
      Say("big length=" + std::to_string(text.size()) + " hash=" + Fnv1a(text));
      return true;
    }
    if (name == "Order" && parameters.size() == 3) {
      Say("order framework=" + parameters[0].StringValue().ToUTF8() + " own=" + parameters[1].StringValue().ToUTF8() +
          " class=" + parameters[2].StringValue().ToUTF8());
      return true;
    }
    Say("unhandled " + name.ToUTF8());
    return false;
  }
  void FrameworkPropertyChanged(const String& name, const Variant& value) override {
    Say("property " + name.ToUTF8() + "=" + value.StringValue().ToUTF8());
  }

  // Fifty scripts, each appending its number.
  void Count() {
    for (int i = 1; i <= 50; ++i) ExecuteJavaScript("XojoCustom.KZQEcho.append('" + ID() + "', '" + std::to_string(i) + " ');");
  }
};

void Place(WebControl& c, int left, int top, int width, int height) {
  c.SetLeft(left);
  c.SetTop(top);
  c.SetWidth(width);
  c.SetHeight(height);
}

class AwayPage : public WebPage {
 public:
  explicit AwayPage(WebPage* home) {
    SetName("AwayPage");
    SetTitle("Away");
    auto back = AddControl(New<WebButton>());
    back->SetName("Back");
    back->SetCaption("Back");
    Place(*back, 10, 10, 100, 24);
    back->SetActionHandler([home](WebButton&) { home->Show(); });
  }
};

class WrapperPage : public WebPage {
 public:
  WrapperPage() {
    SetName("WrapperPage");
    SetTitle("Wrapper");
    SetWidth(700);
    SetHeight(400);
    Echo = AddControl(New<EchoControl>());
    Echo->SetName("Echo");
    Place(*Echo, 10, 10, 600, 200);
    Echo->ExecuteJavaScript("XojoCustom.KZQEcho.append('" + Echo->ID() + "', 'C ');");
    Button("Count", 10, 220, [this](WebButton&) { Echo->Count(); });
    Button("Toggle", 120, 220, [this](WebButton&) { Echo->SetEnabled(!Echo->Enabled()); });
    Button("Away", 230, 220, [this](WebButton&) {
      if (!away_) away_ = New<AwayPage>(this);
      away_->Show();
    });
  }
  Ref<EchoControl> Echo;

 private:
  void Button(const char* name, int left, int top, std::function<void(WebButton&)> action) {
    auto b = AddControl(New<WebButton>());
    b->SetName(name);
    b->SetCaption(name);
    Place(*b, left, top, 100, 24);
    b->SetActionHandler(std::move(action));
  }
  Ref<AwayPage> away_;
};

}  // namespace

KZQ_DEMO_PAGE("WrapperPage", WrapperPage);

}  // namespace kzq::demo
