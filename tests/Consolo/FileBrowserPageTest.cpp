// The file browser and the upload dialog over real folders: the listing
// (order, sizes, dates, permissions, bold folders), navigation and typed
// paths, the confinement test (".." at the application folder, typed paths
// outside, links leading outside, a sibling whose name begins with the
// folder's name), downloads served from disk, permissions input, renaming
// and uploads: small ones from memory, large ones copied from the file they
// arrived in beside the event loop, and a 60 MiB one posted over loopback
// beside another session whose clicks are timed; a small upload's flush
// of the disk, slowed, holds no turn of the loop, also as the application
// quits. A folder of thousands of
// entries is listed across turns of the loop into the rows a listing in one
// go gives, its rows keeping names rather than items; another folder stops
// it, leaving the page does not.
#include "AdministrationTestSupport.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <thread>

#include "Consolo/Core/Styles.h"
#include "FullDisk.h"
#include "Host/CLocale.h"
#include "Library/EventLoop.h"
#include "Library/RuntimeObjects.h"
#include "Library/MemoryBlock.h"
#include "LoopbackClients.h"
#include "NoFreeDescriptors.h"

namespace {
// The system's flush calls for this process: while gFlushDelayMs is above
// zero each takes that much longer, as on a disk busy with others' writes,
// and is counted by the thread it comes from; while gFlushFails holds, it
// fails with EIO, as on a failing disk.
std::atomic<int> gFlushDelayMs{0};
std::atomic<bool> gFlushFails{false};
std::atomic<int> gLoopFlushes{0};
std::atomic<int> gOtherFlushes{0};
std::atomic<std::thread::id> gLoopThread{};

int Flushed(int fd, long call) {
  if (const int delay = gFlushDelayMs.load(); delay > 0) {
    if (std::this_thread::get_id() == gLoopThread.load()) ++gLoopFlushes;
    else ++gOtherFlushes;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  }
  if (gFlushFails) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(call, fd));
}
}  // namespace

extern "C" int fdatasync(int fd) { return Flushed(fd, SYS_fdatasync); }
extern "C" int fsync(int fd) { return Flushed(fd, SYS_fsync); }

namespace kzq::consolo::test {
namespace {

// Every flush slowed (and counted) while it lives; failing too when asked.
class SlowFlushes {
 public:
  explicit SlowFlushes(int delayMs, bool failing = false) {
    gLoopThread = std::this_thread::get_id();
    gLoopFlushes = 0;
    gOtherFlushes = 0;
    gFlushFails = failing;
    gFlushDelayMs = delayMs;
  }
  ~SlowFlushes() {
    gFlushDelayMs = 0;
    gFlushFails = false;
  }
  SlowFlushes(const SlowFlushes&) = delete;
  SlowFlushes& operator=(const SlowFlushes&) = delete;
};

namespace fs = std::filesystem;

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class FileBrowserPageTest : public AdministrationTest {
 protected:
  void SetUp() override {
    AdministrationTest::SetUp();
    fs::create_directory(folder / "sub");
    WriteBytes(folder / "sub/inner.txt", "inner");
    WriteBytes(folder / "empty.txt", "");
    WriteBytes(folder / "k1024.bin", std::string(1024, 'k'));
    WriteBytes(folder / "k1536.bin", std::string(1536, 'k'));
    ::chmod((folder / "k1024.bin").c_str(), 0640);
    WriteBytes(outside / "secret.txt", "outside the application folder");
    fs::create_symlink(outside / "secret.txt", folder / "outside-file-link");
    fs::create_symlink(outside.Path(), folder / "outside-dir-link");
    fs::create_symlink(folder / "sub/inner.txt", folder / "inside-link");
    // A sibling whose name begins with the application folder's name.
    sibling = folder.Path() + "2";
    fs::create_directory(sibling);
    WriteBytes(sibling + "/beside.txt", "beside");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(sibling, ec);
    AdministrationTest::TearDown();
  }

  // What the user does, then the listing it begins read to its end (a slice
  // a turn of the loop).
  Ref<class FileBrowserPage> Open(TestBrowser& browser) {
    Ref<class FileBrowserPage> page = Show(browser, &FileBrowserPage);
    ListedWhole(browser, page);
    return page;
  }
  void GoTo(TestBrowser& browser, const std::string& path) {
    StartGoingTo(browser, path);
    ListedWhole(browser, PageOf(browser));
  }
  void DoubleClick(TestBrowser& browser, const Ref<WebListBox>& list, int index) {
    AdministrationTest::DoubleClick(browser, list, index);
    ListedWhole(browser, PageOf(browser));
  }
  // The path typed and Enter pressed; the listing goes on on later turns.
  static void StartGoingTo(TestBrowser& browser, const std::string& path) {
    ASSERT_TRUE(browser.Type("Path", path));
    ASSERT_TRUE(browser.PressKey("Path", 13));
  }
  Ref<class FileBrowserPage> PageOf(TestBrowser& browser) {
    Ref<class FileBrowserPage> page;
    InSession(browser, [&] { page = SessionOf(browser)->FileBrowserPage(); });
    return page;
  }
  int RowOf(const Ref<class FileBrowserPage>& page, const std::string& name) {
    std::vector<std::string> names = Cells(*page->List, 0);
    auto it = std::find(names.begin(), names.end(), name);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
  }
  // The cells of the entry's row; empty cells when it is not listed, so that
  // a check of one cell fails rather than reading past the end.
  std::vector<std::string> Row(const Ref<class FileBrowserPage>& page, const std::string& name) {
    int row = RowOf(page, name);
    return row < 0 ? std::vector<std::string>(static_cast<size_t>(page->List->ColumnCount()))
                   : Rows(*page->List)[static_cast<size_t>(row)];
  }
  static Ref<Array<Ref<WebUploadedFile>>> Received(const std::vector<std::pair<std::string, std::string>>& files) {
    Ref<Array<Ref<WebUploadedFile>>> array = New<Array<Ref<WebUploadedFile>>>();
    for (const auto& [name, bytes] : files) {
      array->Append(New<WebUploadedFile>(String::FromBytes(name), MemoryBlock::FromString(String::FromBytes(bytes)),
                                         "application/octet-stream"));
    }
    return array;
  }
  // The files received in memory, then the loop run until they are written
  // beside it (and the upload's messages and listing shown), for at most 30 s.
  void Upload(TestBrowser& browser, const Ref<class FileBrowserPage>& page,
              const std::vector<std::pair<std::string, std::string>>& files) {
    UploadReceived(browser, page, Received(files));
    Written(browser, page);
  }
  void Written(TestBrowser& browser, const Ref<class FileBrowserPage>& page) {
    auto dialog = page->UploadDialog1;
    EventLoop::Main().RunUntil([&] { return !dialog->IsWriting(); }, std::chrono::seconds(30));
    browser.Pump();
    EXPECT_FALSE(dialog->IsWriting()) << "still writing after 30 s";
    ListedWhole(browser, page);
  }
  void UploadReceived(TestBrowser& browser, const Ref<class FileBrowserPage>& page,
                      const Ref<Array<Ref<WebUploadedFile>>>& files) {
    InSession(browser, [&] {
      auto dialog = page->UploadDialog1;
      dialog->FileUploader1_UploadComplete(*dialog->FileUploader1, files);
    });
  }
  // Files as a large upload's arrive: each one with inFile set is mapped
  // from the one unlinked file they all arrived in (the others are in memory).
  struct Arrival {
    std::string name, bytes;
    bool inFile;
  };
  static Ref<Array<Ref<WebUploadedFile>>> ReceivedInFile(const std::vector<Arrival>& files) {
    std::string path = (fs::temp_directory_path() / "consolo-body-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    EXPECT_GE(fd, 0);
    ::unlink(path.c_str());
    auto body = std::shared_ptr<const int>(new int(fd), [](const int* p) {
      ::close(*p);
      delete p;
    });
    Ref<Array<Ref<WebUploadedFile>>> array = New<Array<Ref<WebUploadedFile>>>();
    int64_t offset = 0;
    for (const Arrival& file : files) {
      if (!file.inFile) {
        array->Append(New<WebUploadedFile>(String::FromBytes(file.name),
                                           MemoryBlock::FromString(String::FromBytes(file.bytes)),
                                           "application/octet-stream"));
        continue;
      }
      offset += 100;  // a part's head lies before its bytes
      EXPECT_EQ(::pwrite(fd, file.bytes.data(), file.bytes.size(), offset), static_cast<ssize_t>(file.bytes.size()));
      array->Append(New<WebUploadedFile>(String::FromBytes(file.name),
                                         MemoryBlock::MapFile(fd, offset, static_cast<int64_t>(file.bytes.size())),
                                         "application/octet-stream", body, offset));
      offset += static_cast<int64_t>(file.bytes.size());
    }
    return array;
  }
  // Runs the loop until a listing that shows the entry has ended (the
  // dialog's update once its last file is written), for at most 30 s.
  bool Listed(TestBrowser& browser, const Ref<class FileBrowserPage>& page, const std::string& name) {
    EventLoop::Main().RunUntil([&] { return !page->Listing() && RowOf(page, name) >= 0; }, std::chrono::seconds(30));
    browser.Pump();
    return RowOf(page, name) >= 0;
  }
  static std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
  }
  bool NoTemporaryFiles(const std::string& where) {
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().filename().string().find(".kzq") != std::string::npos) return false;
    }
    return true;
  }

