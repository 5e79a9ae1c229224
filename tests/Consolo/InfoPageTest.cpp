// The information page: its 21 rows in order, the values that change on
// each tick of its timer and those that stay, memory figures in Bytes, KB
// and MB, plain decimal numbers, rows of figures the system cannot give,
// and finding a row by its key.
#include <regex>

#include "Consolo/Inspection/InfoPage.h"
#include "PageTestSupport.h"

namespace kzq::consolo::test {
namespace {

using Info = class InfoPage;

// The fixture adds one helper that reads a list column back as text, so a test can compare all
// rows at once. One test drives the page through a simulated browser: it opens it, checks every
// key and most values, fires the timer and checks again. The other two need no page and call the
// static functions of the page class directly with chosen inputs.
class InfoPageTest : public PagesTest {
 protected:
  // The strings are copies, so a column read before a tick still holds the old values afterwards.
  static std::vector<std::string> Column(const Info& page, int32_t column) {
    std::vector<std::string> cells;
    for (int32_t r = 0; r < page.List->RowCount(); ++r) cells.push_back(page.List->Cell(r, column).ToUTF8());
    return cells;
  }
};

TEST_F(InfoPageTest, TheTwentyOneRowsInTheirOrder) {
  TestBrowser& browser = LoggedIn("admin");
  Ref<Info> page = Open(browser, &SessionClass::InfoPage);
  EXPECT_EQ(browser.Title(), "Infos");
  EXPECT_EQ(page->DesignWidth(), 1008);
  EXPECT_EQ(page->DesignHeight(), 508);
  const std::vector<std::string> keys = {"Time on Server",
                                         "Web App running since",
                                         "Number of sessions",
                                         "Computer Name",
                                         "OS Name",
                                         "OS Version",
                                         "Mac Serial number",
                                         "CPU Brand String",
                                         "Processor Count",
                                         "Runtime.MemoryUsed",
                                         "Runtime.ObjectCount",
                                         "Application Resident Size",
                                         "Application Virtual Size",
                                         "Application Integral Max Resident Size",
                                         "Application Page Ins",
                                         "Computer Free Memory",
                                         "Computer Inactive Memory",
                                         "Computer Active Memory",
                                         "Computer Wired Memory",
                                         "Computer Total Free Memory",
                                         "Computer Total Used Memory"};
  EXPECT_EQ(Column(*page, 0), keys);
  const std::vector<std::string> values = Column(*page, 1);
  // Fatal on purpose: the checks below index up to row 20.
  ASSERT_EQ(values.size(), 21u);
  EXPECT_EQ(values[1], (app->StartDate->LongDate() + " " + app->StartDate->LongTime()).ToUTF8());
  EXPECT_EQ(values[2], "1");
  EXPECT_EQ(values[4], SystemInformationKZQ::OSName().ToUTF8());
  // At least one and without a leading zero, so "0" fails here and for the object count in row 10.
  EXPECT_TRUE(std::regex_match(values[8], std::regex("[1-9][0-9]*"))) << values[8];
  EXPECT_TRUE(std::regex_match(values[10], std::regex("[1-9][0-9]*"))) << values[10];
  // The whole cell has to match: "12 MB" does, "1.5 KB" and "n/a" do not.
  const std::regex memory("-?[0-9]+ (Bytes|KB|MB)");
  // The rows that hold amounts of memory; 10 and 14 between them are plain counts.
  for (int i : {9, 11, 12, 13, 15, 16, 17, 18, 19, 20}) {
    EXPECT_TRUE(std::regex_match(values[i], memory)) << keys[i] << ": " << values[i];
  }
  // Unlike rows 8 and 10, zero is accepted here.
  EXPECT_TRUE(std::regex_match(values[14], std::regex("[0-9]+"))) << "page-ins as digits: " << values[14];
  const TestBrowser::Element* timer = browser.Find("Timer1");
  ASSERT_TRUE(timer);
  EXPECT_EQ(timer->props["period"], 2000);
  EXPECT_EQ(timer->props["mode"], WebTimer::ModeMultiple);

  // A tick: the session count follows, the start and the keys stay.
  Browse();
  // The test fires the tick itself instead of waiting for the period to pass; the count read next
  // includes the session just opened.
  ASSERT_TRUE(browser.FireTimer("Timer1"));
  EXPECT_EQ(page->List->Cell(2, 1).ToUTF8(), "2");
  EXPECT_EQ(page->List->Cell(1, 1).ToUTF8(), values[1]);
  EXPECT_EQ(Column(*page, 0), keys);
  EXPECT_EQ(page->List->RowCount(), 21);

  // Rows are found by their keys, the first row included; a key no row has is not found.
  EXPECT_EQ(page->FindIndex("Time on Server"), 0);
  EXPECT_EQ(page->FindIndex("Application Resident Size"), 11);
  // Not found has to be -1, because 0 is the index of the first row.
  EXPECT_EQ(page->FindIndex("Nothing"), -1);

  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "HomePage");
  // An ordinary user is not shown the page.
  TestBrowser& user = LoggedIn("ann", false);
  Open(user, &SessionClass::InfoPage);
  EXPECT_EQ(user.CurrentPageName(), "HomePage");
}

// Figures 0, 1 and 3 depend on the task info, 2 on the resource usage and 4 to 9 on the memory
// statistics. Each call leaves out some of these sources.
TEST_F(InfoPageTest, FiguresTheSystemCannotGiveRead_n_a) {
  // Nil statistics and resource usage objects, a task of its own.
  std::vector<String> figures =
      Info::ProcessAndComputerFigures(DarwinTaskInfoKZQ::New(), DarwinResourceUsageKZQ(), DarwinVMStatisticsKZQ());
  ASSERT_EQ(figures.size(), 10u);
  EXPECT_NE(figures[0].ToUTF8(), "n/a");
  EXPECT_EQ(figures[2].ToUTF8(), "n/a");
  for (size_t i = 4; i < 10; ++i) EXPECT_EQ(figures[i].ToUTF8(), "n/a") << i;
  // The reverse case: resource usage without a task, so the figures taken from the task are the
  // ones missing.
  figures = Info::ProcessAndComputerFigures(DarwinTaskInfoKZQ(), DarwinResourceUsageKZQ::Get(), DarwinVMStatisticsKZQ());
  EXPECT_EQ(figures[0].ToUTF8(), "n/a");
  EXPECT_EQ(figures[1].ToUTF8(), "n/a");
  EXPECT_EQ(figures[3].ToUTF8(), "n/a");
}

TEST_F(InfoPageTest, MemoryInBytesKBAndMBAndPlainNumbers) {
  struct Case {
    double bytes;
    const char* text;
  };
  // The unit changes at 1500, not at 1024, and is chosen before rounding. 1535999 / 1024 is
  // 1499.999, still below 1500, so it stays in KB and rounds up to "1500 KB"; one byte more gives
  // exactly 1500 KB, which becomes 1.46 MB and reads "1 MB". 2000000 is 1.91 MB and reads "2 MB".
  // MB is the largest unit, and a negative amount stays in Bytes.
  for (const Case& c : {Case{0, "0 Bytes"}, Case{1499, "1499 Bytes"}, Case{1500, "1 KB"}, Case{1535999, "1500 KB"},
                        Case{1536000, "1 MB"}, Case{2000000, "2 MB"}, Case{8589934592.0, "8192 MB"},
                        Case{10737418240.0, "10240 MB"}, Case{-5, "-5 Bytes"}}) {
    EXPECT_EQ(Info::FormatMemory(c.bytes).ToUTF8(), c.text) << c.bytes;
  }
  EXPECT_EQ(Info::PlainNumber(123456789.0).ToUTF8(), "123456789");
  EXPECT_EQ(Info::PlainNumber(0).ToUTF8(), "0");
  // Large values must not switch to an exponent or gain separators; a double holds 1e15 exactly.
  EXPECT_EQ(Info::PlainNumber(1e15).ToUTF8(), "1000000000000000");
}

}  // namespace
}  // namespace kzq::consolo::test
