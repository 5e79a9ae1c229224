// WebStyle: a named set of style values per state of the styled element
// (normal, hover, pressed, visited), kept in four dictionaries in the
// framework's notation and turned into a class rule of the page's style
// sheet (see StyleSheet.h). Styles compare by name: two instances with one
// name are one class in the browser.
#pragma once

#include "Library/Dictionary.h"
#include "Library/Introspection.h"
#include "Library/Text.h"
#include "Web/StyleSheet.h"

namespace kzq {

class WebStyle : public Object {
  KZQ_OBJECT(WebStyle, Object)
  WebStyle() = default;
  explicit WebStyle(const String& name) : name_(name) {}
  // A plain style of that name with empty value dictionaries.
  static Ref<WebStyle> _Create(const String& name);

  String Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }

  // Each makes its dictionary on the first call and returns the same one after.
  virtual Ref<Dictionary> NormalValues();
  virtual Ref<Dictionary> HoverValues();
  virtual Ref<Dictionary> PressedValues();
  virtual Ref<Dictionary> VisitedValues();

  // The framework keeps no record of property changes of a style: styles
  // reach browsers as style-sheet rules. Kept for styles that clear it.
  void ResetChangedProperties() {}

  // The class name of the style in the page, and its rules.
  std::string ClassName() const { return web::StyleClassName(name_.ToUTF8()); }
  std::string CSS();

 protected:
  Ref<Dictionary> _NormalValues;
  Ref<Dictionary> _HoverValues;
  Ref<Dictionary> _PressedValues;
  Ref<Dictionary> _VisitedValues;

 private:
  String name_;
};

}  // namespace kzq