  // Runs the loop until the page's listing has ended.
  static void ListedWhole(TestBrowser& browser, const Ref<class FileBrowserPage>& page) {
    RunUntilDone(browser, [&] { return !page->Listing(); });
  }
  // The rows a listing in one go shows for the folder: its parent, itself,
  // then every entry as the folder yields it, each read through its item.
  static std::vector<std::vector<std::string>> OneGo(const std::string& path) {
    auto text = [](const Ref<Date>& d) { return d ? d->SQLDateTime().ToUTF8() : std::string(); };
    auto row = [&](const std::string& name, const Ref<FolderItem>& item) {
      return std::vector<std::string>{name,
                                      item->Directory() ? "Directory" : FormatByteSize(item->Length()).ToUTF8(),
                                      text(item->ModificationDate()), text(item->CreationDate()),
                                      Oct(item->Permissions()).ToUTF8()};
    };
    auto folderItem = New<FolderItem>(path);
    std::vector<std::vector<std::string>> rows{row("..", folderItem->Parent()), row(".", folderItem)};
    const int32_t count = folderItem->Count();
    for (int32_t i = 1; i <= count; ++i) {
      Ref<FolderItem> entry = folderItem->TrueItem(i);
      rows.push_back(row(entry->Name().ToUTF8(), entry));
    }
    return rows;
  }
  // A folder of `files` entries of every kind the list shows: files of
  // several sizes and permissions, folders, links inside and outside, a
  // link that leads nowhere.
  std::string ManyEntries(const std::string& name, int files) {
    const std::string path = folder / name;
    fs::create_directory(path);
    for (int i = 0; i < files; ++i) {
      const std::string entry = path + "/entry " + std::to_string(i);
      switch (i % 10) {
        case 0: fs::create_directory(entry); break;
        case 1: fs::create_symlink(outside / "secret.txt", entry); break;
        case 2: fs::create_symlink(path + "/entry 3", entry); break;
        case 3: fs::create_symlink(path + "/nowhere", entry); break;
        default:
          WriteBytes(entry, std::string(static_cast<size_t>(i % 7) * 700, 'x'));
          ::chmod(entry.c_str(), i % 2 ? 0600 : 0644);
      }
    }
    return path;
  }

  // An upload in memory, then the application's quit while its first file is flushed.
  void QuitWhileASmallFileIsFlushed(bool fails);

  TempFolder outside;
  std::string sibling;
};

