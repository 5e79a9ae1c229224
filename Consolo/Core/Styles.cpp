/*
 * Generates the code of three web styles from one macro and keeps one long-lived instance of two
 * of them. Constructing a style sets its name and then clears the change marks. Its value
 * dictionaries are made later, each on the first call that asks for it. NormalValues puts in its
 * entry when it makes the dictionary, while the other three states go through Made and start out
 * empty.
 */
#include "Consolo/Core/Styles.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(RightAlignedTextStyle, "RightAlignedTextStyle")
KZQ_DEFINE_TYPE(BoldStyle, "BoldStyle")
KZQ_DEFINE_TYPE(MessageFromUserDialogStyle, "MessageFromUserDialogStyle")

namespace {

// The member is passed by reference, so the new dictionary is stored in the style itself and later
// calls return that same object.
Ref<Dictionary> Made(Ref<Dictionary>& dictionary) {
  if (!dictionary) dictionary = New<Dictionary>();
  return dictionary;
}

}  // namespace

// The three styles differ only in their name and their one normal value.
#define CONSOLO_STYLE(Class, key, value)                                             \
  Class::Class() {                                                                   \
    SetName(#Class);                                                                 \
    /* Naming the style is no change a browser needs to hear of. */                  \
    ResetChangedProperties();                                                        \
  }                                                                                  \
  Ref<Dictionary> Class::NormalValues() {                                            \
    if (!_NormalValues) {                                                            \
      _NormalValues = New<Dictionary>();                                             \
      _NormalValues->SetValue(key, value);                                           \
    }                                                                                \
    return _NormalValues;                                                            \
  }                                                                                  \
  Ref<Dictionary> Class::HoverValues() { return Made(_HoverValues); }                \
  Ref<Dictionary> Class::PressedValues() { return Made(_PressedValues); }            \
  Ref<Dictionary> Class::VisitedValues() { return Made(_VisitedValues); }

CONSOLO_STYLE(RightAlignedTextStyle, "text-align", "right")
// Bold, italic, underline, line-through, overline: only bold is on.
CONSOLO_STYLE(BoldStyle, "text-decoration", "True false false false false")
// A solid background, red 255, green 255, blue 102, fully opaque.
CONSOLO_STYLE(MessageFromUserDialogStyle, "misc-background", "solid FFFF66FF")

#undef CONSOLO_STYLE

Ref<class RightAlignedTextStyle> RightAlignedTextStyle() {
  // The pointer is never deleted, so the style outlives other statics at program exit. The word
  // "class" is needed because the function's name hides the class's name.
  static Ref<class RightAlignedTextStyle>* style = new Ref<class RightAlignedTextStyle>(New<class RightAlignedTextStyle>());
  return *style;
}

Ref<class BoldStyle> BoldStyle() {
  static Ref<class BoldStyle>* style = new Ref<class BoldStyle>(New<class BoldStyle>());
  return *style;
}

}  // namespace kzq::consolo
