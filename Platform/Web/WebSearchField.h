// WebSearchField: a one-line search entry (the browser's search input, with
// its clear button). As every text control it has Text, CueText (shown as
// the placeholder while the field is empty), ReadOnly, FocusRing and KeyPressed; the
// browser reports every change of the text at once, so TextChanged is raised
// for each keystroke, for clearing the field, and for a different text set
// from code.
#pragma once

#include "Web/WebTextField.h"

namespace kzq {

class WebSearchField : public WebTextControl {
  KZQ_OBJECT(WebSearchField, WebTextControl)
  WebSearchField();

  const char* Kind() const override { return "searchfield"; }
};

}  // namespace kzq
