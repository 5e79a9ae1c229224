// The application log as table LogMessages holds it: the newest 100
// entries, newest first, narrowed by the search words. For administrators
// only; Back shows the session's mainpage.
//
// LogPage() is the current session's page. Since the accessor shares its
// name with the class, the class is written "class LogPage" where the
// accessor is in scope.
#pragma once

#include "Consolo/Core/ListViewer.h"

namespace kzq::consolo {

class LogPage : public ListViewerPage {
  KZQ_OBJECT(LogPage, ListViewerPage)
  LogPage();

  // What the reload asks of table LogMessages.
  static const ListViewerQuery& Query();
};

// The current session's log page; without a current session it raises NilObjectException.
Ref<class LogPage> LogPage();

}  // namespace kzq::consolo
