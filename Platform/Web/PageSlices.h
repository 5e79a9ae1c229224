// Work a page does a slice at a time (listing a folder, filling a list from
// a table, reading a large result): each slice after the first runs on a
// later turn of the event loop as the session's work (WebSession::RunLater),
// so that work that grows with the data never holds the loop, and the
// slices get their share of it however busy it is.
//
// A page keeps one PageSlices for each such kind of work. Stop ends the run
// in progress: a slice it posted before never runs, so that an earlier
// listing never adds to a later one. A slice keeps its page until it has run.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "Web/WebPage.h"
#include "Web/WebSession.h"

namespace kzq {

class PageSlices {
 public:
  // Queues slice for a later turn of the loop, to run unless Stop comes
  // first. False, with the run stopped, when the page's session has gone
  // or ended: the work is left.
  bool Post(WebPage& page, std::function<void()> slice) {
    Ref<WebSession> session = page.OwnerSession();
    if (!session || session->HasEnded()) {
      Stop();
      return false;
    }
    Ref<WebPage> keep(&page);
    const uint64_t run = run_;
    // A session that ends meanwhile drops the page, and the slice with it.
    session->RunLater([this, keep, run, slice = std::move(slice)] {
      if (run_ == run) slice();
    });
    return true;
  }
  // Ends the run in progress; the next Post begins another.
  void Stop() { ++run_; }

 private:
  uint64_t run_ = 0;
};

}  // namespace kzq
