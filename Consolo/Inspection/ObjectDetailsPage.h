// The live objects of one class of the process, whichever session made
// them: one row per object (its class, its hash, a one-line description),
// listed in batches of 100, the first at once and each further one two
// seconds after the one before. Selecting a row lists the object's
// properties, a dictionary's entries or an array's elements, each value
// described in one line.
//
// Rows refer to their objects weakly: listing an object does not prolong
// its life. The objects found but not listed yet are held until they are
// listed, until the next listing begins or until the page is left.
//
// The value description rules (ToStr, ArrayType) turn any value into one
// line of printable ASCII text of at most 200 characters and "...".
#pragma once

#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/Array.h"
#include "Library/Dictionary.h"
#include "Library/Introspection.h"
#include "Web/WebButton.h"
#include "Web/WebListBox.h"
#include "Web/WebTimer.h"

namespace kzq::consolo {

class ObjectDetailsPage : public AdminOnlyPage {
  KZQ_OBJECT(ObjectDetailsPage, AdminOnlyPage)
  ObjectDetailsPage();

  // The class whose objects are listed (nil until the objects page sets it).
  Ref<Introspection::TypeInfo> type;
  // The objects of `type` found by the last update that are not listed yet,
  // in the order found.
  Ref<Array<Variant>> ObjectsToList;

  Ref<WebButton> BackButton;
  Ref<WebButton> UpdateButton;
  Ref<WebListBox> List;
  Ref<WebListBox> DetailsList;
  Ref<WebTimer> UpdateTimer;

  // Collects the live objects of exactly the class `type` and lists the
  // first batch.
  void update();
  // Lists the next batch of at most 100 objects, the one found last first.
  void ShowMore();
  // Fills DetailsList for a row tag (a weak reference) or any value.
  void updateDetails(const Variant& v);
  void ShowDIctionary(const Ref<Dictionary>& d);
  void ShowArray(const Variant& v);
  void ShowObject(const Variant& v);

  // The text shown for a value: its description cut to 200 characters
  // (then "..."), every byte below 32 or from 128 up a full stop. Never
  // raises: a description that raises reads as the exception's class and
  // message.
  static String ToStr(const Variant& v);
  // The name of the element type of an array held in v.
  static String ArrayType(const Variant& v);

  void List_SelectionChanged(WebListBox& sender);
  void UpdateButton_Action(WebButton& sender);
  void UpdateTimer_Action(WebTimer& sender);
  void BackButton_Action(WebButton& sender);

 protected:
  void Event_Open() override;
  void Event_Hidden() override;

 private:
  // The description of v, by what v is.
  static String ToStrInternal(const Variant& v);
};

// The current session's object details page; without a current session it raises NilObjectException.
Ref<class ObjectDetailsPage> ObjectDetailsPage();

}  // namespace kzq::consolo
