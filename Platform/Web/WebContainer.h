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
  virtual void Event_Shown();
  // Its controls hear of the showing first, then it raises Shown.
  void ShownWithPage() override;

 private:
  std::function<void(WebContainer&)> shown_;
};

}  // namespace kzq
