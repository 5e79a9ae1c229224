// The SQL console: an administrator types one statement, runs it on the
// application's database with "Execute", reads the result in the list, and
// downloads it as the tab-separated "result.txt" or downloads the database
// file itself. The popup lists the database's tables and writes a query for
// the one chosen. A statement whose text holds "DROP" in any letter case is
// refused.
//
// What is run may read and change the application's database but reach no
// other file: while it runs, the connection's authorizer refuses ATTACH,
// DETACH, VACUUM INTO, extension loading and the pragmas that write the
// schema or move or change the journal files (ConsoleAuthorizerPolicy), and
// the refusal is the database's message in the message box. A new password
// hash the administrator writes for their own account leaves their login
// going on (Session::ChangedAccount), as Edit User's does; the account's
// other logins end at their next event.
//
// A result is read and listed in slices of a few milliseconds, one at each
// turn of the event loop, so that other sessions are served while a large
// one is read. The list and lines fill as it is read; "Execute" again stops
// the reading and runs afresh; "Download Result as Text File" pressed while
// the rows are being read offers the file once the last row is read, so
// that result.txt always holds the whole result.
//
// A result that runs out of memory as it is read is given back whole (its
// rows, its lines, its download) and the message box says so: "The result
// ran out of memory after row N: ..."; "Download Result as Text File" says
// the same until the next statement runs, at once, also when it was pressed
// while the rows were being read. The memory a result held goes back to the
// system once the loop is at rest (EventLoop::TrimWhenAtRest).
//
// A result keeps at most kMaxResultRows rows and kMaxResultTextBytes bytes
// of text (result.txt's size): a statement that returns more is read no
// further, and the list and result.txt end with a line that says where
// and why it was cut, which a message box shows too. A single value larger
// than that bound is refused by the database as the statement runs ("string
// or blob too big"). The lines are not held in memory: they go, a block at
// a time, into a temporary file with no name in the system's temporary
// folder, and result.txt is served from that file, read as it goes out, for
// each request. The result (its rows, its file and its download) is given
// back when the next statement runs, when the page is left and with the
// session.
//
// "Download Database" offers a copy of the database made beside the event
// loop (DatabaseCopy: consistent while the application writes meanwhile) in
// a temporary file, served from disk and removed once its download starts,
// when the next database download replaces it, or with the session. The
// download comes when the copy is made; a press meanwhile makes no second
// copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Consolo/Core/AdminOnlyPage.h"
#include "Library/Database.h"
#include "Library/DatabaseCopy.h"
#include "Web/PageSlices.h"
#include "Web/WebButton.h"
#include "Web/WebFile.h"
#include "Web/WebListBox.h"
#include "Web/WebPopupMenu.h"
#include "Web/WebTextField.h"

namespace kzq::consolo {

class SQLPage : public AdminOnlyPage {
  KZQ_OBJECT(SQLPage, AdminOnlyPage)
  SQLPage();

  Ref<WebListBox> List;
  Ref<WebTextField> SQLInput;
  Ref<WebButton> RunButton;
  Ref<WebButton> BackButton;
  Ref<WebButton> DownloadDBButton;
  Ref<WebButton> DownloadListButton;
  Ref<WebPopupMenu> TablesPopupMenu;
  // The last database download.
  Ref<WebFile> file;
  // The last result, a line each: the column names, then one line per row,
  // fields joined by a tab; kept in a file, not in memory.
  class ResultLines {
   public:
    ResultLines() = default;
    ~ResultLines();
    ResultLines(const ResultLines&) = delete;
    ResultLines& operator=(const ResultLines&) = delete;
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The bytes of result.txt: the lines' UTF-8 bytes joined by line ends.
    int64_t Bytes() const { return written_ + static_cast<int64_t>(buffer_.size()); }
    // Appends a line of UTF-8 text.
    void Add(std::string_view line);
    // Drops every line; the file goes with them.
    void Clear();
    // The lines read back from result.txt, split at its line ends (a line
    // break inside a value splits it too): for tests and short results.
    std::vector<String> Texts() const;
    // Why a write of the file failed (the lines from then on are lost);
    // empty while none did.
    const String& Failure() const { return failure_; }
    // Writes out what is buffered: the descriptor of the file that holds
    // the Bytes() bytes of result.txt, -1 when none does (no bytes, or a
    // write failed).
    int Flushed();

