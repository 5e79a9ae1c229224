/*
 * Registers the type and gives the field its starting width.
 */
#include "Web/WebSearchField.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebSearchField, "WebSearchField")

WebSearchField::WebSearchField() { SetWidth(150); }

}  // namespace kzq
