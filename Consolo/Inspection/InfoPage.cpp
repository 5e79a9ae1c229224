/*
 * Fills a two-column list in two ways: Update clears it and builds the rows when the page opens,
 * and AutoUpdate overwrites single value cells on each timer tick. Keys fixes the row order, and
 * Update depends on it by position. The last ten values come as one block from
 * ProcessAndComputerFigures and must stay in the order of the last ten keys. A new or moved row
 * therefore needs matching changes in all of these places.
 */
#include "Consolo/Inspection/InfoPage.h"

#include <cmath>

#include "Consolo/Core/App.h"
#include "Web/ListLook.h"
#include "Consolo/Core/Session.h"

namespace kzq::consolo {

KZQ_DEFINE_TYPE(InfoPage, "InfoPage")

namespace {
// The rows that AutoUpdate finds by their keys.
constexpr const char* kMemoryUsedKey = "Runtime.MemoryUsed";
constexpr const char* kObjectCountKey = "Runtime.ObjectCount";
constexpr const char* kResidentSizeKey = "Application Resident Size";
// What a row shows when the system cannot give its figure.
constexpr const char* kNotAvailable = "n/a";
// The rows from kResidentSizeKey on.
constexpr size_t kFigureRows = 10;
}  // namespace

// Built once, on the first call, and returned by reference. Positions matter: Update takes entries
// 0 to 10 by number and then ten more from 11 on, which makes 21.
const std::vector<const char*>& InfoPage::Keys() {
  static const std::vector<const char*> keys = {
      "Time on Server",
      "Web App running since",
      "Number of sessions",
      "Computer Name",
      "OS Name",
      "OS Version",
      "Mac Serial number",
      "CPU Brand String",
      "Processor Count",
      kMemoryUsedKey,
      kObjectCountKey,
      kResidentSizeKey,
      "Application Virtual Size",
      "Application Integral Max Resident Size",
      "Application Page Ins",
      "Computer Free Memory",
      "Computer Inactive Memory",
      "Computer Active Memory",
      "Computer Wired Memory",
      "Computer Total Free Memory",
      "Computer Total Used Memory",
  };
  return keys;
}

InfoPage::InfoPage() {
  Setup({.title = "Infos", .width = 1008, .height = 508, .minWidth = 1008, .minHeight = 508});
  BackButton = Add<WebButton>("BackButton", {20, 14, 100, 22}, Caption("Back"), BackAction());
  List = Add<WebListBox>("List", {20, 48, 968, 440}, Anchor::All, ListLook({"Key", "Value"}, "30%,70%"),
                         [](WebListBox& l) { l.SetMultiline(true); });
  Timer1 = Add<WebTimer>("Timer1", {956, 14, 32, 32}, [](WebTimer& t) {
    t.SetPeriod(2000);
    t.SetMode(WebTimer::ModeMultiple);
  }, On<Event::Action>(this, &InfoPage::Timer1_Action));
}

void InfoPage::Event_Open() {
  AdminOnlyPage::Event_Open();
  Update();
}

void InfoPage::Timer1_Action(WebTimer&) { AutoUpdate(); }

String InfoPage::DateAndTime(const Ref<Date>& date) {
  // A date that is nil, such as a start date not yet set, gives the placeholder instead of
  // raising.
  if (!date) return kNotAvailable;
  return date->LongDate() + " " + date->LongTime();
}

String InfoPage::PlainNumber(double x) {
  // Whole numbers go through int64_t so that they print as digits. The limit of 9.0e18 stays below
  // the largest int64_t, about 9.22e18, beyond which the cast would be undefined. Fractions,
  // infinities and NaN go to Str as they are.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.0e18) return Str(static_cast<int64_t>(x));
  return Str(x);
}

String InfoPage::FormatMemory(double x) {
  // The limit is 1500 and not 1024, so a unit is kept a little past its full size. For 1,500,000
  // the division gives 1464.8, which stays in KB; for 2,000,000 it gives 1953.1, so it is divided
  // again to about 1.9 and shown in MB without decimals. Negative values stay in Bytes.
  if (x < 1500) return Format(x, "-0") + " Bytes";
  x = x / 1024;
  if (x < 1500) return Format(x, "-0") + " KB";
  return Format(x / 1024, "-0") + " MB";
}

std::vector<String> InfoPage::ProcessAndComputerFigures(const DarwinTaskInfoKZQ& task,
                                                        const DarwinResourceUsageKZQ& usage,
                                                        const DarwinVMStatisticsKZQ& vm) {
  // Every branch adds as many values as its counterpart, 2 + 1 + 1 + 6 = 10, so a nil object
  // leaves "n/a" in its own rows and does not shift the others. The callers index the result up to
  // kFigureRows without checking its size.
  std::vector<String> values;
  values.reserve(kFigureRows);
  if (task) {
    values.push_back(FormatMemory(task.ResidentSize()));
    values.push_back(FormatMemory(task.VirtualSize()));
  } else {
    values.insert(values.end(), 2, String(kNotAvailable));
  }
  values.push_back(usage ? FormatMemory(static_cast<double>(usage.IntegralMaxResidentSetSize())) : kNotAvailable);
  values.push_back(task ? PlainNumber(task.PageIns()) : kNotAvailable);
  if (vm) {
    // Held as a double so that the products below are not computed in integers. With pages of 4096
    // bytes, 262,144 free pages give 1,073,741,824 bytes, shown as 1024 MB.
    const double pageSize = vm.Pagesize();
    // The page counts of the two sums are added as whole numbers first.
    const int64_t free = vm.FreePages(), inactive = vm.InactivePages(), active = vm.ActivePages(),
                  wired = vm.WiredPages();
    values.push_back(FormatMemory(pageSize * static_cast<double>(free)));
    values.push_back(FormatMemory(pageSize * static_cast<double>(inactive)));
    values.push_back(FormatMemory(pageSize * static_cast<double>(active)));
    values.push_back(FormatMemory(pageSize * static_cast<double>(wired)));
    values.push_back(FormatMemory(pageSize * static_cast<double>(inactive + free)));
    values.push_back(FormatMemory(pageSize * static_cast<double>(active + wired)));
  } else {
    values.insert(values.end(), 6, String(kNotAvailable));
  }
  return values;
}

namespace {
// The three figure objects, obtained anew in this order.
std::vector<String> CurrentFigures() {
  DarwinResourceUsageKZQ usage = DarwinResourceUsageKZQ::Get();
  DarwinVMStatisticsKZQ vm = DarwinVMStatisticsKZQ::Get();
  DarwinTaskInfoKZQ task = DarwinTaskInfoKZQ::New();
  return InfoPage::ProcessAndComputerFigures(task, usage, vm);
}
}  // namespace

void InfoPage::Update() {
  const std::vector<const char*>& keys = Keys();
  Ref<class App> app = App();
  // Clearing first lets the method run again without doubling the rows.
  List->DeleteAllRows();
  List->AddRow(keys[0], DateAndTime(New<Date>()));
  List->AddRow(keys[1], DateAndTime(app->StartDate));
  List->AddRow(keys[2], Str(app->SessionCount()));
  List->AddRow(keys[3], SystemInformationKZQ::ComputerName());
  List->AddRow(keys[4], SystemInformationKZQ::OSName());
  List->AddRow(keys[5], SystemInformationKZQ::OSVersionString());
  List->AddRow(keys[6], SystemInformationKZQ::MacSerialNumber());
  List->AddRow(keys[7], SystemInformationKZQ::CPUBrandString());
  List->AddRow(keys[8], Str(SystemInformationKZQ::ProcessorCount(0)));
  List->AddRow(keys[9], FormatMemory(static_cast<double>(Runtime::MemoryUsed())));
  List->AddRow(keys[10], Str(Runtime::ObjectCount()));
  std::vector<String> figures = CurrentFigures();
  // Keys 11 to 20 pair with figures 0 to 9.
  for (size_t i = 0; i < kFigureRows; ++i) List->AddRow(keys[11 + i], figures[i]);
}

void InfoPage::AutoUpdate() {
  Ref<class App> app = App();
  // Read once, since nothing below adds or removes rows; only column 1 is written, so the keys
  // that FindIndex looks for stay intact.
  const int32_t rows = List->RowCount();
  // Rows 0 and 2 by their places, the others by their keys; a row that is
  // not there is not written.
  auto set = [&](int32_t row, const String& value) {
    if (row >= 0 && row < rows) List->SetCell(row, 1, value);
  };
  set(0, DateAndTime(New<Date>()));
  set(2, Str(app->SessionCount()));
  set(FindIndex(kMemoryUsedKey), FormatMemory(static_cast<double>(Runtime::MemoryUsed())));
  set(FindIndex(kObjectCountKey), Str(Runtime::ObjectCount()));
  const int32_t r = FindIndex(kResidentSizeKey);
  // Without the first row of the block there is nowhere to put the figures, so they are not
  // fetched.
  if (r < 0) return;
  std::vector<String> figures = CurrentFigures();
  // Counts on the ten rows standing together: with r = 11 it writes rows 11 to 20.
  for (size_t i = 0; i < kFigureRows; ++i) set(r + static_cast<int32_t>(i), figures[i]);
}

int32_t InfoPage::FindIndex(const String& key) const {
  // Searches the cells on display and not Keys(), so an empty list gives -1, which the range check
  // in AutoUpdate then ignores.
  for (int32_t i = 0; i < List->RowCount(); ++i) {
    if (SameText(List->Cell(i, 0), key)) return i;
  }
  return -1;
}

Ref<class InfoPage> Session::InfoPage() { return PageInstance<class InfoPage>(); }

Ref<class InfoPage> InfoPage() { return Session()->InfoPage(); }

}  // namespace kzq::consolo
