#include "Web/WebSurface.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebSurface, "WebSurface")

}  // namespace kzq
