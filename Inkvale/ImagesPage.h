// The stored signatures page: every row of table Pictures (its ID and its
// time stamp) in a list, and the picture of the selected row beside it. The
// list is read anew each time the page is shown. "Back" returns to the
// session's MainPage. The page only reads the store.
//
// The list is filled a slice of rows at a time, one slice at each turn of
// the event loop, so that other sessions are served while a large store is
// listed: each slice reads the rows after the last one listed, by ID (the
// table's row id, a seek), up to the last row the table held when the page was
// shown, so that the rows and their order are those of one statement run at
// that moment. Showing the page again starts a new listing and stops the
// one before it; hiding the page or the end of the session stops it.
#pragma once

#include <chrono>
#include <cstdint>

#include "Web/PageSlices.h"
#include "Web/WebButton.h"
#include "Web/WebImageView.h"
#include "Web/WebListBox.h"
#include "Web/WebPage.h"

namespace kzq::inkvale {

class ImagesPage : public WebPage {
  KZQ_OBJECT(ImagesPage, WebPage)
  ImagesPage();

  Ref<WebButton> Button1;
  Ref<WebListBox> List;
  Ref<WebImageView> ImageView1;

  void Button1_Action(WebButton& sender);
  void List_SelectionChanged(WebListBox& sender);

  // Whether rows are still being added to the list.
  bool Listing() const { return listing_; }
  // How long one slice of a listing holds the event loop at most, and the
  // most rows it lists. A slice lists its first kListSliceLeast rows
  // whatever the time, so that a small store is listed whole as the page is
  // shown, however busy the machine.
  static constexpr std::chrono::milliseconds kListSlice{8};
  static constexpr int32_t kListSliceRows = 500;
  static constexpr int32_t kListSliceLeast = 100;

 protected:
  void Event_Shown() override;
  void Event_Hidden() override;

 private:
  // Lists the rows after listedUpTo_ until the listing ends or the slice is
  // over; then posts the next slice.
  void ListSlice();
  void PostSlice();
  void StopListing();
  // Shows the store's error and ends the listing.
  void ReadFailed();

  bool listing_ = false;
  int64_t listedUpTo_ = 0;  // row id of the last row listed
  int64_t lastRow_ = 0;     // the highest row id when the page was shown
  PageSlices listings_;     // a slice of an earlier listing stops
};

// The current session's ImagesPage; without a current session it raises
// NilObjectException.
Ref<class ImagesPage> ImagesPage();

}  // namespace kzq::inkvale