TEST_F(FileBrowserPageTest, TheLayout) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  EXPECT_EQ(page->Name(), "FileBrowserPage");
  EXPECT_EQ(page->Title(), "File Browser");
  EXPECT_EQ(page->DesignWidth(), 788);
  EXPECT_EQ(page->DesignHeight(), 606);
  EXPECT_EQ(page->MinWidth(), 600);
  EXPECT_EQ(page->MinHeight(), 400);
  const Anchor leftBottom = Anchor::Left | Anchor::Bottom;
  ExpectLayout(*page, {{"BackButton", 20, 14, 100, 22, 1, Anchor::Left | Anchor::Top},
                       {"List", 20, 48, 748, 500, 2, Anchor::All},
                       {"DownloadButton", 20, 564, 100, 22, 3, leftBottom},
                       {"UploadButton", 132, 564, 100, 22, 4, leftBottom},
                       {"Path", 132, 14, 636, 22, 5, Anchor::Left | Anchor::Top | Anchor::Right},
                       {"UploadDialog1", 140, 140, 300, 300, 6, Anchor::None},
                       {"PermissionInput", 244, 564, 41, 22, 7, leftBottom},
                       {"PermissionsButton", 297, 564, 125, 22, 8, leftBottom},
                       {"RenameButton", 596, 564, 100, 22, 9, leftBottom},
                       {"NewNameField", 434, 564, 150, 22, 10, leftBottom}});
  const std::pair<const char*, const char*> texts[] = {
      {"BackButton", "Back"}, {"DownloadButton", "Download"},          {"UploadButton", "Upload"},
      {"PermissionInput", "755"}, {"PermissionsButton", "Set Permission"}, {"NewNameField", ""},
      {"RenameButton", "Rename"}};
  for (const auto& [name, text] : texts) EXPECT_EQ(browser.Text(name), text) << name;
  EXPECT_EQ(page->List->ColumnCount(), 5);
  const char* headings[] = {"Name", "Size", "Modification Date", "Creation Date", "Permissions"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(page->List->Heading(c), headings[c]);
  EXPECT_EQ(page->List->ColumnWidths(), "*,100,160,160,100");
  EXPECT_FALSE(page->List->Multiline());
  EXPECT_TRUE(page->Downloads.empty());

  auto dialog = page->UploadDialog1;
  EXPECT_EQ(dialog->Title(), "Upload");
  EXPECT_EQ(dialog->DialogType(), WebDialog::TypePalette);
  EXPECT_TRUE(dialog->Resizable());
  EXPECT_FALSE(dialog->IsShown());
  ExpectLayout(*dialog, {{"FileUploader1", 20, 14, 260, 266, 1, Anchor::All},
                         {"StartButton", 174, 256, 100, 22, 2, Anchor::Right | Anchor::Bottom}});
  EXPECT_EQ(dialog->FileUploader1->Limit(), -1);
  EXPECT_EQ(dialog->FileUploader1->AlternateRowColor(), Color(0xEDF3FEu));
  EXPECT_EQ(dialog->StartButton->Caption(), "Start");
  EXPECT_FALSE(dialog->StartButton->Enabled());
  EXPECT_FALSE(dialog->StartButton->AutoDisable());
}

TEST_F(FileBrowserPageTest, TheFirstListingIsTheApplicationFolder) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(page->Current);
  EXPECT_EQ(page->Current->NativePath(), String(folder.Path()));
  EXPECT_EQ(browser.Text("Path"), folder.Path());
  EXPECT_EQ(page->UploadDialog1->folder.get(), page->Current.get());
  EXPECT_EQ(page->List->Cell(0, 0), "..");
  EXPECT_EQ(page->List->Cell(1, 0), ".");
  // Rows keep the names they stand for in the folder shown.
  for (int r = 0; r < page->List->RowCount(); ++r) EXPECT_EQ(page->List->RowTag(r).StringValue(), page->List->Cell(r, 0));
  // Every entry once, as the folder yields them.
  std::vector<std::string> names = Cells(*page->List, 0);
  std::vector<std::string> entries(names.begin() + 2, names.end());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"database.rsd", "database.rsd-shm", "database.rsd-wal", "empty.txt",
                                               "inside-link", "k1024.bin", "k1536.bin", "log.txt", "outside-dir-link",
                                               "outside-file-link", "sub"}));

  EXPECT_EQ(Row(page, "empty.txt")[1], "zero bytes");
  EXPECT_EQ(Row(page, "k1024.bin")[1], "1024 bytes");
  EXPECT_EQ(Row(page, "k1536.bin")[1], "1.5 KB");
  EXPECT_EQ(Row(page, "k1024.bin")[4], "640");
  EXPECT_EQ(Row(page, "sub")[1], "Directory");
  EXPECT_EQ(Row(page, ".")[1], "Directory");
  EXPECT_EQ(Row(page, "sub")[4], Oct(static_cast<int32_t>(fs::status(folder / "sub").permissions())).ToUTF8());
  const std::regex stamp("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
  EXPECT_TRUE(std::regex_match(Row(page, "k1536.bin")[2], stamp)) << Row(page, "k1536.bin")[2];
  const std::string created = Row(page, "k1536.bin")[3];
  EXPECT_TRUE(created.empty() || std::regex_match(created, stamp)) << created;
  // A link is listed as the link: not a folder, even when it leads to one.
  EXPECT_NE(Row(page, "outside-dir-link")[1], "Directory");

  // Folders among the entries are bold; ".." and "." are not. Sizes are right-aligned.
  for (int r = 0; r < page->List->RowCount(); ++r) {
    bool folderEntry = r >= 2 && page->List->Cell(r, 1) == "Directory";
    EXPECT_EQ(static_cast<bool>(page->List->CellStyle(r, 0)), folderEntry) << page->List->Cell(r, 0).ToUTF8();
    if (folderEntry) {
      EXPECT_EQ(page->List->CellStyle(r, 0).get(), BoldStyle().get());
    }
  }
  EXPECT_EQ(page->List->ColumnStyle(1).get(), RightAlignedTextStyle().get());

  // Shown again: nothing is listed anew.
  WriteBytes(folder / "later.txt", "later");
  ASSERT_TRUE(browser.Click("BackButton"));
  EXPECT_EQ(browser.CurrentPageName(), "HomeStandIn");
  Open(browser);
  EXPECT_EQ(RowOf(page, "later.txt"), -1);
}

TEST_F(FileBrowserPageTest, NothingOutsideTheApplicationFolderIsListed) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  const auto listed = Rows(*page->List);
  const std::string refused = "Please don't move out of the app folder.";

  DoubleClick(browser, page->List, 0);  // ".." at the application folder
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{refused});
  EXPECT_EQ(Rows(*page->List), listed);
  EXPECT_EQ(page->Current->NativePath(), String(folder.Path()));

  const std::string outsidePaths[] = {"/", folder.Path() + "/sub/../..", folder.Path() + "/../" +
                                      fs::path(sibling).filename().string(), sibling, folder / "outside-dir-link",
                                      folder / "outside-dir-link/.", folder / "sub/../outside-dir-link"};
  for (const std::string& path : outsidePaths) {
    size_t mark = browser.MessageBoxes().size();
    GoTo(browser, path);
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{refused}) << path;
    EXPECT_EQ(page->Current->NativePath(), String(folder.Path())) << path;
    EXPECT_EQ(page->UploadDialog1->folder->NativePath(), String(folder.Path())) << path;
    EXPECT_EQ(Rows(*page->List), listed) << path;
    EXPECT_EQ(browser.Text("Path"), path) << "the field keeps its text";
  }
  EXPECT_FALSE(FileBrowserPage::InApplicationFolder(nullptr));
}