   private:
    // Lines are written a block at a time.
    static constexpr size_t kBlock = 1024 * 1024;
    void Write(std::string_view bytes);
    // To the file, made on first use; false when it failed (Failure says why).
    bool WriteOut(std::string_view data);
    int fd_ = -1;
    std::string buffer_;
    int64_t written_ = 0;
    size_t count_ = 0;
    String failure_;
  };
  ResultLines lines;
  // The last result download.
  Ref<WebFile> listfile;

  void RunButton_Action(WebButton& sender);
  void DownloadDBButton_Action(WebButton& sender);
  void DownloadListButton_Action(WebButton& sender);
  void TablesPopupMenu_SelectionChanged(WebPopupMenu& sender);
  void TablesPopupMenu_Open(WebPopupMenu& sender);
  // Runs the text of SQLInput and shows its result.
  void run();

  // The width of each of n result columns: 100 / n percent, cut to a whole number.
  static String ColumnWidthText(int32_t columns);

  // The most rows and the most bytes of text (result.txt's size, line ends
  // included) a result keeps; SetResultLimits sets others for this page.
  static constexpr int64_t kMaxResultRows = 1000000;
  static constexpr int64_t kMaxResultTextBytes = int64_t{128} * 1024 * 1024;
  void SetResultLimits(int64_t rows, int64_t textBytes) {
    maxRows_ = rows;
    maxTextBytes_ = textBytes;
  }
  // The line that ends a result cut after `rows` rows.
  String CutLine(int64_t rows) const;
  // What the message box says, and the download then, of a result that ran
  // out of memory after `rows` rows.
  static String OutOfMemoryLine(int64_t rows);

  // Whether the rows of the last statement are still being read.
  bool ReadingRows() const { return static_cast<bool>(reading_); }
  // How long one slice of reading holds the event loop at most.
  static constexpr std::chrono::milliseconds kReadSlice{8};
  // Whether the copy of the database for a download is being made.
  bool MakingDatabaseCopy() const { return static_cast<bool>(databaseCopy_); }

  ~SQLPage() override;

 protected:
  void Event_Hidden() override;

 private:
  // Reads rows until the result ends or the slice is over; then posts the
  // next slice. Where memory runs out, the result is given back (RanOutOfMemory).
  void ReadSlice();
  void ReadRows();
  void RanOutOfMemory();
  void PostSlice();
  // Stops reading the result (its statement is released).
  void StopReading();
  // Offers lines as "result.txt".
  void OfferResult();
  // Gives back the last result: its rows, its lines and its download.
  void ReleaseResult();
  // Ends the result being read with CutLine.
  void Cut();

  Ref<RecordSet> reading_;    // the result being read; nil when none
  Ref<Database> readingDb_;   // the connection it is read from
  int32_t readingColumns_ = 0;
  int64_t readRows_ = 0;      // the rows of the result kept so far
  int64_t maxRows_ = kMaxResultRows;
  int64_t maxTextBytes_ = kMaxResultTextBytes;
  PageSlices runs_;           // a slice of an earlier run stops
  bool downloadWaiting_ = false;
  int64_t droppedAfter_ = -1;  // the rows read of a result that ran out of memory; -1: none
  std::shared_ptr<DatabaseCopy> databaseCopy_;  // the copy being made; nil when none
};

// The current session's SQLPage, made on first use.
Ref<class SQLPage> SQLPage();

}  // namespace kzq::consolo
