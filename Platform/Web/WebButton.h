// WebButton: Action when pressed. With AutoDisable the button disables
// itself as it is pressed, in the browser at once and on the server.
#pragma once

#include "Web/WebControl.h"

namespace kzq {

class WebButton : public WebControl {
  KZQ_OBJECT(WebButton, WebControl)
  WebButton();

  String Caption() const { return caption_; }
  void SetCaption(const String& caption);
  bool AutoDisable() const { return autoDisable_; }
  void SetAutoDisable(bool on);
  // A dialog's Cancel: Escape presses it while its dialog is the one in front.
  bool Cancel() const { return cancel_; }
  void SetCancel(bool on);

  void SetActionHandler(std::function<void(WebButton&)> h) { action_ = std::move(h); }
  // Presses the button from code (as the browser does).
  void Press();

  const char* Kind() const override { return "button"; }
  void Describe(web::Json& props) const override;
  bool HandleEvent(const std::string& name, const web::EventArguments& args) override;

 protected:
  virtual void Event_Action();

 private:
  struct Wire;
  String caption_;
  bool autoDisable_ = false;
  bool cancel_ = false;
  std::function<void(WebButton&)> action_;
};

// The table setting of a button that stays enabled while it is pressed (AutoDisable off).
inline void NoAutoDisable(WebButton& button) { button.SetAutoDisable(false); }
// The table setting of a dialog's Cancel button (Escape presses it).
inline void AsCancel(WebButton& button) { button.SetCancel(true); }

}  // namespace kzq
