/*
 * Turns a style's value dictionaries, one per element state, into style-sheet text: CSS reads each
 * through its getter, ValuesOf flattens it to UTF-8 pairs, and web::StyleRules builds the rules
 * under the style's name.
 */
#include "Web/WebStyle.h"

#include "Library/RuntimeExceptions.h"

namespace kzq {

KZQ_DEFINE_TYPE(WebStyle, "WebStyle", KZQ_GETTER("Name", Name), KZQ_PROPERTY(_NormalValues),
                KZQ_PROPERTY(_HoverValues), KZQ_PROPERTY(_PressedValues), KZQ_PROPERTY(_VisitedValues))

Ref<WebStyle> WebStyle::_Create(const String& name) { return New<WebStyle>(name); }

Ref<Dictionary> WebStyle::NormalValues() {
  if (!_NormalValues) _NormalValues = New<Dictionary>();
  return _NormalValues;
}

Ref<Dictionary> WebStyle::HoverValues() {
  if (!_HoverValues) _HoverValues = New<Dictionary>();
  return _HoverValues;
}

Ref<Dictionary> WebStyle::PressedValues() {
  if (!_PressedValues) _PressedValues = New<Dictionary>();
  return _PressedValues;
}

Ref<Dictionary> WebStyle::VisitedValues() {
  if (!_VisitedValues) _VisitedValues = New<Dictionary>();
  return _VisitedValues;
}

namespace {

web::StyleValues ValuesOf(const Ref<Dictionary>& dictionary) {
  web::StyleValues values;
  // The base getters never return null, but an override may; that state then has no values.
  if (!dictionary) return values;
  for (const Variant& key : dictionary->Keys()) {
    try {
      // Both texts are made before the pair is added, so a RuntimeException from either drops the
      // whole entry and the loop goes on.
      values.emplace_back(key.StringValue().ToUTF8(), dictionary->Value(key).StringValue().ToUTF8());
    } catch (const RuntimeException&) {
      // A value without a text form says nothing in CSS.
    }
  }
  return values;
}

}  // namespace

std::string WebStyle::CSS() {
  web::StyleStates states;
  // Calls the virtual getters rather than reading the fields, so a subclass can supply its own
  // values.
  states.normal = ValuesOf(NormalValues());
  states.hover = ValuesOf(HoverValues());
  states.pressed = ValuesOf(PressedValues());
  states.visited = ValuesOf(VisitedValues());
  return web::StyleRules(name_.ToUTF8(), states);
}

}  // namespace kzq
