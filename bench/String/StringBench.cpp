// The String plug-in against its peers, side by side in one process: each
// member called through the host as an application calls it (bound by its
// declaration), each peer on the same bytes: Python's binascii, bytes, html
// and urllib.parse through an embedded interpreter (Debian's python3), the C
// library's iconv. Each side's output is checked equal to the other's first;
// then rounds of calls of the two alternate, every result released as a
// caller releases it, and the table gives the median time of one call on
// each side, the median ratio peer / plug-in (above 1: the plug-in is
// faster) with the lowest and highest ratio of the rounds, the goal, and the
// page faults of one call with what they cost at this machine's price of one.
//
//   StringBench [--quick] [--rounds N] [--size BYTES] [--huge-pages] [FILTER...]
//
// --huge-pages runs the whole process (both sides alike) with the C
// library's allocator asking for transparent huge pages, to show the
// figures where page faults are cheap.
#include <Python.h>
#include <iconv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Host/Binding.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"

namespace {

using Clock = std::chrono::steady_clock;
// Text encodings handed to kzq::StringRef with each input. RunCase builds the argument from the
// case's inputEncoding, so a case has to name the one that fits the bytes its generator makes.
constexpr uint32_t kASCII = 0x600, kUTF8 = 0x08000100, kBytes = 0xFFFF;

std::string gPeers = std::string(KZQ_BENCH_DIR) + "/StringPeers.py";
// An odd count makes the median the figure of a real round. --quick lowers it to 3, and main keeps
// it at 1 or more because Median reads an element of the list.
int gRounds = 7;
size_t gOnlySize = 0;  // --size: only this size of each case
bool gQuick = false;

// ---------------------------------------------------------------------------
// Inputs, made the same way on every run

class Bytes {
 public:
  // The seed must not be 0: shifts and XORs of zero give zero, so Next would return 0 for ever.
  // The generators below pass fixed seeds from 1 to 13, which is what makes their inputs repeat
  // from run to run.
  explicit Bytes(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::string Random(size_t n) {
    std::string s(n, '\0');
    // Takes the top byte of the 32-bit state, so all 256 byte values can occur, zero included.
    for (char& c : s) c = static_cast<char>(Next() >> 24);
    return s;
  }
  // Lines of words of ASCII letters with punctuation from `marks` and line
  // feeds, cut to n bytes.
  std::string Words(size_t n, const std::string& marks, size_t lineLength = 64) {
    std::string s;
    // One turn of the loop adds at most 11 bytes (a word of 9, a mark, a separator), so the
    // overshoot past n fits in the 64 spare bytes and the string never has to grow.
    s.reserve(n + 64);
    size_t line = 0;
    while (s.size() < n) {
      const size_t word = 1 + Next() % 9;
      for (size_t i = 0; i < word; ++i) s += static_cast<char>('a' + Next() % 26);
      // Counts the word and its separator but not the mark, so a line can be somewhat longer than
      // lineLength. The break comes after the word that reaches the limit, not before it.
      line += word + 1;
      if (!marks.empty() && Next() % 4 == 0) s += marks[Next() % marks.size()];
      if (line >= lineLength) {
        s += '\n';
        line = 0;
      } else {
        s += ' ';
      }
    }
    s.resize(n);
    return s;
  }

 private:
  uint32_t state_;
};

// ---------------------------------------------------------------------------
// Timing

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// The count runs from the start of the process and covers all its threads, so callers take the
// difference of two readings. Only faults served without disk input are in it.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// What one page fault costs here: fresh memory mapped and written.
double PageFaultSeconds() {
  // For example, with 4 KiB pages 64 MiB is 16384 faults; if mapping, writing and unmapping take
  // 40 ms and writing warm memory 8 ms, one fault costs 32 ms / 16384, about 1.95 us.
  const size_t n = size_t{64} << 20;
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    const long before = MinorFaults();
    const auto start = Clock::now();
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // With 0 as the price, the cost column shows 0.00 us and the rest of the benchmark still runs.
    if (p == MAP_FAILED) return 0;
    // An anonymous mapping has no pages until it is written, so this write is what raises the
    // faults being priced.
    std::memset(p, 1, n);
    munmap(p, n);
    const double t = Seconds(start);
    const long faults = MinorFaults() - before;
    // Less the time of writing memory that is already there.
    std::vector<char> warm(n, 0);
    const auto again = Clock::now();
    std::memset(warm.data(), 2, n);
    const double write = Seconds(again);
    // The lowest of the three rounds is kept, since other work on the machine mostly adds time.
    if (faults > 0) best = std::min(best, (t - write) / static_cast<double>(faults));
  }
  return best;
}

// One contender: its output for the input, and the time of `calls` calls.
struct Side {
  // output runs one call and returns its bytes for the comparison. time returns the total seconds
  // of all its calls, which RunCase divides by the count.
  std::function<std::string()> output;
  std::function<double(int calls)> time;
};

// ---------------------------------------------------------------------------
// The peers

struct PythonPeers {
  PyObject* module = nullptr;
  bool Start() {
    // The 0 keeps Python from installing its signal handlers, so Ctrl-C still ends the benchmark
    // in the usual way.
    Py_InitializeEx(0);
    std::ifstream f(gPeers);
    const std::string code((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A borrowed reference, as is the dictionary taken from it, so neither is released here. The
    // interpreter is not shut down either: the module stays valid until the process ends.
    module = PyImport_AddModule("__main__");
    PyObject* globals = PyModule_GetDict(module);
    // The same dictionary serves as globals and locals, so functions the script defines land where
    // Function looks them up and can see each other.
    PyObject* done = PyRun_String(code.c_str(), Py_file_input, globals, globals);
    if (done == nullptr) {
      PyErr_Print();
      return false;
    }
    Py_DECREF(done);
    return true;
  }
  // Returns a borrowed reference that the caller must not release, or null when the script defines
  // no such name.
  PyObject* Function(const char* name) { return PyDict_GetItemString(PyModule_GetDict(module), name); }
};
PythonPeers gPython;

class PythonSide {
 public:
  // Copies the input into a Python bytes object once, before timing starts, so the timed calls
  // work on a ready object. The two references are held until the destructor.
  PythonSide(const std::string& operation, const std::string& input)
      : operation_(PyUnicode_FromString(operation.c_str())),
        input_(PyBytes_FromStringAndSize(input.data(), static_cast<Py_ssize_t>(input.size()))) {}
  ~PythonSide() {
    Py_XDECREF(operation_);
    Py_XDECREF(input_);
  }
  std::string Output() {
    PyObject* r = PyObject_CallFunctionObjArgs(gPython.Function("output"), operation_, input_, nullptr);
    if (r == nullptr || !PyBytes_Check(r)) {
      PyErr_Print();
      Py_XDECREF(r);
      // This text stands in for the result, so the comparison in RunCase fails and the case is
      // reported instead of ending the run.
      return "(no output)";
    }
    std::string out(PyBytes_AsString(r), static_cast<size_t>(PyBytes_Size(r)));
    Py_DECREF(r);
    return out;
  }
  double Time(int calls) {
    PyObject* n = PyLong_FromLong(calls);
    // The script gets the number of calls and runs them itself, so entering the interpreter from
    // C++ is paid once per round and not once per call.
    PyObject* r = PyObject_CallFunctionObjArgs(gPython.Function("run"), operation_, input_, n, nullptr);
    Py_DECREF(n);
    const double t = r != nullptr ? PyFloat_AsDouble(r) : 0;
    Py_XDECREF(r);
    return t;
  }

 private:
  PyObject* operation_;
  PyObject* input_;
};

std::string Iconv(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open reports failure with -1 cast to the handle type, not with null.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  // Three bytes for one is the largest growth in the conversions used here: the euro sign is one
  // byte in Windows-1252 and three in UTF-8. Since the buffer and the descriptor are made anew in
  // each call, their cost is part of the peer's time.
  std::string out(3 * input.size() + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* w = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &w, &outLeft);
  iconv_close(cd);
  // Input that cannot be converted gives an empty string, which RunCase reports as a failure.
  if (done == static_cast<size_t>(-1)) return "";
  // outLeft is what iconv left unused: with 100 input bytes the buffer has 316, and 196 left over
  // means 120 were written.
  out.resize(out.size() - outLeft);
  return out;
}

// ---------------------------------------------------------------------------
// The cases

std::string Key(const char* declaration) { return std::string("StringGlobalsKZQ.") + declaration; }

// The cases fill these fields by position, so a new field belongs at the end, or each entry in
// Cases must change. When python is empty the two iconv names choose the peer, and they must then
// be set.
struct Case {
  std::string name;
  std::string peerName;
  std::vector<size_t> sizes;
  std::function<std::string(size_t)> input;
  uint32_t inputEncoding;
  std::function<REALstring(REALstring)> member;
  // A Python operation of StringPeers.py, or an iconv conversion.
  std::string python;
  const char* iconvTo = nullptr;
  const char* iconvFrom = nullptr;
  bool caseless = false;  // outputs compared without regard to letter case
  double goal = 0;        // the ratio to reach, 0 for none
};

// Changes the letters A to Z and leaves other bytes alone, whatever the locale, which is enough
// for hexadecimal digits.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

// Set once by main before the first case; RunCase multiplies it by the faults per call to fill the
// cost column.
double gFaultSeconds = 0;

// Calls per round so that a round takes about `target` seconds.
int CallsFor(const std::function<double(int)>& time, double target) {
  // One trial call sets the count: at 2 us and a target of 0.05 s a round has 25000 calls, and a
  // call slower than the target still gets 1. The floor of 1e-9 avoids a division by zero and
  // keeps the quotient within an int.
  const double once = std::max(time(1), 1e-9);
  return std::max(1, std::min(1 << 20, static_cast<int>(target / once)));
}

// Takes a copy to sort, so the caller's list keeps its order of rounds. The list must not be
// empty. An even count averages the middle two: 2, 5, 3, 9 gives (3 + 5) / 2 = 4.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::string Label(size_t size) {
  char label[32];
  // The shifts drop any remainder, but the sizes in Cases are whole KiB or MiB, so 1048576 prints
  // as 1 MiB with nothing lost.
  if (size >= (1u << 20)) {
    std::snprintf(label, sizeof label, "%zu MiB", size >> 20);
  } else {
    std::snprintf(label, sizeof label, "%zu KiB", size >> 10);
  }
  return label;
}

std::string Time(double seconds) {
  char text[32];
  if (seconds < 1e-3) {
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  }
  return text;
}

int RunCase(const Case& c, size_t size) {
  const std::string input = c.input(size);
  kzq::StringRef argument(input, c.inputEncoding);
  // The temporary StringRef lives to the end of the full expression, so the bytes are copied into
  // the std::string before it goes.
  Side ours{[&] { return std::string(kzq::StringRef(c.member(argument.get())).bytes()); },
            [&](int calls) {
              const auto start = Clock::now();
              // Each result is released inside the timed loop. That makes the release part of the
              // measured call and keeps large results from piling up over a round.
              for (int i = 0; i < calls; ++i) kzq::UnlockString(c.member(argument.get()));
              return Seconds(start);
            }};
  // Declared outside the branch because the functions in theirs refer to it and are called until
  // the end of RunCase.
  std::unique_ptr<PythonSide> python;
  Side theirs;
  if (!c.python.empty()) {
    python = std::make_unique<PythonSide>(c.python, input);
    theirs = {[&] { return python->Output(); }, [&](int calls) { return python->Time(calls); }};
  } else {
    theirs = {[&] { return Iconv(c.iconvTo, c.iconvFrom, input); },
              [&](int calls) {
                const auto start = Clock::now();
                for (int i = 0; i < calls; ++i) (void)Iconv(c.iconvTo, c.iconvFrom, input);
                return Seconds(start);
              }};
  }
  std::string a = ours.output(), b = theirs.output();
  if (c.caseless) {
    a = Lower(a);
    b = Lower(b);
  }
  // Two empty outputs count as a failure too; otherwise a peer and a member that both produced
  // nothing would pass as equal.
  if (a != b || a.empty()) {
    std::printf("%-31s %-7s outputs differ from %s (%zu and %zu bytes)\n", c.name.c_str(), Label(size).c_str(),
                c.peerName.c_str(), a.size(), b.size());
    return 1;
  }
  a.clear();
  b.clear();
  // clear alone keeps the capacity. At 64 MiB the two outputs would otherwise occupy memory all
  // through the timing.
  a.shrink_to_fit();
  b.shrink_to_fit();
  const double target = gQuick ? 0.01 : 0.05;
  const int ourCalls = CallsFor(ours.time, target), theirCalls = CallsFor(theirs.time, target);
  std::vector<double> ourTimes, theirTimes, ratios;
  long ourFaults = 0, theirFaults = 0;
  for (int r = 0; r < gRounds; ++r) {
    // Alternating which side goes first.
    for (int k = 0; k < 2; ++k) {
      // Round 0 runs ours then theirs, round 1 theirs then ours, so neither side always profits
      // from the caches and heap the other leaves behind.
      const bool oursNow = (r + k) % 2 == 0;
      const long before = MinorFaults();
      const double t = oursNow ? ours.time(ourCalls) / ourCalls : theirs.time(theirCalls) / theirCalls;
      const long faults = MinorFaults() - before;
      (oursNow ? ourTimes : theirTimes).push_back(t);
      (oursNow ? ourFaults : theirFaults) += faults;
    }
    // Both times come from the same round, so a slow spell of the machine tends to hit both and
    // partly cancels out. The reported ratio is the median of these and can differ from the
    // quotient of the two median times.
    ratios.push_back(theirTimes.back() / ourTimes.back());
  }
  const double ourMedian = Median(ourTimes), theirMedian = Median(theirTimes), ratio = Median(ratios);
  // The faults are summed over all rounds, so the divisor is rounds times calls: 7 rounds of 10
  // calls with 17920 faults make 256 per call.
  const double ourFaultsPerCall = static_cast<double>(ourFaults) / (gRounds * ourCalls);
  const double theirFaultsPerCall = static_cast<double>(theirFaults) / (gRounds * theirCalls);
  char goal[48] = "";
  // The unrounded median decides, so 4.996 against a goal of 5 prints as 5.00x and MISSED. A
  // missed goal does not make the case fail: RunCase still returns 0.
  if (c.goal > 0) std::snprintf(goal, sizeof goal, ">= %.0fx %s", c.goal, ratio >= c.goal ? "met" : "MISSED");
  char faults[96] = "";
  // The columns stay blank when both sides average less than one fault per call, where the cost
  // would say little.
  if (ourFaultsPerCall >= 1 || theirFaultsPerCall >= 1) {
    std::snprintf(faults, sizeof faults, "%8.0f %8.0f  %s", ourFaultsPerCall, theirFaultsPerCall,
                  Time(ourFaultsPerCall * gFaultSeconds).c_str());
  }
  std::printf("%-31s %-7s %11s %11s %7.2fx %6.2f-%-6.2f %-18s %-24s %s\n", c.name.c_str(), Label(size).c_str(),
              Time(ourMedian).c_str(), Time(theirMedian).c_str(), ratio, *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), c.peerName.c_str(), goal, faults);
  // Shows each row as soon as it is done, even when the output goes to a pipe or a file.
  std::fflush(stdout);
  return 0;
}

// The texts that Python's html.escape and our encoder write alike: no
// apostrophe, no control character but the line feed, nothing above ASCII.
std::string MarkupText(size_t n) { return Bytes(7).Words(n, "<>&\".,;:!?"); }

// Text with characters that the decoder gives back through names and numbers.
std::string EncodedMarkup(size_t n) {
  static const char* const pieces[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&#39;", "&eacute;", "&euro;",
                                       "&#128512;", "&nbsp;", "&copy;", "&#256;", "&mdash;"};
  Bytes b(11);
  const std::string words = b.Words(n, "");
  std::string s;
  s.reserve(n + 16);
  for (size_t i = 0; s.size() < n && i < words.size();) {
    // Runs of 1 to 24 bytes of plain text alternate with references. append stops at the end of
    // words, so a last run that is too long is harmless.
    const size_t run = 1 + b.Next() % 24;
    s.append(words, i, run);
    i += run;
    const std::string piece = pieces[b.Next() % std::size(pieces)];
    // Stops before a reference that would not fit, so none is cut in half. The last run may
    // already have passed n, which leaves the text up to 23 bytes longer than asked.
    if (s.size() + piece.size() > n) break;
    s += piece;
  }
  return s;
}

std::string UrlBytes(size_t n) {
  std::string s = Bytes(5).Random(n);
  for (char& c : s) {
    if (c == '~') c = '-';  // Python keeps "~"; it is escaped here
  }
  return s;
}

std::string QuotedPrintableText(size_t n) {
  // Short lines with CR LF ends: no soft breaks, and the peer writes CR LF too.
  std::string s = Bytes(9).Words(n, "=\t\xE9\xFC\x7F\x01", 24);
  std::string out;
  // A line has at least 24 bytes before its line feed, so the added carriage returns stay below
  // one in 24 and fit in the extra sixteenth.
  out.reserve(n + n / 16);
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  while (!out.empty() && out.back() != '\n') out.pop_back();
  return out;
}

std::string Windows1252Text(size_t n) {
  // UTF-8 of ASCII words and characters that Windows-1252 holds.
  static const char* const pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xC5\xA0", "\xE2\x80\x94", "\xC3\xBC", "\xC2\xA9"};
  Bytes b(13);
  std::string s;
  while (s.size() < n) {
    // Each turn adds 16 ASCII bytes and one character of two or three bytes, so s can pass n in
    // the middle of a character.
    s += b.Words(16, "");
    s += pieces[b.Next() % std::size(pieces)];
  }
  while (s.size() > n) {
    // Cut at a character boundary.
    s.pop_back();
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    // Removes the lead byte once its continuation bytes are gone. If the cut leaves E2 82 of a
    // three-byte character, the loop above takes 82 and this line E2. The result can be a few
    // bytes shorter than n but is valid UTF-8.
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  }
  return s;
}

// Comes out shorter than n, because the characters of two and three bytes shrink to one.
std::string Windows1252Bytes(size_t n) { return Iconv("WINDOWS-1252", "UTF-8", Windows1252Text(n)); }

std::vector<Case> Cases(bool quick) {
  const std::vector<size_t> three = quick ? std::vector<size_t>{1u << 10, 1u << 20}
                                          : std::vector<size_t>{1u << 10, 1u << 20, 64u << 20};
  const std::vector<size_t> two = three;
  auto one = [](const char* declaration) {
    // Binds while the list is built, so main loads the plug-in before it calls Cases. The slot is
    // captured by value because the function outlives this call.
    auto slot = kzq::Bind<REALstring(REALstring)>(Key(declaration));
    return std::function<REALstring(REALstring)>([slot](REALstring s) { return slot(s); });
  };
  auto python = [](const char* operation) { return std::string(operation); };
  // Members with further arguments are bound here, and the lambdas below fix those arguments so
  // that they fit the one-string shape of Case::member.
  auto count = kzq::Bind<int32_t(REALstring, REALstring)>(
      Key("CountOccurancesKZQ(s as string, find as string) as integer"));
  auto xorSlot = kzq::Bind<REALstring(REALstring, REALstring, int32_t)>(
      Key("StringXORKZQ(data as string, XorMask as string, MaskOffset as integer = 0) as string"));
  auto qp = kzq::Bind<REALstring(REALstring, int32_t)>(
      Key("EncodingToQuotedPrintableKZQ(s as string, LineLen as integer = 72) as string"));
  auto html = kzq::Bind<REALstring(REALstring, int32_t)>(
      Key("EncodingToHTMLKZQ(s as string, options as integer = 0) as string"));
  auto url = kzq::Bind<REALstring(REALstring, int32_t)>(Key("EncodingToURLKZQ(s as string, options as integer) as string"));
  auto html0 = [html](REALstring s) { return html(s, 0); };

  std::vector<Case> cases;
  // binascii.hexlify writes lower-case digits, so this case sets caseless and the letter case of
  // the digits does not count as a difference.
  cases.push_back({"EncodingToHexKZQ", "binascii.hexlify", three, [](size_t n) { return Bytes(1).Random(n); }, kBytes,
                   one("EncodingToHexKZQ(s as string) as string"), python("hex-encode"), nullptr, nullptr, true, 5});
  cases.push_back({"DecodingFromHexKZQ", "binascii.unhexlify", three,
                   [](size_t n) {
                     std::string hex;
                     // Half as many bytes as digits: 1 KiB of hexadecimal text comes from 512
                     // bytes.
                     const std::string bytes = Bytes(2).Random(n / 2);
                     static const char digits[] = "0123456789ABCDEF";
                     // unsigned char matters: a byte such as C3 would be negative as a signed
                     // char, and its shift would index before the table. Here it gives digits 12
                     // and 3, written C3.
                     for (unsigned char b : bytes) {
                       hex += digits[b >> 4];
                       hex += digits[b & 15];
                     }
                     return hex;
                   },
                   kASCII, one("DecodingFromHexKZQ(s as string) as string"), python("hex-decode")});
  cases.push_back({"CountOccurancesKZQ", "bytes.count", three, [](size_t n) { return Bytes(3).Words(n, ",."); }, kASCII,
                   [count](REALstring s) {
                     // Static, so the search string is made on the first call only and not in each
                     // timed one.
                     static kzq::StringRef find("an", kASCII);
                     // The count becomes text because RunCase compares and releases strings. The
                     // small cost of making that string is part of the plug-in's time.
                     const std::string n = std::to_string(count(s, find.get()));
                     return kzq::NewString(n, kASCII);
                   },
                   python("count")});
  cases.push_back({"StringXORKZQ", "Python int XOR", three, [](size_t n) { return Bytes(4).Random(n); }, kBytes,
                   [xorSlot](REALstring s) {
                     static kzq::StringRef mask("ABCDEFGHIJKLMNOP", kASCII);
                     return xorSlot(s, mask.get(), 0);
                   },
                   python("xor")});
  cases.push_back({"EncodingToHTMLKZQ", "html.escape", two, MarkupText, kUTF8, html0, python("html-encode"), nullptr,
                   nullptr, false, 3});
  cases.push_back({"DecodingFromHTMLKZQ", "html.unescape", two, EncodedMarkup, kASCII,
                   one("DecodingFromHTMLKZQ(s as string) as string"), python("html-decode"), nullptr, nullptr, false,
                   10});
  cases.push_back({"EncodingToURLKZQ", "quote_from_bytes", two, UrlBytes, kBytes,
                   [url](REALstring s) { return url(s, 0); }, python("url-encode"), nullptr, nullptr, false, 10});
  cases.push_back({"DecodingFromURLKZQ", "unquote_to_bytes", two,
                   [](size_t n) {
                     kzq::StringRef s(UrlBytes(n / 2), kBytes);
                     // The input is the plug-in's own encoding of n / 2 bytes, made before timing.
                     // Escaped bytes take three characters, so its real length only roughly
                     // follows the size in the table.
                     auto encode = kzq::Bind<REALstring(REALstring)>(Key("EncodingToURLKZQ(s as string) as string"));
                     return std::string(kzq::StringRef(encode(s.get())).bytes());
                   },
                   kASCII, one("DecodingFromURLKZQ(s as string) as string"), python("url-decode")});
  cases.push_back({"EncodingToQuotedPrintableKZQ", "binascii.b2a_qp", two, QuotedPrintableText, kBytes,
                   [qp](REALstring s) { return qp(s, 72); }, python("qp-encode"), nullptr, nullptr, false, 2});
  cases.push_back({"DecodingFromQuotedPrintableKZQ", "binascii.a2b_qp", two,
                   [qp](size_t n) {
                     // Encoded text with line feeds for line ends, as the decoder writes them.
                     kzq::StringRef s(Bytes(10).Words(n, "=\xE9\xFC\x7F", 200), kBytes);
                     // The source lines are about 200 bytes long and the limit is 76, so the
                     // encoded text holds soft line breaks for the decoders to join.
                     std::string encoded(kzq::StringRef(qp(s.get(), 76)).bytes());
                     std::string lf;
                     for (size_t i = 0; i < encoded.size(); ++i) {
                       // Drops a carriage return only when a line feed follows; one standing alone
                       // is kept. "a=", CR, LF, "b" becomes "a=", LF, "b".
                       if (encoded[i] == '\r' && i + 1 < encoded.size() && encoded[i + 1] == '\n') continue;
                       lf += encoded[i];
                     }
                     return lf;
                   },
                   kASCII, one("DecodingFromQuotedPrintableKZQ(s as string) as string"), python("qp-decode"), nullptr,
                   nullptr, false, 2});
  // The empty python name selects the iconv peer, and with no goal given that column stays blank.
  cases.push_back({"EncodingToCP1252KZQ", "iconv", two, Windows1252Text, kUTF8,
                   one("EncodingToCP1252KZQ(s as string) as string"), "", "WINDOWS-1252", "UTF-8"});
  cases.push_back({"DecodingFromCP1252KZQ", "iconv", two, Windows1252Bytes, kBytes,
                   one("DecodingFromCP1252KZQ(s as string) as string"), "", "UTF-8", "WINDOWS-1252"});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> filters;
  bool huge = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      gQuick = true;
      // Options are read from left to right: "--quick --rounds 9" runs 9 rounds, while "--rounds 9
      // --quick" runs 3.
      gRounds = 3;
    } else if (a == "--rounds" && i + 1 < argc) {
      // atoi gives 0 for text that is no number; the lower bound turns that into one round.
      gRounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--size" && i + 1 < argc) {
      // In bytes, and matched exactly against the sizes of a case: 1048576 selects the 1 MiB rows,
      // and a size not in the list runs nothing.
      gOnlySize = static_cast<size_t>(std::atoll(argv[++i]));
    } else if (a == "--huge-pages") {
      huge = true;
    } else {
      filters.push_back(a);
    }
  }
  // The C library reads its tunables when a process starts, so the program sets the variable and
  // starts itself again with the same arguments. The second time the variable is there, which
  // stops it from repeating. A value set by the user is left as it is.
  if (huge && std::getenv("GLIBC_TUNABLES") == nullptr) {
    setenv("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1);
    execv("/proc/self/exe", argv);
    // Reached only when execv failed, since on success it does not return.
    std::perror("execv");
    return 1;
  }
  if (!gPython.Start()) return 1;

  kzq::Host& host = kzq::Host::Get();
  host.Options().version = 2019.03;
  host.LoadPlugin(std::string(KZQ_PLUGIN_DIR) + "/libKZQString.linuxintel64");

  gFaultSeconds = PageFaultSeconds();
  // Printed at the start and again at the end, so a reader can tell whether other work on the
  // machine may have disturbed the figures.
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("String plug-in against its peers in one process; load average %.2f %.2f %.2f on %ld cores; "
              "one page fault costs %.2f us here%s\n",
              load[0], load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN), gFaultSeconds * 1e6,
              std::getenv("GLIBC_TUNABLES") != nullptr ? " (allocator on huge pages)" : "");
  std::printf("%d rounds each; times are medians of one call, ratio = peer / plug-in with its lowest and highest "
              "round; faults per call (plug-in, peer) and their cost to the plug-in\n",
              gRounds);
  std::printf("%-31s %-7s %11s %11s %8s %-13s %-18s %-24s %s\n", "member", "size", "plug-in", "peer", "ratio",
              "spread", "peer", "goal", "faults: ours  peer  cost");
  int failures = 0;
  for (const Case& c : Cases(gQuick)) {
    bool wanted = filters.empty();
    // A case runs when its name contains at least one filter, with letter case respected: "Hex"
    // selects both the encoder and the decoder.
    for (const std::string& f : filters) wanted = wanted || c.name.find(f) != std::string::npos;
    if (!wanted) continue;
    for (size_t size : c.sizes) {
      if (gOnlySize == 0 || size == gOnlySize) failures += RunCase(c, size);
    }
  }
  getloadavg(load, 3);
  std::printf("load average at the end: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  // The exit status reports outputs that differ, not goals that were missed.
  return failures == 0 ? 0 : 1;
}
