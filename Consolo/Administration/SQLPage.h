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
// the refusal is the database's message in the message box.
//
// A result is read and listed in slices of a few milliseconds, one at each
// turn of the event loop, so that other sessions are served while a large
// one is read. The list and lines fill as it is read; "Execute" again stops
// the reading and runs afresh; "Download Result as Text File" pressed while
// the rows are being read offers the file once the last row is read, so
// that result.txt always holds the whole result. The file's text is joined
// as the rows come, so that offering it holds the loop for a copy at most.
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
#include <optional>
#include <string>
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
  // fields joined by a tab.
  std::vector<String> lines;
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

  // Whether the rows of the last statement are still being read.
  bool ReadingRows() const { return static_cast<bool>(reading_); }
  // How long one slice of reading holds the event loop at most.
  static constexpr std::chrono::milliseconds kReadSlice{8};
  // Whether the copy of the database for a download is being made.
  bool MakingDatabaseCopy() const { return static_cast<bool>(databaseCopy_); }

  ~SQLPage() override;

 private:
  // result.txt as lines come: their bytes joined by line ends, the text
  // Join(lines, EndOfLine()) gives while every line has one encoding (the
  // lines of a result do), so that offering it copies the text once.
  class ResultText {
   public:
    void Add(const String& line);
    void Clear();
    // The file's bytes for lines, the lines added since Clear.
    String Bytes(const std::vector<String>& lines) const;

   private:
    void Note(const String& text);
    std::string bytes_;
    size_t count_ = 0;
    std::optional<TextEncoding> encoding_;  // of the first line that has one
    bool oneEncoding_ = true;
  };

  // Reads rows until the result ends or the slice is over; then posts the next slice.
  void ReadSlice();
  void PostSlice();
  // Stops reading the result (its statement is released).
  void StopReading();
  // Offers lines as "result.txt".
  void OfferResult();

  ResultText resultText_;     // lines, joined as they come
  Ref<RecordSet> reading_;    // the result being read; nil when none
  int32_t readingColumns_ = 0;
  PageSlices runs_;           // a slice of an earlier run stops
  bool downloadWaiting_ = false;
  std::shared_ptr<DatabaseCopy> databaseCopy_;  // the copy being made; nil when none
};

// The current session's SQLPage, made on first use.
Ref<class SQLPage> SQLPage();

}  // namespace kzq::consolo
