// TEMPORARY (never committed): stand-ins until the message dialogs land.
#pragma once
#include "Web/WebDialog.h"
namespace kzq::consolo {
class MessageToDialog : public WebDialog {
  KZQ_OBJECT(MessageToDialog, WebDialog)
  MessageToDialog() { Setup({.name = "MessageToDialog", .title = "New Message", .type = TypePalette, .width = 220, .height = 198, .resizable = true}); }
  String FromLogin, ToLogin;
};
KZQ_DEFINE_TYPE_INLINE(MessageToDialog, "MessageToDialog")
}