TEST_F(FileBrowserPageTest, GoingIntoFoldersAndTypedPaths) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  DoubleClick(browser, page->List, RowOf(page, "sub"));
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", ".", "inner.txt"}));
  EXPECT_EQ(page->UploadDialog1->folder.get(), page->Current.get());
  DoubleClick(browser, page->List, 1);  // "." lists the folder again
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  DoubleClick(browser, page->List, 0);  // ".." goes up
  EXPECT_EQ(page->Current->NativePath(), String(folder.Path()));

  GoTo(browser, folder / "sub/../sub");
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  GoTo(browser, "relative/path");
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Invalid Path!"});
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  // A folder that does not exist gives no item: nothing happens.
  GoTo(browser, folder / "missing/deeper");
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  // A missing item or a file is listed like a folder without entries.
  GoTo(browser, folder / "missing.txt");
  EXPECT_EQ(page->Current->NativePath(), String(folder / "missing.txt"));
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", "."}));
  GoTo(browser, folder / "k1024.bin");
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", "."}));
  EXPECT_EQ(page->List->Cell(1, 1), "1024 bytes");
  // Keys other than Enter do nothing.
  ASSERT_TRUE(browser.Type("Path", folder.Path()));
  ASSERT_TRUE(browser.PressKey("Path", 65));
  EXPECT_EQ(page->Current->NativePath(), String(folder / "k1024.bin"));
  EXPECT_EQ(browser.MessageBoxes().size(), 1u);
}

// A folder that cannot be opened, for want of a descriptor here (as under a
// descriptor limit that connections have used up): the message box says so
// with the system's reason, and the list shows ".." and "." only; the
// folder lists whole once a descriptor is to be had again.
TEST_F(FileBrowserPageTest, AFolderThatCannotBeOpenedSaysWhy) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  const size_t mark = browser.MessageBoxes().size();
  {
    kzq::test::NoFreeDescriptors scarce;
    StartGoingTo(browser, folder / "sub");
  }
  ListedWhole(browser, page);
  EXPECT_EQ(page->Current->NativePath(), String(folder / "sub"));
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", "."}));
  ASSERT_EQ(browser.MessageBoxes().size(), mark + 1);
  EXPECT_EQ(browser.MessageBoxes().back(), "The folder " + (folder / "sub") + " cannot be read: Too many open files.");
  DoubleClick(browser, page->List, 1);
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", ".", "inner.txt"}));
  EXPECT_EQ(browser.MessageBoxes().size(), mark + 1);
}

// Thousands of entries: the handler lists the first slice and returns; the
// loop lists the rest, into exactly the rows a listing in one go gives, the
// folders among them bold. The rows hold names, not items: listing them
// leaves the count of live objects where it was.
TEST_F(FileBrowserPageTest, AFolderOfManyEntriesIsListedInTurnsAsInOneGo) {
  const int entries = 3 * FileBrowserPage::kListSliceEntries + 500;
  const std::string many = ManyEntries("many", entries);
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  const int64_t objects = Runtime::LibraryObjectCount();
  StartGoingTo(browser, many);
  EXPECT_TRUE(page->Listing());
  EXPECT_LT(page->List->RowCount(), entries + 2) << "the handler returned before the last entry";
  EXPECT_EQ(page->Current->NativePath(), String(many));
  ListedWhole(browser, page);
  EXPECT_EQ(Rows(*page->List), OneGo(many));
  for (int r = 0; r < page->List->RowCount(); ++r) {
    const bool bold = r >= 2 && page->List->Cell(r, 1) == "Directory";
    EXPECT_EQ(page->List->CellStyle(r, 0).get(), bold ? BoldStyle().get() : nullptr) << r;
  }
  EXPECT_LT(Runtime::LibraryObjectCount() - objects, 100) << "rows keep no items";

  // The rows' actions find their entries by name: into a folder of them, a file of them down.
  DoubleClick(browser, page->List, RowOf(page, "entry 4"));
  EXPECT_EQ(Fetched(browser), std::string(4 * 700, 'x'));
  DoubleClick(browser, page->List, RowOf(page, "entry 10"));
  EXPECT_EQ(page->Current->NativePath(), String(many + "/entry 10"));
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", "."}));
}

// Another folder while one is listed: its rows alone, the first listing adds
// none. Leaving the page lets the listing go on to its end, so that the page
// shown again shows the folder whole and lists nothing anew.
TEST_F(FileBrowserPageTest, AListingStopsForAnotherFolderAndGoesOnWhenThePageIsLeft) {
  const int entries = 3 * FileBrowserPage::kListSliceEntries;
  const std::string many = ManyEntries("many", entries);
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  StartGoingTo(browser, many);
  ASSERT_TRUE(page->Listing());
  GoTo(browser, folder / "sub");
  EXPECT_FALSE(page->Listing());
  EventLoop::Main().RunFor(std::chrono::milliseconds(200));
  EXPECT_EQ(Cells(*page->List, 0), (std::vector<std::string>{"..", ".", "inner.txt"}));

  StartGoingTo(browser, many);
  ASSERT_TRUE(page->Listing());
  ASSERT_TRUE(browser.Click("BackButton"));
  ListedWhole(browser, page);
  const auto whole = OneGo(many);
  EXPECT_EQ(Rows(*page->List), whole);
  // Shown again: nothing is listed anew.
  WriteBytes(many + "/later.txt", "later");
  Open(browser);
  EXPECT_FALSE(page->Listing());
  EXPECT_EQ(Rows(*page->List), whole);
}

TEST_F(FileBrowserPageTest, TheButtonsFollowTheSelection) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  auto states = [&] {
    return std::vector<bool>{browser.IsEnabled("DownloadButton"), browser.IsEnabled("PermissionsButton"),
                             browser.IsEnabled("RenameButton")};
  };
  EXPECT_EQ(states(), (std::vector<bool>{true, true, true})) << "before the first selection";
  const std::pair<std::string, std::vector<bool>> cases[] = {
      {"..", {false, true, false}}, {".", {false, true, false}}, {"k1024.bin", {true, true, true}},
      {"sub", {false, true, true}},
  };
  for (const auto& [name, expected] : cases) {
    Choose(browser, page->List, RowOf(page, name));
    EXPECT_EQ(states(), expected) << name;
  }
  Choose(browser, page->List, -1);
  EXPECT_EQ(states(), (std::vector<bool>{false, false, false}));
}

