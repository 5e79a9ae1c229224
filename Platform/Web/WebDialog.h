// WebDialog: a dialog over a page. Types: 1 sheet (from the top of the page,
// modal), 2 palette (floating, with a title bar and a close box, not modal),
// 3 modal. Show opens it over its page (the current page when it is on none)
// above every dialog opened before; Hide closes it in the browser, and
// Dismissed is raised once the browser answers (after Hide, or when the user
// used the close box), also when its page is no longer the current one.
// Close hides it if needed and removes it from its page;
// it may be called more than once. A shown dialog is kept alive by its
// session until it is dismissed.
#pragma once

#include <optional>

#include "Web/WebSurface.h"

namespace kzq {

class WebDialog : public WebSurface {
  KZQ_OBJECT(WebDialog, WebSurface)
  static constexpr int32_t TypeSheet = 1;
  static constexpr int32_t TypePalette = 2;
  static constexpr int32_t TypeModal = 3;

  WebDialog();

  // The dialog's own settings, in one line; the dialog is named after its
  // class record (KZQ_DEFINE_TYPE(AddUserDialog, "AddUserDialog")):
  //   Setup({.title = "Add User", .type = TypeModal, .width = 300, .height = 226, .resizable = true});
  struct Settings {
    String title;
    int32_t type = TypeModal;
    int32_t width = 300;
    int32_t height = 200;
    bool resizable = false;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
  };
  void Setup(const Settings& settings);

  String Title() const { return title_; }
  void SetTitle(const String& title);
  // The dialog's type (Type() is the object's class record, so the getter has its own name).
  int32_t DialogType() const { return type_; }
  void SetType(int32_t type);
  bool Resizable() const { return resizable_; }
  void SetResizable(bool on) { resizable_ = on; }
  int32_t MinWidth() const { return minWidth_; }
  int32_t MinHeight() const { return minHeight_; }
  void SetMinWidth(int32_t v) { minWidth_ = v; }
  void SetMinHeight(int32_t v) { minHeight_ = v; }

  // Where the dialog's middle lies on its page; setting one places the
  // dialog by it (until Left or Top is set). Unset, the dialog is centred.
  int32_t VerticalCenter() const;
  int32_t HorizontalCenter() const;
  void SetVerticalCenter(int32_t v);
  void SetHorizontalCenter(int32_t v);
  void SetLeft(int32_t v) override;
  void SetTop(int32_t v) override;

  void Show();
  void Hide();
  void Close();
  // Open on the screen, or on its way there.
  bool IsShown() const { return state_ == State::Shown; }
  // A modal message box in its session's browser, the text shown as it is.
  void MsgBox(const String& text);

  void SetDismissedHandler(std::function<void(WebDialog&)> h) { dismissed_ = std::move(h); }
  void SetShownHandler(std::function<void(WebDialog&)> h) { shown_ = std::move(h); }

  const char* Kind() const override { return "dialog"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;
  // It and its controls take events while it is shown; the browser's answer
  // to Hide (Dismissed) whatever page is current.
  bool AcceptsEvents() const override;
  bool PassesEvents() const override { return AcceptsEvents(); }
  bool AcceptsEventOffScreen(const std::string& name) const override;
  // The browser that was to answer Hide is gone (a new one connected): the
  // dialog is dismissed now.
  void HideUnanswered();

 protected:
  virtual void Event_Dismissed();
  virtual void Event_Shown();
  // A shown dialog opens in the browser that is sent it.
  void Rendered() override;
  // Taken from its page, or its page closed: hidden, without Dismissed.
  void Detached() override;
  // A page's Shown does not reach the controls of its dialogs.
  void ShownWithPage() override {}

 private:
  struct Wire;
  enum class State { Hidden, Shown, Hiding };
  void Dismiss();  // the browser no longer shows it
  bool InConnectedBrowser() const;
  String title_;
  int32_t type_ = TypeModal;
  bool resizable_ = false;
  bool closing_ = false;
  int32_t minWidth_ = 0, minHeight_ = 0;
  std::optional<int32_t> vcenter_, hcenter_;
  bool placed_ = false;  // Left or Top were set
  State state_ = State::Hidden;
  std::function<void(WebDialog&)> dismissed_, shown_;
};

}  // namespace kzq
