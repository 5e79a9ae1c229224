// A small modal dialog asking one question with "Cancel" and "Yes". The
// page that holds it puts its question in with Init, shows it, and reads the
// answer from the flags when the dialog's Dismissed reaches the page: ok
// after "Yes", cancel after "Cancel", neither when the dialog was closed
// otherwise. Init clears both; nothing else does.
#pragma once

#include "Web/WebButton.h"
#include "Web/WebDialog.h"
#include "Web/WebLabel.h"

namespace kzq::consolo {

class ConfirmDialog : public WebDialog {
  KZQ_OBJECT(ConfirmDialog, WebDialog)
  ConfirmDialog();

  // Prepares one question: the label's text, then both flags cleared.
  void Init(const String& question);

  bool ok = false;
  bool cancel = false;

  Ref<WebLabel> Message;
  Ref<WebButton> CancelButton;
  Ref<WebButton> YesButton;

  void YesButton_Action(WebButton& sender);
  void CancelButton_Action(WebButton& sender);
};

}  // namespace kzq::consolo