TEST_F(FileBrowserPageTest, DownloadsAreServedFromDiskAndOnlyFromInside) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  Choose(browser, page->List, RowOf(page, "k1536.bin"));
  ASSERT_TRUE(browser.Click("DownloadButton"));
  ASSERT_EQ(page->Downloads.size(), 1u);
  Ref<WebFile> file = page->Downloads[0];
  EXPECT_TRUE(file->ServedFromDisk());
  EXPECT_TRUE(file->ForceDownload());
  EXPECT_EQ(file->Filename(), "k1536.bin");
  EXPECT_EQ(browser.NavigatedTo(), file->URL().ToUTF8());
  EXPECT_EQ(Fetched(browser), std::string(1536, 'k'));

  // The same file again: a second download, both kept.
  DoubleClick(browser, page->List, RowOf(page, "k1536.bin"));
  ASSERT_EQ(page->Downloads.size(), 2u);
  EXPECT_NE(page->Downloads[1].get(), page->Downloads[0].get());
  unsigned status = 0;
  browser.Request("GET", page->Downloads[0]->URL().ToUTF8(), std::string(), &status);
  EXPECT_EQ(status, 200u);

  // A link leading inside downloads its target; one leading outside nothing.
  DoubleClick(browser, page->List, RowOf(page, "inside-link"));
  ASSERT_EQ(page->Downloads.size(), 3u);
  EXPECT_EQ(Fetched(browser), "inner");
  std::string before = browser.NavigatedTo();
  DoubleClick(browser, page->List, RowOf(page, "outside-file-link"));
  Choose(browser, page->List, RowOf(page, "outside-file-link"));
  ASSERT_TRUE(browser.Click("DownloadButton"));
  EXPECT_EQ(page->Downloads.size(), 3u);
  EXPECT_EQ(browser.NavigatedTo(), before);
  // A folder is not downloaded.
  InSession(browser, [&] { page->Download(New<FolderItem>(outside / "secret.txt")); });
  EXPECT_EQ(page->Downloads.size(), 3u);
}

// An entry removed (or moved away) after it was listed: each action on its
// row says so, and nothing else happens; nothing goes unhandled.
TEST_F(FileBrowserPageTest, AFileThatHasGoneSaysSo) {
  TestBrowser& browser = LoggedIn();
  WriteBytes(folder / "gone.txt", "soon gone");
  auto page = Open(browser);
  const int row = RowOf(page, "gone.txt");
  ASSERT_GE(row, 2);
  Choose(browser, page->List, row);
  fs::remove(folder / "gone.txt");
  const std::vector<std::string> gone = {"The file gone.txt no longer exists."};
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Case> cases = {
      {"Download", [&] { ASSERT_TRUE(browser.Click("DownloadButton")); }},
      {"double-click", [&] { DoubleClick(browser, page->List, row); }},
      {"Rename", [&] {
         ASSERT_TRUE(browser.Type("NewNameField", "renamed.txt"));
         ASSERT_TRUE(browser.Click("RenameButton"));
       }},
      {"Set Permission", [&] { ASSERT_TRUE(browser.Click("PermissionsButton")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t mark = browser.MessageBoxes().size();
    c.act();
    EXPECT_EQ(MessagesSince(browser, mark), gone);
  }
  EXPECT_TRUE(page->Downloads.empty());
  EXPECT_FALSE(fs::exists(folder / "renamed.txt"));
  EXPECT_EQ(page->List->Cell(row, 0), "gone.txt");
  for (const std::string& line : Lines(ReadFile(folder / "log.txt"))) {
    EXPECT_EQ(line.find("UnhandledException"), std::string::npos) << line;
  }
}

TEST_F(FileBrowserPageTest, PermissionsAreThreeOctalDigits) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  const std::string file = folder / "k1536.bin";
  Choose(browser, page->List, RowOf(page, "k1536.bin"));
  ASSERT_TRUE(browser.Click("PermissionsButton"));  // "755"
  EXPECT_EQ(Row(page, "k1536.bin")[4], "755");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const std::string message = "Please enter permissions as a three digit number with values from 0 to 7.";
  const std::pair<const char*, const char*> refused[] = {
      {"075", "75"}, {"0755", "755"}, {"789", "7"}, {"abc", "0"}, {"7", "7"}, {"", "0"}, {"7777", "7777"}};
  for (const auto& [typed, shown] : refused) {
    size_t mark = browser.MessageBoxes().size();
    ASSERT_TRUE(browser.Type("PermissionInput", typed));
    ASSERT_TRUE(browser.Click("PermissionsButton"));
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{message}) << typed;
    EXPECT_EQ(browser.Text("PermissionInput"), shown) << typed;
    EXPECT_EQ(browser.FocusedID(), page->PermissionInput->ID()) << typed;
  }
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  for (const char* valid : {"644", "700"}) {
    ASSERT_TRUE(browser.Type("PermissionInput", valid));
    ASSERT_TRUE(browser.Click("PermissionsButton"));
    EXPECT_EQ(Row(page, "k1536.bin")[4], valid);
  }

  // ".." at the application folder lies outside: nothing changes there.
  const std::string parent = fs::path(folder.Path()).parent_path().string();
  ASSERT_EQ(::stat(parent.c_str(), &st), 0);
  const mode_t parentMode = st.st_mode & 07777;
  Choose(browser, page->List, 0);
  ASSERT_TRUE(browser.Type("PermissionInput", "700"));
  ASSERT_TRUE(browser.Click("PermissionsButton"));
  ASSERT_EQ(::stat(parent.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, parentMode);
  // A link leading outside keeps its target's permissions too.
  const std::string secret = outside / "secret.txt";
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  const mode_t secretMode = st.st_mode & 07777;
  Choose(browser, page->List, RowOf(page, "outside-file-link"));
  ASSERT_TRUE(browser.Click("PermissionsButton"));
  ASSERT_EQ(::stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, secretMode);
  // A file removed since the listing: nothing is set, its row keeps its permissions.
  ASSERT_TRUE(fs::remove(folder / "k1024.bin"));
  Choose(browser, page->List, RowOf(page, "k1024.bin"));
  ASSERT_TRUE(browser.Click("PermissionsButton"));
  EXPECT_EQ(Row(page, "k1024.bin")[4], "640");
  // No selection: the input is still checked first, then nothing happens.
  Choose(browser, page->List, -1);
  size_t mark = browser.MessageBoxes().size();
  InSession(browser, [&] { page->PermissionsButton_Action(*page->PermissionsButton); });
  EXPECT_EQ(MessagesSince(browser, mark).size(), 0u);
}

TEST_F(FileBrowserPageTest, RenamingTakesOneNameWithinTheFolder) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  // Empty: the message even without a selection.
  ASSERT_TRUE(browser.Click("RenameButton"));
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{"Please enter a file name."});

  const int row = RowOf(page, "k1536.bin");
  Choose(browser, page->List, row);
  for (const char* name : {"a/b", ".", "..", "../escaped.bin", "/tmp/x"}) {
    size_t mark = browser.MessageBoxes().size();
    ASSERT_TRUE(browser.Type("NewNameField", name));
    ASSERT_TRUE(browser.Click("RenameButton"));
    EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Please enter a file name, not a path."}) << name;
    EXPECT_TRUE(fs::exists(folder / "k1536.bin")) << name;
    EXPECT_EQ(page->List->Cell(row, 0), "k1536.bin");
  }
  EXPECT_FALSE(fs::exists(fs::path(folder.Path()).parent_path() / "escaped.bin"));

  ASSERT_TRUE(browser.Type("NewNameField", "renamed.bin"));
  ASSERT_TRUE(browser.Click("RenameButton"));
  EXPECT_EQ(page->List->Cell(row, 0), "renamed.bin");
  EXPECT_TRUE(fs::exists(folder / "renamed.bin"));
  EXPECT_FALSE(fs::exists(folder / "k1536.bin"));
  EXPECT_EQ(page->List->RowTag(row).StringValue(), "renamed.bin");
  // The tag follows the item: downloading it now gives the renamed file.
  ASSERT_TRUE(browser.Click("DownloadButton"));
  EXPECT_EQ(Fetched(browser), std::string(1536, 'k'));

  // An existing name is not replaced; the row shows the name read back.
  ASSERT_TRUE(browser.Type("NewNameField", "k1024.bin"));
  ASSERT_TRUE(browser.Click("RenameButton"));
  EXPECT_EQ(page->List->Cell(row, 0), "renamed.bin");
  EXPECT_EQ(ReadFile(folder / "k1024.bin"), std::string(1024, 'k'));
  // A link is renamed as the link; where it leads stays.
  Choose(browser, page->List, RowOf(page, "outside-file-link"));
  ASSERT_TRUE(browser.Type("NewNameField", "moved-link"));
  ASSERT_TRUE(browser.Click("RenameButton"));
  EXPECT_TRUE(fs::is_symlink(folder / "moved-link"));
  EXPECT_TRUE(fs::exists(outside / "secret.txt"));

  // The ".." row at the application folder (its button is disabled) is refused by the handler too.
  Choose(browser, page->List, 0);
  size_t mark = browser.MessageBoxes().size();
  InSession(browser, [&] { page->RenameButton_Action(*page->RenameButton); });
  EXPECT_EQ(MessagesSince(browser, mark), std::vector<std::string>{"Please don't move out of the app folder."});
  EXPECT_TRUE(fs::exists(fs::path(folder.Path())));
}

