// WebContainer: a control that holds controls of its own, laid out inside
// it; Shown is raised each time the page it is on is shown.
#pragma once

#include "Web/WebSurface.h"

namespace kzq {

class WebContainer : public WebSurface {
  KZQ_OBJECT(WebContainer, WebSurface)
  WebContainer();

  void SetShownHandler(std::function<void(WebContainer&)> h) { shown_ = std::move(h); }

  const char* Kind() const override { return "container"; }

 protected:
  friend class WebSession;
  virtual void Event_Shown();

 private:
  std::function<void(WebContainer&)> shown_;
};

}  // namespace kzq
