// What the whole-session fuzz targets share: a web application started once
// in the target's process, and for each input a session (or a few) that the
// in-process test browser opens on it, brings to a page the input chooses
// and then drives with browser messages made from the input: every event of
// every kind of control on the screen, and wrong ones, with arguments and
// values of every type a message can carry (huge, negative and fractional
// numbers, numbers as text, rows past the end, overlong and odd text,
// missing and extra members), changed values, resizes, hellos with odd
// clocks, row windows, uploads, downloads, script error reports, messages
// that are no JSON at all. After the input every session it made must still
// answer a new hello, end cleanly and leave the session table empty; the
// application must still serve a new browser.
//
// The input is read from its front (Input): one byte picks each step, the
// bytes after it its details, so that a seed of two bytes (how the session
// begins, which page) reaches a page and the fuzzer builds on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/types.h>
#include <vector>

#include "FuzzCheck.h"
#include "Web/TestBrowser.h"
#include "Web/WebApplication.h"
#include "Web/WebSession.h"

namespace kzq::fuzz {

using Json = nlohmann::json;

// The fuzzer's input, read from the front; past its end every read gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Empty() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  // One of n choices (0 for n <= 1): one byte, two when n > 256.
  size_t Below(size_t n);
  bool Flag() { return (Byte() & 1) != 0; }
  // True for one of n choices, never past the end: the reads past it choose
  // what a browser would send.
  bool Rarely(size_t n) { return n > 1 && Below(n) == n - 1; }
  // Eight bytes.
  uint64_t Word();
  // A length byte, then up to that many bytes (255: two more length bytes, up
  // to 65535), at most max.
  std::string Bytes(size_t max);

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Values of every kind a message can carry, many of them ones no browser
// sends; depth is how many arrays and objects hold the value. However long
// the input, a value nests a bounded depth: somewhat past the most the
// framework parses in a message, never more.
Json AnyValue(Input& in, int depth = 0);
// A number: small, at the edges of 32 and 64 bits, huge, fractional, negative zero.
Json Number(Input& in);
// A text: from the input, control characters, paths, markup, very long.
std::string AnyText(Input& in);
// Mostly the typical value, sometimes any value at all.
Json Mutated(Input& in, Json typical);
// Texts of the application that AnyText picks among beside its own (logins,
// passwords, file names, captions).
void SetWords(std::vector<std::string> words);

// What a target tells the driver of its application.
class Application {
 public:
  virtual ~Application() = default;
  virtual WebApplication& App() = 0;
  // The settings of a new browser (user agent, address, language) the input chooses.
  virtual TestBrowser::Options BrowserOptions(Input& in);
  // Brings a new, connected session where the input chooses (a login, a
  // page, a dialog on it), as its handlers would.
  virtual void Begin(TestBrowser& browser, Input& in) = 0;
  // Shows another page in the session, as the application's buttons do.
  virtual void ShowPage(TestBrowser& browser, Input& in) = 0;
  // A text about to reach control `id` of the session as its value; the
  // target may put another in its place (a statement of its own for an SQL
  // field, so that nothing the fuzzer writes runs as SQL).
  virtual void ScreenText(WebSession& session, const std::string& id, std::string& text, Input& in);
  // Whether the browser may send event `name` to control `id` of the
  // session; a target leaves out what it must (see its own list).
  virtual bool Sends(WebSession& session, const std::string& id, const std::string& name);
  // After every input: the application's files and tables as they were
  // before it, the application made anew where it quit.
  virtual void Reset() = 0;
};

// The flags the session targets run with unless the command line gives
// others (LLVMFuzzerInitialize calls it): no entropic schedule, whose
// bookkeeping over the tens of thousands of features of each run took a
// third of the time; input lengths let grow five times as fast as libFuzzer
// would (a step takes a few bytes); and an input that takes a minute is a
// fault (a held loop), not one to wait twenty minutes for.
void DefaultFlags(int* argc, char*** argv);

// Runs one input: its sessions, its messages, the checks after them.
void RunSession(Application& target, const uint8_t* data, size_t size);

// Runs what the event loop has ready and the work it keeps for idle turns,
// until a turn runs nothing else (or a bound of turns).
void Drain();

// Runs code as a handler of the browser's session, then lets the browser take what it sent.
void InSession(TestBrowser& browser, const std::function<void()>& code);

// The signal handlers of the process (the sanitizers' and libFuzzer's) as
// they were when this was made, put back when it goes: an application's
// start takes the crash signals over, and a crash must reach the sanitizer.
class KeepSignalHandlers {
 public:
  KeepSignalHandlers();
  ~KeepSignalHandlers();
  KeepSignalHandlers(const KeepSignalHandlers&) = delete;
  KeepSignalHandlers& operator=(const KeepSignalHandlers&) = delete;

 private:
  struct Saved;
  Saved* saved_;
};

// A private folder for an application's files: Folder() lies inside Root(),
// so that anything written outside the application's folder shows in Root()
// (CheckRoot). On /dev/shm where there is one (the database's commits then
// cost no disk writes), else in the temporary folder. Removed when the
// process exits (the application that uses it is never destroyed: it lives
// until then).
class Sandbox {
 public:
  explicit Sandbox(const std::string& prefix);
  const std::string& Root() const { return root_; }
  const std::string& Folder() const { return folder_; }
  // Nothing but the application's folder in Root().
  void CheckRoot() const;
  // The entries of the folder (name, inode, mode), to compare with later.
  struct Entry {
    std::string name;
    ino_t inode;
    mode_t mode;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> Entries() const;
  // Back to the entries given: the folder's own mode, each entry's mode; any
  // other entry removed. False when one of the entries is gone or replaced
  // (the caller starts the application anew on an empty folder).
  bool Restore(const std::vector<Entry>& entries, mode_t folderMode) const;
  // Everything in the folder removed, whatever its modes.
  void Empty() const;

 private:
  std::string root_, folder_;
};

}  // namespace kzq::fuzz