TEST_F(FileBrowserPageTest, UploadsReplaceWholeFilesInTheFolderShown) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"UploadDialog1"});
  EXPECT_FALSE(browser.IsEnabled("UploadDialog1.StartButton"));

  // New files, one replaced by shorter content, the same name twice.
  WriteBytes(folder / "report.txt", "a long first version of the report");
  Upload(browser, page, {{"new.txt", "fresh"}, {"report.txt", "short"}, {"twice.txt", "first"}, {"twice.txt", "second"}});
  EXPECT_TRUE(browser.MessageBoxes().empty());
  EXPECT_EQ(ReadFile(folder / "new.txt"), "fresh");
  EXPECT_EQ(ReadFile(folder / "report.txt"), "short");
  EXPECT_EQ(ReadFile(folder / "twice.txt"), "second");
  // The list shows them: the dialog had the page list its folder again.
  EXPECT_GE(RowOf(page, "new.txt"), 0);
  EXPECT_EQ(Row(page, "report.txt")[1], "5 bytes");
  EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"UploadDialog1"}) << "the dialog stays";

  // A name that cannot be a file in the folder fails alone; the others are written.
  Upload(browser, page, {{"sub", "not a folder"}, {"..", "x"}, {"a/b.txt", "x"}, {"after.txt", "after"}});
  const auto& shown = browser.MessageBoxes();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].rfind("Failed to write file sub to disk.\n21 ", 0), 0u) << shown[0];
  EXPECT_EQ(shown[1].rfind("Failed to write file .. to disk.\n22 ", 0), 0u) << shown[1];
  EXPECT_EQ(shown[2].rfind("Failed to write file a/b.txt to disk.\n22 ", 0), 0u) << shown[2];
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_EQ(ReadFile(folder / "after.txt"), "after");
  EXPECT_FALSE(fs::exists(fs::path(folder.Path()).parent_path() / "x"));

  // A link at the target is replaced by the file; where it led stays as it was.
  Upload(browser, page, {{"outside-file-link", "uploaded"}});
  EXPECT_FALSE(fs::is_symlink(folder / "outside-file-link"));
  EXPECT_EQ(ReadFile(folder / "outside-file-link"), "uploaded");
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "outside the application folder");
  // No temporary files are left behind.
  for (const auto& entry : fs::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".kzq"), std::string::npos) << entry.path();
  }

  // Uploads go into the folder shown.
  DoubleClick(browser, page->List, RowOf(page, "sub"));
  Upload(browser, page, {{"deep.txt", "deep"}});
  EXPECT_EQ(ReadFile(folder / "sub/deep.txt"), "deep");
  EXPECT_GE(RowOf(page, "deep.txt"), 0);
  // Nothing received: nothing written, no message, the list refreshed.
  WriteBytes(folder / "sub/meanwhile.txt", "m");
  size_t mark = browser.MessageBoxes().size();
  Upload(browser, page, {});
  EXPECT_EQ(browser.MessageBoxes().size(), mark);
  EXPECT_GE(RowOf(page, "meanwhile.txt"), 0);
}

