/*
 * Asks one yes-or-no question and keeps the answer in two flags, which the holder clears through
 * Init before each showing and reads after the dialog is dismissed.
 */
#include "Consolo/Hub/ConfirmDialog.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(ConfirmDialog, "ConfirmDialog", KZQ_PROPERTY(ok), KZQ_PROPERTY(cancel), KZQ_PROPERTY(Message),
                KZQ_PROPERTY(CancelButton), KZQ_PROPERTY(YesButton))

ConfirmDialog::ConfirmDialog() {
  Setup({.title = "Confirm", .type = TypeModal, .width = 300, .height = 159,
         .resizable = true, .minWidth = 0, .minHeight = 0});
  Message = Add<WebLabel>("Message", {20, 14, 260, 91}, Layer{1}, Text("Do you really...."),
                          [](WebLabel& label) { label.SetMultiline(true); });
  CancelButton = Add<WebButton>("CancelButton", {68, 117, 100, 22}, Layer{2}, Caption("Cancel"), AsCancel,
                                On<Event::Action>(this, &ConfirmDialog::CancelButton_Action));
  YesButton = Add<WebButton>("YesButton", {180, 117, 100, 22}, Layer{3}, Caption("Yes"),
                             On<Event::Action>(this, &ConfirmDialog::YesButton_Action));
}

// The same dialog object is shown again and again, so without this call an earlier "Yes" would
// still be set when the next question is closed unanswered.
void ConfirmDialog::Init(const String& question) {
  Message->SetText(question);
  cancel = false;
  ok = false;
}

void ConfirmDialog::YesButton_Action(WebButton&) {
  // Set before Hide, so that the answer is in place when the holder hears of the dismissal.
  ok = true;
  Hide();
}

void ConfirmDialog::CancelButton_Action(WebButton&) {
  cancel = true;
  Hide();
}

}  // namespace kzq::consolo
