/*
 * Passes a page's showing down the tree, so a nested container has raised its Shown before the
 * outer one does.
 */
#include "Web/WebContainer.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebContainer, "WebContainer")

WebContainer::WebContainer() {
  SetWidth(250);
  SetHeight(250);
}

void WebContainer::ShownWithPage() {
  ShowChildrenWithPage();
  Ref<WebContainer> keep(this);
  Raise([this] { Event_Shown(); });
}

void WebContainer::Event_Shown() {
  if (shown_) shown_(*this);
}

}  // namespace kzq