// Files that lie in the file they arrived in are copied from it beside the
// loop, one after another in the order received, with the ones in memory
// among them; the failure messages and the new listing come once the last
// file is written.
TEST_F(FileBrowserPageTest, FilesInTheirUploadsFileAreCopiedInOrder) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  const std::string big = RandomBytes(3 * 1024 * 1024 + 5, 1), first = RandomBytes(300 * 1024, 2),
                    late = RandomBytes(256 * 1024, 3);
  WriteBytes(folder / "big.bin", "an older and much shorter file");
  UploadReceived(browser, page,
                 ReceivedInFile({{"big.bin", big, true},
                                 {"sub", first, true},
                                 {"twice.bin", first, true},
                                 {"twice.bin", "second", false},
                                 {"empty.txt", "", true},
                                 {"late.bin", late, true}}));
  ASSERT_TRUE(Listed(browser, page, "late.bin"));
  const auto& shown = browser.MessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Failed to write file sub to disk.\n21 ", 0), 0u) << shown[0];
  EXPECT_TRUE(ReadFile(folder / "big.bin") == big);
  EXPECT_TRUE(fs::is_directory(folder / "sub"));
  EXPECT_EQ(ReadFile(folder / "twice.bin"), "second") << "the later of two names wins";
  EXPECT_EQ(ReadFile(folder / "empty.txt"), "");
  EXPECT_TRUE(ReadFile(folder / "late.bin") == late);
  EXPECT_EQ(Row(page, "big.bin")[1], FormatByteSize(static_cast<int64_t>(big.size())).ToUTF8());
  EXPECT_TRUE(NoTemporaryFiles(folder.Path()));

  // Two uploads in a row: the second is written after the first.
  UploadReceived(browser, page, ReceivedInFile({{"order.bin", big, true}}));
  UploadReceived(browser, page, ReceivedInFile({{"order.bin", first, true}, {"then.bin", "then", false}}));
  ASSERT_TRUE(Listed(browser, page, "then.bin"));
  EXPECT_TRUE(ReadFile(folder / "order.bin") == first);
  EXPECT_EQ(browser.MessageBoxes().size(), 1u);
}

// The session ends while a file is copied: the copy completes, whole, and
// what came after it is neither written nor shown.
TEST_F(FileBrowserPageTest, ACopyOutlivesItsSessionHarmlessly) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  const std::string big = RandomBytes(kzq::test::kSanitized ? 8 * 1024 * 1024 : 32 * 1024 * 1024, 4);
  InSession(browser, [&] {
    auto dialog = page->UploadDialog1;
    dialog->FileUploader1_UploadComplete(*dialog->FileUploader1,
                                         ReceivedInFile({{"big.bin", big, true}, {"after.txt", "after", false}}));
    Session()->Quit();
  });
  page = nullptr;
  std::error_code ec;
  EventLoop::Main().RunUntil([&] { return fs::file_size(folder / "big.bin", ec) == big.size(); },
                             std::chrono::seconds(30));
  EventLoop::Main().RunFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(ReadFile(folder / "big.bin") == big);
  EXPECT_FALSE(fs::exists(folder / "after.txt"));
  EXPECT_TRUE(NoTemporaryFiles(folder.Path()));
}

// Files received in memory are flushed to the disk beside the loop too: with
// every flush slowed to 400 ms (each file's two flushes, of the file and of
// its folder, 800 ms) the upload's handler returns at once, the loop serves
// what comes meanwhile, and no flush is made on its thread. The files are
// written in order, across uploads, with the failure messages (one at the
// start, one of the disk's flush) and the listing after the upload's last.
TEST_F(FileBrowserPageTest, ASmallUploadsFlushHoldsUpNoTurnOfTheLoop) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  WriteBytes(folder / "order.txt", "an older and longer file");
  double handled = 0, posted = 0;
  {
    SlowFlushes slow(400);
    const auto before = Clock::now();
    UploadReceived(browser, page, Received({{"order.txt", "first"}, {"sub", "not a folder"}, {"one.txt", "one"}}));
    UploadReceived(browser, page, Received({{"order.txt", "second"}, {"two.txt", "two"}}));
    handled = ms(Clock::now() - before);
    // Something else for the loop while the files are flushed.
    bool ran = false;
    const auto post = Clock::now();
    EventLoop::Main().Post([&] { ran = true; });
    EventLoop::Main().RunUntil([&] { return ran; }, std::chrono::seconds(30));
    posted = ms(Clock::now() - post);
    EXPECT_TRUE(page->UploadDialog1->IsWriting()) << "the files are still being flushed";
    EXPECT_FALSE(fs::exists(folder / "two.txt"));
    Written(browser, page);
    EXPECT_EQ(gLoopFlushes.load(), 0) << "flushes made on the loop's thread";
    EXPECT_GE(gOtherFlushes.load(), 8) << "four files' flushes beside the loop";
  }
  std::printf("two uploads of four small files: handled in %.1f ms, a post run after %.1f ms\n", handled, posted);
  // The fault is each file's flushes on the loop: 800 ms a file.
  EXPECT_LT(handled, 400.0) << "the uploads' handlers waited for the disk's flush";
  EXPECT_LT(posted, 400.0) << "the loop waited for the disk's flush";
  EXPECT_EQ(ReadFile(folder / "order.txt"), "second") << "the later upload is written after the earlier";
  EXPECT_EQ(ReadFile(folder / "one.txt"), "one");
  EXPECT_EQ(ReadFile(folder / "two.txt"), "two");
  EXPECT_GE(RowOf(page, "two.txt"), 0);
  const auto& shown = browser.MessageBoxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Failed to write file sub to disk.\n21 ", 0), 0u) << shown[0];

  // A flush that fails beside the loop says so as one on it did, and leaves
  // the old file; the upload's other files are written.
  {
    SlowFlushes failing(1, true);
    UploadReceived(browser, page, Received({{"order.txt", "third"}}));
    Written(browser, page);
  }
  Upload(browser, page, {{"after.txt", "after"}});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "Failed to write file order.txt to disk.\n5 Cannot write \"" + (folder / "order.txt") +
                          "\": " + kzq::ErrorText(EIO));
  EXPECT_EQ(ReadFile(folder / "order.txt"), "second");
  EXPECT_EQ(ReadFile(folder / "after.txt"), "after");
  EXPECT_TRUE(NoTemporaryFiles(folder.Path()));
}

