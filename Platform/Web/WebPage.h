// WebPage: a page of a session. Width and Height are the browser's (at
// least MinWidth and MinHeight) once the session's browser told its size;
// the values set in code are the size the page is laid out for. Show makes
// the page the session's current page; Open is raised once before the first
// show, Shown on every show, Hidden when another page replaces it or when it
// leaves the screen for good (closed while current, or its session ended), Resized
// when the page's size changes while it is shown and right after a showing
// at a size other than the one it was last laid out at (before its first
// showing, the size set in code). Close removes the page from its session,
// also from one of the page's own handlers.
#pragma once

#include "Web/WebSurface.h"

namespace kzq {

class WebPage : public WebSurface {
  KZQ_OBJECT(WebPage, WebSurface)
  WebPage();

  // The page's own settings, in one line; the page is named after its class
  // record (KZQ_DEFINE_TYPE(UsersPage, "UsersPage")):
  //   Setup({.title = "Users", .width = 800, .height = 574, .minWidth = 600, .minHeight = 400});
  struct Settings {
    String title;
    int32_t width = 600;
    int32_t height = 400;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
  };
  void Setup(const Settings& settings);

  String Title() const { return title_; }
  void SetTitle(const String& title);
  int32_t MinWidth() const { return minWidth_; }
  int32_t MinHeight() const { return minHeight_; }
  void SetMinWidth(int32_t v);
  void SetMinHeight(int32_t v);

  // The browser's size while it is known, else the size set in code.
  int32_t Width() const override;
  int32_t Height() const override;
  int32_t DesignWidth() const { return WebControl::Width(); }
  int32_t DesignHeight() const { return WebControl::Height(); }

  void Show();
  void Close();
  bool IsCurrent() const;

  // A modal message box with the text shown as it is.
  void MsgBox(const String& text);
  // The browser goes to the address (http, https, mailto or a relative one);
  // with newWindow it opens the address in a new window. A file's URL with
  // ForceDownload on starts its download and the page stays.
  void ShowURL(const String& url, bool newWindow = false);

  void SetShownHandler(std::function<void(WebPage&)> h) { shown_ = std::move(h); }
  void SetHiddenHandler(std::function<void(WebPage&)> h) { hidden_ = std::move(h); }
  void SetResizedHandler(std::function<void(WebPage&)> h) { resized_ = std::move(h); }

  // The session's own instance of its page class (see WebSession's page getters).
  bool _ImplicitInstance = false;

  const char* Kind() const override { return "page"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  WebPage* AsPage() override { return this; }
  const WebPage* AsPage() const override { return this; }
  // Raises Resized when the page's size is not the one it was last laid out
  // at (before its first showing: the size set in code).
  void CheckLayoutSize();
  // Asks AllowEvents, with the session current: the framework does so before
  // it hands the page (its controls, its dialogs) a message of the browser,
  // an upload's arrival or the download of a file made by one of its handlers.
  bool AdmitsEvents(WebControl& target);

 protected:
  // Asked first by every Show, before the page is opened, sent to the
  // browser or made current: false refuses the showing, and Show does
  // nothing more (the page may show another page instead). The default
  // allows it.
  virtual bool AllowShow();
  // Asked before each message of the browser reaches the page, its controls
  // or its dialogs (the changed values and the event it carries; target is
  // the control of its event, else of its first change), before an upload
  // that arrived for an uploader on it is completed (target: the uploader),
  // and before a file made while one of its events was handled is served
  // (target: the page): false refuses that one message, upload or download,
  // and nothing of it takes effect (the page may show another page instead).
  // The default allows it.
  virtual bool AllowEvents(WebControl& target);
  virtual void Event_Shown();
  virtual void Event_Hidden();
  virtual void Event_Resized();

 private:
  struct Wire;
  String title_;
  int32_t minWidth_ = 0, minHeight_ = 0;
  std::function<void(WebPage&)> shown_, hidden_, resized_;
  // The size (as Width and Height give it) the page was last laid out at.
  bool laidOut_ = false;
  int32_t laidOutWidth_ = 0, laidOutHeight_ = 0;
};

}  // namespace kzq
