// The shared web styles of Consolo: RightAlignedTextStyle (text-align:
// right), BoldStyle (bold, upright, no line) and MessageFromUserDialogStyle
// (the opaque light yellow background of the message dialogs). Each fills
// only its normal values; hover, pressed and visited stay empty, so the
// element looks the same in every state.
//
// RightAlignedTextStyle() and BoldStyle() are the application-wide instances
// the pages give their list columns and cells. Since the accessors share
// their names with the classes, the classes are written "class BoldStyle"
// where an accessor is in scope.
#pragma once

#include "Web/WebStyle.h"

namespace kzq::consolo {

class RightAlignedTextStyle : public WebStyle {
  KZQ_OBJECT(RightAlignedTextStyle, WebStyle)
  RightAlignedTextStyle();
  Ref<Dictionary> NormalValues() override;
  Ref<Dictionary> HoverValues() override;
  Ref<Dictionary> PressedValues() override;
  Ref<Dictionary> VisitedValues() override;
};

class BoldStyle : public WebStyle {
  KZQ_OBJECT(BoldStyle, WebStyle)
  BoldStyle();
  Ref<Dictionary> NormalValues() override;
  Ref<Dictionary> HoverValues() override;
  Ref<Dictionary> PressedValues() override;
  Ref<Dictionary> VisitedValues() override;
};

class MessageFromUserDialogStyle : public WebStyle {
  KZQ_OBJECT(MessageFromUserDialogStyle, WebStyle)
  MessageFromUserDialogStyle();
  Ref<Dictionary> NormalValues() override;
  Ref<Dictionary> HoverValues() override;
  Ref<Dictionary> PressedValues() override;
  Ref<Dictionary> VisitedValues() override;
};

// The application-wide instances, made on the first call.
Ref<class RightAlignedTextStyle> RightAlignedTextStyle();
Ref<class BoldStyle> BoldStyle();

}  // namespace kzq::consolo