// The application quits while a file received in memory is flushed beside
// the loop: the quit waits for it, so it is written whole (or, when its
// flush fails, its temporary file is removed and the failure told on
// standard error), the files after it are told on standard error as not
// written, and no temporary file is left.
void FileBrowserPageTest::QuitWhileASmallFileIsFlushed(bool fails) {
  const std::string name = fails ? "failed.txt" : "flushed.txt";
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  std::string told;
  {
    SlowFlushes slow(300, fails);
    kzq::test::StandardErrorText errors;
    UploadReceived(browser, page, Received({{name, "written"}, {"later.txt", "later"}}));
    ASSERT_TRUE(page->UploadDialog1->IsWriting());
    page = nullptr;
    app->Stop();
    told = errors.Text();
  }
  EXPECT_EQ(fs::exists(folder / name), !fails);
  if (!fails) {
    EXPECT_EQ(ReadFile(folder / name), "written");
  }
  EXPECT_FALSE(fs::exists(folder / "later.txt"));
  EXPECT_TRUE(NoTemporaryFiles(folder.Path()));
  EXPECT_NE(told.find("File later.txt was not written: its session ended first.\n"), std::string::npos) << told;
  const std::string failure = "Failed to write file " + name + " to disk.\n5 Cannot write \"" + (folder / name) +
                              "\": " + kzq::ErrorText(EIO) + "\n";
  EXPECT_EQ(told.find(failure) != std::string::npos, fails) << told;
  EXPECT_EQ(told.find("did not end"), std::string::npos) << told;
}

TEST_F(FileBrowserPageTest, AQuitDuringASmallUploadsFlushWritesItWhole) { QuitWhileASmallFileIsFlushed(false); }

TEST_F(FileBrowserPageTest, AQuitDuringASmallUploadsFailingFlushSaysSo) { QuitWhileASmallFileIsFlushed(true); }

// A 60 MiB upload posted over loopback into the folder shown: its bytes
// arrive exact, and another session's clicks (the login page's button for
// a login that does not exist, answered with its message) are answered
// within the bound throughout.
TEST_F(FileBrowserPageTest, ALargeUploadHoldsUpNoOtherSession) {
  using namespace kzq::test;
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  ASSERT_TRUE(app->Start({"--port=0"}));
  const auto port = static_cast<uint16_t>(app->Port());
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  auto dialog = page->UploadDialog1;
  const size_t size = kSanitized ? 16 * 1024 * 1024 : 60 * 1024 * 1024;
  const std::string data = RandomBytes(size, 60);
  WriteBytes(folder / "big.bin", "an older, shorter file");
  browser.SendEvent(dialog->FileUploader1->ID(), "FileAdded",
                    Json::array({"f1", "big.bin", size, "application/octet-stream"}));
  ASSERT_TRUE(browser.Click("UploadDialog1.StartButton"));
  std::string url;
  for (const Json& op : browser.ControlOperations()) {
    if (op["name"] == "upload") url = op["data"]["url"];
  }
  ASSERT_FALSE(url.empty());

  const std::string boundary = "----KzqConsoloBoundary";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"f1\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  body += "\r\n--" + boundary + "--\r\n";
  unsigned status = 0;
  Watch::Clicks clicks;
  // The clicks are logins that fail, which would soon have to wait their
  // turn: here no number of failures makes them wait.
  LoginThrottle::Limits unbounded;
  unbounded.accountFailures = unbounded.addressFailures = std::numeric_limits<int32_t>::max();
  app->LoginFailures.SetLimits(unbounded);
  WithClient(
      [&] {
        Watch watch(
            port, "LoginButton", [](int) { return std::string("Invalid login or password!"); },
            [](clicking::Browser& b) {
              b.changes = Json::array({{{"id", clicking::IdOf(b, "Login")}, {"values", {{"text", "nobody"}}}}});
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        asio::io_context io;
        beast::tcp_stream stream(io);
        clicking::Open(stream.socket(), "127.0.0.2", port);
        const std::string host = "127.0.0.1:" + std::to_string(port);
        http::request<http::string_body> request{http::verb::post, url, 11};
        request.set(http::field::host, host);
        request.set(http::field::origin, "http://" + host);
        request.set("X-KZQ-Token", browser.Token());
        request.set(http::field::content_type, "multipart/form-data; boundary=" + boundary);
        request.body() = std::move(body);
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        status = response.result_int();
        // Clicking on until the file is in place, and a little beyond.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code ec;
        while (fs::file_size(folder / "big.bin", ec) != size && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        clicks = watch.Stop();
      },
      std::chrono::seconds(120));
  std::printf("upload of %zu bytes: worst click %.1f ms over %d clicks\n", size, clicks.worst, clicks.answered);
  EXPECT_EQ(status, 200u);
  const bool listed = Listed(browser, page, "big.bin");
  EXPECT_EQ(browser.MessageBoxes(), std::vector<std::string>{});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(ReadFile(folder / "big.bin") == data);
  EXPECT_EQ(Row(page, "big.bin")[1], FormatByteSize(static_cast<int64_t>(size)).ToUTF8());
  EXPECT_GT(clicks.answered, 0);
  EXPECT_EQ(clicks.failures, 0);
  EXPECT_LT(clicks.worst, kWorstClickMs);
  app->Stop();
}

TEST_F(FileBrowserPageTest, TheStartButtonFollowsAddedFilesAndItsOwnPress) {
  TestBrowser& browser = LoggedIn();
  auto page = Open(browser);
  ASSERT_TRUE(browser.Click("UploadButton"));
  auto dialog = page->UploadDialog1;
  browser.SendEvent(dialog->FileUploader1->ID(), "FileAdded", Json::array({"f1", "a.txt", 3, "text/plain"}));
  EXPECT_TRUE(browser.IsEnabled("UploadDialog1.StartButton"));
  browser.SendEvent(dialog->FileUploader1->ID(), "FileRemoved", Json::array({"f1"}));
  EXPECT_TRUE(browser.IsEnabled("UploadDialog1.StartButton")) << "removing a file does not disable it";
  browser.SendEvent(dialog->FileUploader1->ID(), "FileAdded", Json::array({"f2", "b.txt", 3, "text/plain"}));
  ASSERT_TRUE(browser.Click("UploadDialog1.StartButton"));
  EXPECT_FALSE(browser.IsEnabled("UploadDialog1.StartButton"));
  EXPECT_TRUE(dialog->FileUploader1->IsUploading());
  EXPECT_EQ(browser.OpenDialogNames(), std::vector<std::string>{"UploadDialog1"});
}

}  // namespace
}  // namespace kzq::consolo::test
