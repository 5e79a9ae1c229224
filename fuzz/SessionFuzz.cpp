/*
 * Turns the bytes of one fuzz input into browser actions against a web application, then checks
 * that its sessions end. RunSession wraps the bytes in an Input, from which a Driver opens a
 * browser, takes steps and quits the sessions. The value makers draw from the same Input, so a
 * read added or removed shifts the meaning of the bytes after it. The event loop is drained after
 * each step and before the target's Reset, so that queued work does not reach the next input. Two
 * classes at the end look after a target's signal handlers and folder.
 */
#include "SessionFuzz.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include "Library/EventLoop.h"
#include "Library/Picture.h"
#include "Library/Text.h"
#include "Web/Endpoints.h"
#include "Web/Protocol.h"
#include "Web/UserAgent.h"
#include "Web/WebControlWrapper.h"

namespace kzq::fuzz {

namespace {

// Bounds a run whose input still has bytes left, and one whose steps find no active browser and so
// read none.
constexpr size_t kMaxSteps = 160;
// Browsers stay in the driver's list until Finish, so this limits how many an input opens, not how
// many are connected at once.
constexpr size_t kMaxBrowsers = 3;
// These four are 64 bits wide, the 32-bit limits too, so that kInt32Max + 1 and kInt32Min - 1 in
// the table below do not overflow.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
// How deep a browser message may nest, and how many arrays AnyValue puts
// around a value at most.
constexpr int kMessageDepth = static_cast<int>(web::kMaxMessageDepth);
// Leaves room for nesting well past the limit, while AnyValue cuts its chains here, so that
// building and freeing a value recurses to a bounded depth.
constexpr int kMostNesting = kMessageDepth + 36;

// ---- values -----------------------------------------------------------------------

const int64_t kIntegers[] = {0,         1,         -1,         2,         13,        255,       256,
                             999,       1000,      1001,       9999,      10000,     10001,     65535,
                             65536,     100000,    100001,     kInt32Max, kInt32Min, kInt32Max + 1,
                             kInt32Min - 1,        int64_t{1} << 53,      (int64_t{1} << 53) + 1,
                             kInt64Max - 1000,     kInt64Max - 1,         kInt64Max, kInt64Min, kInt64Min + 1};
// Doubles around the ends of the 32-bit and 64-bit integers, where a conversion to an integer no
// longer fits, besides tiny and huge ones. 9007199254740993.0 has no exact double and is stored as
// 9007199254740992.
const double kDoubles[] = {-0.0,          0.5,           -0.5,    1.5,    1e-308, 5e-324, 2147483647.5, 2147483648.0,
                           -2147483649.0, 9007199254740993.0,     9.2e18, 9.3e18, -9.3e18, 1e19,  1.8446744073709552e19,
                           9.2e21,        1e22,          -1e22,   3.4e38, 1e308,  -1e308, 1.7976931348623157e308};
// Numbers in quotes, for places that expect a number and might convert a string: two around the
// end of int64, and forms that some parsers take and others refuse.
const char* const kNumbersAsText[] = {"0",   "1",        "-1",   "1.5", "1e308", "-0",  "9223372036854775807",
                                      "9223372036854775808", "NaN", "Infinity", "0x10", " 1", "", "1,5", "13"};

// Texts that mean something somewhere: names, paths, markup, quotes, the
// edges of UTF-8.
const std::string kTexts[] = {
    "a",         "",           " ",      "\t\r\n",        std::string("a\0b", 3), "Admin", "admin", "Joe", ".", "..",
    "../",       "../../etc/passwd",     "/",             "/tmp",    "a/b",  "database.rsd",  "log.txt",   "test.db",
    "%00",       "%2e%2e%2f",  "<script>alert(1)</script>", "' OR '1'='1", "\"", "\\", "\xEF\xBF\xBF", "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8", "\xE2\x80\xAE", "c1", "#c1",  "_kzqShown",     "data:image/png;base64,", "13", "\x7F", "%",
    "&token=x&message=y",  "755",  "999",  "-1",  "a b c",  "*"};

// The target's own words, empty until SetWords is called. A static inside the function exists at
// its first use, whatever the order in which files are initialised.
std::vector<std::string>& Words() {
  static std::vector<std::string> words;
  return words;
}

// A text at or near a length where handling may change. The last two lengths sit on both sides of
// kMaxTextValue: the longest text within it, and one byte more.
std::string LongText(Input& in) {
  static const size_t kLengths[] = {1000, 16384, 16385, 65536, 65537, web::kMaxTextValue, web::kMaxTextValue + 1};
  const size_t n = kLengths[in.Below(std::size(kLengths))];
  switch (in.Below(3)) {
    case 0: return std::string(n, 'x');
    case 1: {
      // Two bytes a character: a cut by bytes falls inside one.
      std::string text;
      // The loop adds whole pairs, so an odd length is passed by one byte: for 16385, 8192 pairs
      // give 16384, still short, and one more gives 16386.
      text.reserve(n + 1);
      while (text.size() < n) text += "\xC3\xA9";
      return text;
    }
    default: {
      // Words of five bytes with blanks between, so a text may end up to four bytes past n: 16384
      // becomes 3277 words, or 16385 bytes.
      std::string text;
      while (text.size() < n) text += "word ";
      return text;
    }
  }
}

// The bytes of a few real pictures, made once.
const std::vector<std::string>& Pictures() {
  // Encoding is slow next to reading an input, so the pictures are made at the first call and
  // shared by the inputs that follow.
  static const std::vector<std::string> pictures = [] {
    std::vector<std::string> made;
    // Five sizes in two formats give ten pictures, with PNG and JPEG taking turns in the list.
    const std::array<std::array<int32_t, 2>, 5> sizes{{{4, 3}, {1, 1}, {280, 153}, {300, 232}, {301, 233}}};
    for (const auto& size : sizes) {
      for (Picture::Format format : {Picture::Format::PNG, Picture::Format::JPEG}) {
        Picture picture(size[0], size[1]);
        // A pattern rather than one flat colour. The cast keeps the low byte: at i = 37, 259
        // becomes 3.
        for (size_t i = 0; i < picture.Pixels().size(); ++i) picture.Pixels()[i] = static_cast<uint8_t>(i * 7);
        made.emplace_back(picture.GetData(format).Bytes());
      }
    }
    return made;
  }();
  return pictures;
}

// What a signature pad's script sends: a data URL of its picture, or not quite.
std::string PictureDataURL(Input& in) {
  const std::vector<std::string>& pictures = Pictures();
  std::string bytes = pictures[in.Below(pictures.size())];
  // A PNG file begins with the byte 0x89 and then 'P', a JPEG file with 0xFF 0xD8. This is read
  // before the bytes are changed, so the label further down names the format the picture had at
  // first.
  const bool png = bytes.size() > 1 && bytes[1] == 'P';
  // Values 0 to 3 fall to the default, so about half of the pictures keep their bytes.
  switch (in.Below(8)) {
    // The + 1 lets the cut keep the whole picture as well as nothing at all.
    case 4: bytes = bytes.substr(0, in.Below(bytes.size() + 1)); break;  // cut short
    case 5:
      // The | 1 makes the mask nonzero: its lowest bit is set, so the chosen byte does change.
      if (!bytes.empty()) bytes[in.Below(bytes.size())] ^= static_cast<char>(in.Byte() | 1);
      break;
    case 6: bytes = in.Bytes(4096); break;
    // 100000 to 400000 bytes are added behind the end of a picture that is otherwise whole.
    case 7: bytes += std::string((1 + in.Below(4)) * 100000, 't'); break;  // more bytes than its pixels need
    default: break;
  }
  // Encoded after the change, so damaged pictures still arrive as proper Base64 and reach the
  // picture decoder. The faults in the URL itself come from the switch below.
  std::string encoded = EncodeBase64(String::FromBytes(bytes)).ToUTF8();
  // Values 0 to 4 give the proper URL. The others drop the prefix, swap the payload, name another
  // type, leave out the Base64 mark or cut the encoded text in half.
  switch (in.Below(10)) {
    case 5: return encoded;
    case 6: return "data:image/png;base64," + AnyText(in);
    case 7: return "data:image/gif;base64," + encoded;
    case 8: return "data:image/png," + bytes;
    case 9: return "data:;base64," + encoded.substr(0, encoded.size() / 2);
    default: return std::string(png ? "data:image/png;base64," : "data:image/jpeg;base64,") + encoded;
  }
}

// What an HTTP request's head can carry, as the server's parser lets it
// through to a handler: a target without blanks or control characters, a
// header value without line ends or NUL, neither of them long.
constexpr size_t kHeadText = 4096;

// A blank in the target would end it early in the request line. The character is taken as
// unsigned, since a signed byte from 0x80 up would be negative, count as below the blank, and be
// erased.
std::string Target(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; }),
             text.end());
  // Cut after the erasing, so that the limit counts the characters that are sent.
  return text.substr(0, kHeadText);
}

// Blanks and tabs stay, unlike in Target. A line end left in would start another header.
std::string HeaderValue(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; }),
             text.end());
  return text.substr(0, kHeadText);
}

// Percent-encodes each byte but letters, digits and - _ . ~, so a blank becomes %20 and the two
// UTF-8 bytes C3 A9 become %C3%A9.
std::string FormEncode(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because std::isalnum is undefined for a negative char, and because the shift below
  // must give a digit index from 0 to 15.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high half of the byte first, then the low: 0xC3 gives digits[12] and digits[3], "C3".
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

}  // namespace

// ---- the input ----------------------------------------------------------------------

size_t Input::Below(size_t n) {
  // With one choice or none no byte is read. The result is 0 even for n = 0, so a caller must not
  // use it as an index into an empty list.
  if (n <= 1) return 0;
  size_t value = Byte();
  // Up to 256 choices take one byte, more take two. With n = 300 the bytes 1 and 45 make 301,
  // which gives 1. Two bytes reach 65535 at most, so for a larger n the values above that do not
  // come up.
  if (n > 256) value = value << 8 | Byte();
  return value % n;
}

uint64_t Input::Word() {
  uint64_t value = 0;
  // The first byte read ends up as the highest.
  for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
  return value;
}

// The length comes first, in one byte. The value 255 says that the length is in two further bytes.
std::string Input::Bytes(size_t max) {
  size_t n = Byte();
  if (n == 255) n = size_t{Byte()} << 8 | Byte();
  // Cut to the caller's limit and to what the input has left. The inner min keeps the subtraction
  // from wrapping round to a huge number should at_ lie past the end.
  n = std::min({n, max, size_ - std::min(at_, size_)});
  std::string bytes(reinterpret_cast<const char*>(data_ + std::min(at_, size_)), n);
  // Moves on by the bytes returned, not by the length asked for, so what the limit cut off is read
  // by the next call.
  at_ += n;
  return bytes;
}

// Small numbers, listed edges and arbitrary 64-bit values. The types differ on purpose: a Json
// remembers whether it holds a signed, an unsigned or a floating number.
Json Number(Input& in) {
  switch (in.Below(7)) {
    case 0: return static_cast<int64_t>(in.Byte());
    // From -1 for the byte 0 down to -256 for 255, so zero is left to the case above.
    case 6: return -static_cast<int64_t>(in.Byte()) - 1;
    case 1:
    case 2: return kIntegers[in.Below(std::size(kIntegers))];
    case 3: return kDoubles[in.Below(std::size(kDoubles))];
    // The two largest unsigned values. Neither fits int64_t, so code that reads the number as
    // signed gets a negative one.
    case 4: return std::numeric_limits<uint64_t>::max() - in.Below(2);
    default: return static_cast<int64_t>(in.Word());
  }
}

// Three in eight draws take a listed text, three take raw bytes of the input, and the other two a
// target's word, a number in quotes or a run of letters.
std::string AnyText(Input& in) {
  switch (in.Below(8)) {
    case 0:
    case 1:
    case 2: return kTexts[in.Below(std::size(kTexts))];
    case 3:
    case 4:
    case 5: {
      std::string bytes = in.Bytes(4096);
      // An input that has run out gives no bytes, and a fixed text stands in. The empty text still
      // comes from the list above.
      return bytes.empty() ? std::string("text") : bytes;
    }
    case 6:
      // The flag is read only where there are words, so a target that sets none spends no byte on
      // it.
      if (!Words().empty() && in.Flag()) return Words()[in.Below(Words().size())];
      return kNumbersAsText[in.Below(std::size(kNumbersAsText))];
    // The shorter form is one letter repeated 0 to 255 times.
    default: return in.Rarely(4) ? LongText(in) : std::string(in.Byte(), static_cast<char>('a' + in.Below(26)));
  }
}

// Replaces the earlier words and does not add to them. Call it before the first input: a later
// change would give the same bytes another meaning.
void SetWords(std::vector<std::string> words) { Words() = std::move(words); }

// Any JSON value, built by recursion. The depth counts the levels around the value, and both the
// containers and the nesting case below stop by it.
Json AnyValue(Input& in, int depth) {
  switch (in.Below(11)) {
    case 0: return nullptr;
    case 1: return in.Flag();
    case 2:
    case 3: return Number(in);
    case 4:
    case 5: return AnyText(in);
    case 6: return kNumbersAsText[in.Below(std::size(kNumbersAsText))];
    case 7: {
      Json array = Json::array();
      // From depth 3 on arrays are empty, and so are the objects below, which ends the recursion
      // through them even when each draw picks a container.
      const size_t n = depth < 3 ? in.Below(5) : 0;
      for (size_t i = 0; i < n; ++i) array.push_back(AnyValue(in, depth + 1));
      return array;
    }
    case 8: {
      static const char* const kKeys[] = {"id", "name", "args", "values", "text", "value", "button", "x", "", "__proto__"};
      Json object = Json::object();
      const size_t n = depth < 3 ? in.Below(4) : 0;
      // A key drawn twice overwrites its first value, so the object may have fewer than n members.
      for (size_t i = 0; i < n; ++i) object[kKeys[in.Below(std::size(kKeys))]] = AnyValue(in, depth + 1);
      return object;
    }
    case 9: return Json::array({Number(in), Number(in)});
    default: {
      // Nesting about the depth a message may have, and well past it, but
      // never deeper than kMostNesting however many of these the input
      // chains: the framework refuses a message nested past its limit
      // unparsed, so a deeper one reaches nothing more.
      static const int kDepths[] = {10, kMessageDepth - 2, kMessageDepth - 1, kMessageDepth, kMessageDepth + 1,
                                    kMostNesting};
      // The arrays already around this value count against the limit. If an outer call has used up
      // all of kMostNesting, the difference is 0.
      const int nesting = std::min(kDepths[in.Below(std::size(kDepths))], kMostNesting - depth);
      // Ends such a chain with a plain number instead of recursing again.
      if (nesting <= 0) return Number(in);
      // Within it, a value without members (depth 3 and more).
      Json value = AnyValue(in, std::max(depth + nesting, 3));
      // Wrapped from the inside out, one array a turn. The value is moved, since a copy each turn
      // would copy all the inner levels again.
      for (int i = nesting; i > 0; --i) value = Json::array({std::move(value)});
      return value;
    }
  }
}

// The typical value is built before the call, so its bytes are spent even when another value takes
// its place.
Json Mutated(Input& in, Json typical) { return in.Rarely(5) ? AnyValue(in) : std::move(typical); }

// The hooks below have defaults that change nothing, so a target overrides just those it needs.
TestBrowser::Options Application::BrowserOptions(Input&) { return TestBrowser::Options(); }

// A target may rewrite the text here before it is sent. By default it goes out as it was drawn.
void Application::ScreenText(WebSession&, const std::string&, std::string&, Input&) {}

// A target returns false to hold an event back.
bool Application::Sends(WebSession&, const std::string&, const std::string&) { return true; }

// ---- the loop -------------------------------------------------------------------------

void Drain() {
  // Runs the event loop until it has nothing queued. Each turn posts a marker for the idle loop
  // and runs until the marker has been reached.
  EventLoop& loop = EventLoop::Main();
  // The bound ends the call for an application that posts new work each time the loop falls idle;
  // it then returns with work still queued.
  for (int turn = 0; turn < 1000; ++turn) {
    // Shared with the posted function, so the flag does not depend on this stack frame.
    auto reached = std::make_shared<bool>(false);
    loop.PostWhenIdle([reached] { *reached = true; });
    size_t ran = 0;
    // The application's quit stops the loop; what is queued still runs here.
    for (int start = 0; start < 10 && !*reached; ++start) {
      // A stopped loop returns before the marker is reached, so it is started again, up to ten
      // times.
      ran += loop.RunUntil([reached] { return *reached; }, std::chrono::seconds(20));
      // Twenty seconds without an idle turn: something holds the loop.
      KZQ_FUZZ_CHECK(*reached || loop.Stopped());
    }
    KZQ_FUZZ_CHECK(*reached);
    // A count of one is the marker itself. Anything more may have queued further work, so another
    // turn follows.
    if (ran <= 1) return;
  }
}

void InSession(TestBrowser& browser, const std::function<void()>& code) {
  // Without a session the code is not run at all, so a caller must not rely on its effects.
  Ref<WebSession> session = browser.Session();
  if (!session) return;
  web::ControlsOf(*session).Run(code);
  // Lets the browser take in what the code sent, so its elements are up to date for the next step.
  browser.Pump();
}

// ---- the driver -------------------------------------------------------------------------

namespace {

// KZQ_FUZZ_TRACE=1 in the environment: what each input does, on standard
// error, to follow an input that broke a target.
bool Tracing() {
  // The variable's presence decides, not its value: KZQ_FUZZ_TRACE=0 turns tracing on too. It is
  // read once, at the first call.
  static const bool tracing = std::getenv("KZQ_FUZZ_TRACE") != nullptr;
  return tracing;
}

// Details are cut to 400 bytes. Callers whose detail is costly to build, such as a dumped message,
// ask Tracing() themselves first.
void Trace(const std::string& what, const std::string& detail = std::string()) {
  if (!Tracing()) return;
  std::fprintf(stderr, "fuzz: %s %s\n", what.c_str(), detail.substr(0, 400).c_str());
}

using Element = TestBrowser::Element;

// Plays one input. It holds references to the target, the input and the application, so it must be
// gone before the target replaces its application.
class Driver {
 public:
  Driver(Application& target, Input& in) : target_(target), in_(in), app_(target.App()) {}

  void Run() {
    // Opened before the loop, so even an empty input runs a session from hello to quit.
    NewBrowser(true);
    for (size_t step = 0; step < kMaxSteps && !in_.Empty() && !app_.IsQuitting(); ++step) {
      Step();
      // The work a step caused is done before the next one, so that the next choice is made from
      // what the browser then shows.
      Drain();
      if (TestBrowser* browser = Active()) Trace("  now on", browser->CurrentPageName());
    }
    // Runs however the loop ended, also when the application has quit.
    Finish();
  }

 private:
  // Null when there is no browser, as when the application was quitting before the first could
  // open.
  TestBrowser* Active() { return active_ < browsers_.size() ? browsers_[active_].get() : nullptr; }

  void Step() {
    TestBrowser* browser = Active();
    if (browser == nullptr) return;
    // Twenty equal chances. Events take four of them, one aimed at a wrong target, and user
    // actions three, since these reach the most of an application's own code.
    switch (in_.Below(20)) {
      case 0:
      case 1:
      case 2: return SendEvent(*browser, false);
      case 3: return SendEvent(*browser, true);
      case 4:
      case 5: return SendChanges(*browser);
      case 6:
      case 7:
      case 8: return UserAction(*browser);
      case 9: return Resize(*browser);
      case 10: return StructuralMessage(*browser);
      case 11: return TextMessage(*browser);
      case 12: return RowWindow(*browser);
      case 13: return Upload(*browser);
      case 14: return ErrorReport(*browser);
      case 15: return Download(*browser);
      case 16: return Rehello(*browser);
      case 17: return Browsers();
      case 18: return target_.ShowPage(*browser, in_);
      default: return Ping(*browser);
    }
  }

  // A browser on a new session, brought where the input chooses.
  void NewBrowser(bool first) {
    // Does nothing at the limit or while the application quits. The options have not been drawn at
    // this point, so no byte is spent.
    if (browsers_.size() >= kMaxBrowsers || app_.IsQuitting()) return;
    const TestBrowser::Options options = target_.BrowserOptions(in_);
    auto browser = std::make_unique<TestBrowser>(app_, options);
    const bool opened = browser->Open();
    // The application serves every browser it supports while it has not quit.
    KZQ_FUZZ_CHECK(opened || app_.IsQuitting() || !IsSupportedBrowser(BrowserFromUserAgent(options.userAgent)));
    // Noted even when opening failed, so that Finish checks that no such session remains.
    sessions_.push_back(browser->SessionIdentifier());
    if (opened) target_.Begin(*browser, in_);
    Trace("session", browser->SessionIdentifier() + " on " + browser->CurrentPageName());
    browsers_.push_back(std::move(browser));
    // The first browser has index 0, which active_ already holds.
    if (!first) active_ = browsers_.size() - 1;
  }

  // ---- what the browser shows -------------------------------------------------------

  std::vector<const Element*> OnScreen(const TestBrowser& browser, const char* kind = nullptr) const {
    // The pointers lead into the browser's own elements, so they are to be used before a message
    // or an action can change what it shows.
    std::vector<const Element*> found;
    for (const auto& [id, element] : browser.Elements()) {
      if (kind != nullptr && element.kind != kind) continue;
      if (browser.IsOnScreen("#" + id)) found.push_back(&element);
    }
    return found;
  }

  const Element* Pick(const std::vector<const Element*>& elements) {
    // Null for an empty list. A list of one spends no byte, as Below(1) reads none.
    return elements.empty() ? nullptr : elements[in_.Below(elements.size())];
  }

  // An id the session's events may not reach, or no control's at all.
  std::string WrongID(TestBrowser& browser) {
    switch (in_.Below(6)) {
      case 0: {
        // A control the browser knows that is not on the screen (another
        // page's, a closed dialog's).
        std::vector<std::string> hidden;
        // Gathers what OnScreen leaves out, so that events go to controls which exist but cannot
        // be reached by a user at the moment.
        for (const auto& [id, element] : browser.Elements()) {
          if (!browser.IsOnScreen("#" + id)) hidden.push_back(id);
        }
        if (!hidden.empty()) return hidden[in_.Below(hidden.size())];
        // With nothing hidden, a made-up id of the same form, which may happen to be a real
        // control's.
        return "c" + std::to_string(in_.Byte());
      }
      case 1: {
        // A control of another session.
        for (const auto& other : browsers_) {
          // The first other browser that has elements serves; which of its controls is left to the
          // input.
          if (other.get() != &browser && !other->Elements().empty()) {
            auto it = other->Elements().begin();
            std::advance(it, static_cast<std::ptrdiff_t>(in_.Below(other->Elements().size())));
            return it->first;
          }
        }
        return "c0";
      }
      // In the form that control ids have, but with a number up to 65535, the most two bytes give.
      case 2: return "c" + std::to_string(in_.Below(100000));
      case 3: return std::to_string(in_.Byte());
      default: return AnyText(in_);
    }
  }

  std::string Token(TestBrowser& browser) {
    // Mostly the right token, without which messages might get no further than the token check.
    // Else one character too long, half of it, any text or none.
    if (!in_.Rarely(12)) return browser.Token();
    switch (in_.Below(4)) {
      case 0: return browser.Token() + "x";
      case 1: return browser.Token().substr(0, browser.Token().size() / 2);
      case 2: return AnyText(in_);
      default: return std::string();
    }
  }

  // ---- sending ------------------------------------------------------------------------

  // Every text a control would take from the message, and its event, first
  // go by the target.
  void Screen(TestBrowser& browser, Json& message) {
    Ref<WebSession> session = browser.Session();
    // A value that is no object has no event or changes to look at and passes unscreened.
    if (!session || !message.is_object()) return;
    auto event = message.find("event");
    if (event != message.end() && event->is_object()) {
      auto id = event->find("id");
      auto name = event->find("name");
      if (id != event->end() && id->is_string() && name != event->end() && name->is_string() &&
          !target_.Sends(*session, id->get<std::string>(), name->get<std::string>())) {
        *event = nullptr;
      }
    }
    auto changes = message.find("changes");
    if (changes == message.end() || !changes->is_array()) return;
    for (Json& change : *changes) {
      if (!change.is_object()) continue;
      auto id = change.find("id");
      auto values = change.find("values");
      // A change with an id of another type, or without an object of values, names no control to
      // ask the target about, so it stays as it is.
      if (id == change.end() || !id->is_string() || values == change.end() || !values->is_object()) continue;
      auto text = values->find("text");
      // Only strings under "text" are screened. Values of other types go out unchanged.
      if (text == values->end() || !text->is_string()) continue;
      std::string screened = text->get<std::string>();
      target_.ScreenText(*session, id->get<std::string>(), screened, in_);
      *text = screened;
    }
  }

  void Send(TestBrowser& browser, Json message) {
    // Before the trace, so that the trace shows what is really sent.
    Screen(browser, message);
    if (Tracing()) Trace("message", web::DumpJson(message));
    browser.SendRaw(message);
  }

  Json EventMessage(TestBrowser& browser, const std::string& id, const std::string& name, Json args) {
    Json message{{"type", "event"}, {"token", Token(browser)}};
    // Three forms of a message: with one to three changes, with an empty list, and without the
    // member.
    if (in_.Rarely(4)) message["changes"] = Changes(browser, 1 + in_.Below(3));
    else if (!in_.Rarely(8)) message["changes"] = Json::array();
    Json event{{"id", id}, {"name", name}};
    // Moved only when used. Without this the event arrives with no "args" member, which is
    // different from an empty list.
    if (!in_.Rarely(10)) event["args"] = std::move(args);
    // One more member with any name. If the text drawn is "id" or "name", it overwrites the proper
    // one.
    if (in_.Rarely(16)) event[AnyText(in_)] = AnyValue(in_);
    message["event"] = std::move(event);
    return message;
  }

  // ---- events ---------------------------------------------------------------------------

  std::string EventName(const std::string& kind) {
    // Events that fit each kind of control, which EventName takes in six draws of eight.
    static const std::map<std::string, std::vector<const char*>> kByKind = {
        {"button", {"Action"}},
        {"timer", {"Action"}},
        {"textfield", {"KeyPressed"}},
        {"textarea", {"KeyPressed"}},
        {"searchfield", {"KeyPressed"}},
        {"listbox", {"Window", "DoubleClick"}},
        {"fileuploader", {"FileAdded", "FileRemoved", "UploadFailed"}},
        {"dialog", {"Dismissed", "CloseBox"}},
        {"wrapper", {WebControlWrapper::kShownEvent, "Changed", "DebugMessage"}},
    };
    // Known names whatever the control, with some in the wrong case and an empty one, to see that
    // a control turns down events that are not its own.
    static const char* const kAll[] = {"Action",    "KeyPressed",    "Window",       "DoubleClick",
                                       "FileAdded", "FileRemoved",   "UploadFailed", "Dismissed",
                                       "CloseBox",  "_kzqShown",     "Changed",      "DebugMessage",
                                       "Open",      "Shown",         "SelectionChanged", "TextChanged",
                                       "",          "action",        "changed",      "ExecuteEvent"};
    auto it = kByKind.find(kind);
    switch (in_.Below(8)) {
      case 6: return kAll[in_.Below(std::size(kAll))];
      case 7: return AnyText(in_);
      default:
        // A kind not in the table, or the empty kind of a wrong id, has no events of its own, so
        // any listed name is taken.
        if (it == kByKind.end()) return kAll[in_.Below(std::size(kAll))];
        return it->second[in_.Below(it->second.size())];
    }
  }

  Json RowNumber() {
    static const int64_t kRows[] = {0, 1, 2, 3, 4, 5, -1, -2, 10, 199, 200, 201, 9999, 10000, 10001, 10002};
    // Passed through Mutated, so the result need not be a number.
    return Mutated(in_, kRows[in_.Below(std::size(kRows))]);
  }

  std::string FileKey() {
    static const char* const kKeys[] = {"f0", "f1", "f2", "f3", "", "a b", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "\xC3\xA4"};
    return in_.Rarely(8) ? AnyText(in_) : kKeys[in_.Below(std::size(kKeys))];
  }

  // The arguments an event of that name takes, each possibly of another type.
  Json Arguments(TestBrowser& browser, const std::string& name) {
    // Builds the arguments by position, in the order the named event expects. Names not handled
    // here get arbitrary ones in the last branch.
    Json args = Json::array();
    if (name == "Window") {
      args.push_back(RowNumber());
      static const int64_t kCounts[] = {1, 2, 200, 1000, 1001, 0, -1};
      args.push_back(Mutated(in_, kCounts[in_.Below(std::size(kCounts))]));
    } else if (name == "DoubleClick") {
      args.push_back(Mutated(in_, static_cast<int64_t>(in_.Byte())));
      args.push_back(Mutated(in_, static_cast<int64_t>(in_.Byte())));
      args.push_back(Mutated(in_, Json{{"button", Mutated(in_, in_.Below(4))},
                                       {"shift", Mutated(in_, in_.Flag())},
                                       {"control", in_.Flag()},
                                       {"alt", in_.Flag()},
                                       {"meta", in_.Flag()}}));
    } else if (name == "KeyPressed") {
      static const int64_t kCodes[] = {13, 13, 13, 9, 27, 0, 32, 65, 65535, 65536, -1};
      args.push_back(Mutated(in_, kCodes[in_.Below(std::size(kCodes))]));
    } else if (name == "FileAdded") {
      args.push_back(Mutated(in_, FileKey()));
      args.push_back(Mutated(in_, AnyText(in_)));
      args.push_back(Mutated(in_, Number(in_)));
      static const char* const kTypes[] = {"image/png", "text/plain", "", "application/octet-stream"};
      args.push_back(Mutated(in_, in_.Flag() ? Json(kTypes[in_.Below(std::size(kTypes))]) : Json(AnyText(in_))));
    } else if (name == "FileRemoved") {
      args.push_back(Mutated(in_, FileKey()));
    } else if (name == "UploadFailed") {
      const Json upload = LastUpload(browser);
      // With an upload pending, the flag chooses between its real ticket and any text. Without one
      // the flag is not read.
      args.push_back(Mutated(in_, upload.is_object() && in_.Flag() ? upload.value("ticket", "") : AnyText(in_)));
      static const int64_t kStatuses[] = {0, 200, 400, 413, 500, 999, 1000, -1};
      args.push_back(Mutated(in_, kStatuses[in_.Below(std::size(kStatuses))]));
      args.push_back(Mutated(in_, AnyText(in_)));
    } else if (name == "Changed") {
      args.push_back(Mutated(in_, PictureDataURL(in_)));
    } else if (name == "DebugMessage") {
      args.push_back(Mutated(in_, AnyText(in_)));
    } else {
      // One argument more than a message may carry, or up to three of any kind.
      const size_t n = in_.Rarely(16) ? web::kMaxEventArguments + 1 : in_.Below(4);
      for (size_t i = 0; i < n; ++i) args.push_back(AnyValue(in_));
      // Leaves before the step below, which needs at least one argument: with none, size() - 1
      // would wrap round to a huge index.
      return args;
    }
    // Arguments left out or added.
    switch (in_.Below(8)) {
      case 6: args.erase(args.size() - 1); break;
      case 7: args.push_back(AnyValue(in_)); break;
      default: break;
    }
    return args;
  }

  void SendEvent(TestBrowser& browser, bool wrongTarget) {
    // Without an element, by choice or because the screen is empty, the event goes to a wrong id
    // and its name comes from the common list.
    const Element* element = wrongTarget ? nullptr : Pick(OnScreen(browser));
    const std::string id = element != nullptr ? element->id : WrongID(browser);
    const std::string name = EventName(element != nullptr ? element->kind : std::string());
    Send(browser, EventMessage(browser, id, name, Arguments(browser, name)));
  }

  // ---- changed values ---------------------------------------------------------------------

  Json Change(TestBrowser& browser, const Element* element) {
    // Builds one entry of "changes": the property that suits the kind of control, at times another
    // one besides it.
    Json values = Json::object();
    const std::string kind = element != nullptr ? element->kind : std::string();
    if (kind == "textfield" || kind == "textarea" || kind == "searchfield") {
      values["text"] = Mutated(in_, AnyText(in_));
    } else if (kind == "checkbox") {
      values["value"] = Mutated(in_, in_.Flag());
    } else if (kind == "listbox" || kind == "popupmenu") {
      values["listIndex"] = RowNumber();
    } else if (kind == "radiogroup") {
      values["selected"] = Mutated(in_, Json::array({RowNumber(), RowNumber()}));
    }
    // Kinds without a value of their own, such as a button, come here with an empty object and so
    // get some property in any case.
    if (values.empty() || in_.Rarely(8)) {
      static const char* const kProperties[] = {"text", "value", "listIndex", "selected", "caption", "enabled",
                                                "visible", "rows", ""};
      values[in_.Flag() ? std::string(kProperties[in_.Below(std::size(kProperties))]) : AnyText(in_)] =
          AnyValue(in_);
    }
    const std::string id = element != nullptr ? element->id : WrongID(browser);
    return Json{{"id", id}, {"values", std::move(values)}};
  }

  Json Changes(TestBrowser& browser, size_t count) {
    Json changes = Json::array();
    // Collected once for all the changes, as nothing is sent in between. The same element may be
    // picked more than once.
    const std::vector<const Element*> elements = OnScreen(browser);
    for (size_t i = 0; i < count; ++i) {
      const Element* element = in_.Rarely(6) ? nullptr : Pick(elements);
      changes.push_back(Change(browser, element));
    }
    return changes;
  }

  void SendChanges(TestBrowser& browser) {
    Json message{{"type", "event"}, {"token", Token(browser)}, {"changes", Changes(browser, 1 + in_.Below(4))}};
    // Changes alone, as the browser sends them when a value changes, or
    // before an event of the screen.
    if (in_.Flag()) {
      // A third form arises when the flag is off and the screen is empty: the message then has no
      // "event" member at all.
      message["event"] = nullptr;
    } else if (const Element* element = Pick(OnScreen(browser))) {
      const std::string name = EventName(element->kind);
      message["event"] = Json{{"id", element->id}, {"name", name}, {"args", Arguments(browser, name)}};
    }
    Send(browser, std::move(message));
  }

  // ---- what a user does -------------------------------------------------------------------

  void UserAction(TestBrowser& browser) {
    // Buttons are listed three times, so they get three of nine chances.
    static const char* const kKinds[] = {"button", "button", "button", "textfield", "textarea", "searchfield",
                                         "checkbox", "timer", "dialog"};
    const char* kind = kKinds[in_.Below(std::size(kKinds))];
    const Element* element = Pick(OnScreen(browser, kind));
    // With no such control on the screen the step ends here, its byte spent.
    if (element == nullptr) return;
    const std::string path = "#" + element->id;
    const std::string k = kind;
    Trace("user", k + " " + element->id + " " + element->props.value("name", ""));
    Ref<WebSession> session = browser.Session();
    // The browser's own actions below do not pass through Send, so the target is asked here
    // instead of in Screen.
    if (session && !target_.Sends(*session, element->id, k == "dialog" ? "CloseBox" : "Action")) return;
    if (k == "button") {
      browser.Click(path);
    } else if (k == "checkbox") {
      browser.SetChecked(path, in_.Flag());
    } else if (k == "timer") {
      browser.FireTimer(path);
    } else if (k == "dialog") {
      browser.CloseDialog(path);
    } else if (in_.Rarely(3)) {
      browser.PressKey(path, in_.Rarely(4) ? in_.Byte() : 13);
    } else {
      std::string text = AnyText(in_);
      const std::string id = element->id;
      // Text that is typed goes round Screen too, so the target gets to rewrite it before it is
      // sent.
      if (Ref<WebSession> session = browser.Session()) target_.ScreenText(*session, id, text, in_);
      browser.Type(path, text);
    }
  }

  // ---- other messages ------------------------------------------------------------------------

  void Resize(TestBrowser& browser) {
    // Widths from 320 to 2360 and heights from 200 to 2240, in steps of 8: the byte 255 gives 320
    // + 2040.
    Json message{{"type", "resize"},
                 {"token", Token(browser)},
                 {"width", Mutated(in_, int64_t{320} + in_.Byte() * 8)},
                 {"height", Mutated(in_, int64_t{200} + in_.Byte() * 8)}};
    if (in_.Flag()) message["changes"] = Changes(browser, 1 + in_.Below(3));
    if (in_.Rarely(4)) message.erase(in_.Flag() ? "width" : "height");
    Send(browser, std::move(message));
  }

  void Ping(TestBrowser& browser) {
    Json message{{"type", "ping"}, {"token", Token(browser)}};
    // Changes may come with a ping as well, where no event follows them.
    if (in_.Rarely(4)) message["changes"] = Changes(browser, 1);
    Send(browser, std::move(message));
  }

  // A message whose shape no browser sends.
  void StructuralMessage(TestBrowser& browser) {
    const Element* element = Pick(OnScreen(browser));
    const std::string id = element != nullptr ? element->id : WrongID(browser);
    const std::string name = EventName(element != nullptr ? element->kind : std::string());
    // Starts from a message of the proper shape, so that each change below leaves the rest of it
    // plausible and the handler reads further before it refuses.
    Json message = EventMessage(browser, id, name, Arguments(browser, name));
    // Case 9 may replace the message with a value that has no members. The loop then stops, since
    // the other cases index it by name.
    for (size_t n = 1 + in_.Below(3); n > 0 && message.is_object(); --n) {
      switch (in_.Below(12)) {
        case 0: {
          static const char* const kTypes[] = {"hello", "ping", "resize", "event", "Event", "", "EVENT", "events"};
          message["type"] = in_.Flag() ? Json(kTypes[in_.Below(std::size(kTypes))]) : AnyValue(in_);
          break;
        }
        case 1:
          if (in_.Flag()) message.erase("token");
          else message["token"] = AnyValue(in_);
          break;
        case 2:
          if (in_.Flag()) message.erase("changes");
          else message["changes"] = AnyValue(in_);
          break;
        case 3: {
          // More changes than a message may carry.
          Json changes = Json::array();
          // The <= adds one entry more than the limit allows.
          for (size_t i = 0; i <= web::kMaxChangesPerMessage; ++i) changes.push_back(Json{{"id", id}, {"values", Json::object()}});
          message["changes"] = std::move(changes);
          break;
        }
        case 4: message["event"] = in_.Flag() ? Json(nullptr) : AnyValue(in_); break;
        case 5:
          // An event that an earlier turn made null or another type is left alone, since setting a
          // member by name on a string, say, would throw.
          if (message["event"].is_object()) message["event"]["id"] = AnyValue(in_);
          break;
        case 6:
          if (message["event"].is_object()) message["event"]["name"] = AnyValue(in_);
          break;
        case 7:
          if (message["event"].is_object()) message["event"]["args"] = AnyValue(in_);
          break;
        case 8: message[AnyText(in_)] = AnyValue(in_); break;
        case 9: message = AnyValue(in_); break;
        case 10: {
          // Entries that are each wrong in another way: ids or values of the wrong type or absent,
          // or no object at all.
          static const Json kBroken[] = {Json{{"id", 5}}, Json{{"values", 1}}, "x", Json::array(), nullptr,
                                         Json{{"id", "c1"}, {"values", Json::array()}}};
          // An earlier turn may have removed the list or replaced it. Naming a missing member
          // creates it as null, which is then made an array.
          if (!message["changes"].is_array()) message["changes"] = Json::array();
          message["changes"].push_back(kBroken[in_.Below(std::size(kBroken))]);
          break;
        }
        default: {
          // The same control twice, with values that disagree.
          Json change = Change(browser, element);
          Json again = Change(browser, element);
          // The first change comes again at the end, so a handler that applies them in order ends
          // on the first one's values, not on those in the middle.
          message["changes"] = Json::array({change, again, change});
          break;
        }
      }
    }
    Send(browser, std::move(message));
  }

  // A message that is not quite JSON, or JSON no encoder writes.
  void TextMessage(TestBrowser& browser) {
    // The message is written with this text as a valid string, which is then replaced in the
    // finished JSON by something an encoder would not write.
    static const char* const kPlaceholder = "@@kzq-fuzz@@";
    const Element* element = Pick(OnScreen(browser));
    const std::string id = element != nullptr ? element->id : WrongID(browser);
    Json message;
    // The odd value goes to one of three places: an event's argument, a changed row or a width.
    switch (in_.Below(3)) {
      case 0:
        message = Json{{"type", "event"},
                       {"token", browser.Token()},
                       {"event", Json{{"id", id}, {"name", EventName(element != nullptr ? element->kind : "")},
                                      {"args", Json::array({kPlaceholder})}}}};
        break;
      case 1:
        message = Json{{"type", "event"},
                       {"token", browser.Token()},
                       {"changes", Json::array({Json{{"id", id}, {"values", Json{{"listIndex", kPlaceholder}}}}})}};
        break;
      default:
        message = Json{{"type", "resize"}, {"token", browser.Token()}, {"width", kPlaceholder}, {"height", 500}};
        break;
    }
    // SendText does not screen, so this has to happen while the message is still a Json value.
    Screen(browser, message);
    std::string text = web::DumpJson(message);
    static const char* const kLiterals[] = {
        "1e400", "-1e400", "1E999", "-0", "-0.0", "0.0e0", "123456789012345678901234567890",
        "-9223372036854775809", "18446744073709551616", "NaN", "Infinity", "-Infinity", "0x1F", "01", "1.", ".5",
        "+1", "\"\\ud800\"", "\"\\udfff\\ud800\"", "\"\\u0000\"", "\"\xff\"", "\"\xc0\xaf\"", "\"\xe2\x82\"",
        "\"\xf8\x88\x80\x80\x80\"", "\"\xed\xa0\x80\"", "[", "{}", "\"\\", "true", "null", "\"a\nb\""};
    // The quotes are replaced along with the text, so that the literal stands bare:
    // "width":"@@kzq-fuzz@@" becomes "width":1e400.
    const std::string quoted = std::string("\"") + kPlaceholder + "\"";
    const size_t at = text.find(quoted);
    switch (in_.Below(9)) {
      case 0:
      case 1:
      case 2:
        // Screen may have set the event to null, and the placeholder went with it. There is then
        // nothing to replace.
        if (at != std::string::npos) text.replace(at, quoted.size(), kLiterals[in_.Below(std::size(kLiterals))]);
        break;
      // Anything from an empty message to the whole one.
      case 3: text = text.substr(0, in_.Below(text.size() + 1)); break;
      case 4: text += in_.Flag() ? std::string("}") : in_.Bytes(64); break;
      // A byte order mark or blanks before the first brace.
      case 5: text = (in_.Flag() ? "\xEF\xBB\xBF" : " \n\t") + text; break;
      case 6: {
        // Nested deeper, or with more values, than a message may be.
        const size_t n = in_.Flag() ? web::kMaxMessageDepth + 1 : web::kMaxMessageElements + 1;
        std::string deep;
        if (n == web::kMaxMessageDepth + 1) {
          deep = std::string(n, '[') + std::string(n, ']');
        } else {
          // The first 0 stands outside the loop because it has no comma, so the loop starts at 1
          // and the list has n values.
          deep = "[0";
          for (size_t i = 1; i < n; ++i) deep += ",0";
          deep += "]";
        }
        if (at != std::string::npos) text.replace(at, quoted.size(), deep);
        break;
      }
      // Position 1 is just behind the opening brace, so the added member comes before the real
      // type.
      case 7: text.insert(1, "\"type\":\"ping\","); break;  // a second member of the same name
      default:
        // One byte over the size limit, in blanks, or raw bytes of the input without any shape.
        text = in_.Rarely(16) ? std::string(web::kMaxMessageBytes + 1, ' ') : in_.Bytes(512);
        break;
    }
    Trace("text", text);
    browser.SendText(text);
  }

  void RowWindow(TestBrowser& browser) {
    // Any list, on the screen or not: a long one takes windows wherever it is.
    std::vector<const Element*> lists;
    for (const auto& [id, element] : browser.Elements()) {
      if (element.kind == "listbox") lists.push_back(&element);
    }
    const Element* list = Pick(lists);
    const std::string id = list != nullptr ? list->id : WrongID(browser);
    // One to 1200 rows from a listed row number. The lines below at times put any number in place
    // of either.
    Json args = Json::array({RowNumber(), Mutated(in_, int64_t{1} + in_.Below(1200))});
    if (in_.Rarely(4)) args[0] = Number(in_);
    if (in_.Rarely(8)) args[1] = Number(in_);
    // The right token and no changes, so that the row numbers decide what happens.
    Json message{{"type", "event"}, {"token", browser.Token()}, {"event", Json{{"id", id}, {"name", "Window"}, {"args", args}}}};
    Send(browser, std::move(message));
  }

  // ---- requests beside the channel -----------------------------------------------------------

  // The last upload the server asked the browser for ({ticket, url, keys, max}), or null.
  static Json LastUpload(const TestBrowser& browser) {
    const auto& ops = browser.ControlOperations();
    // From the newest operation backwards, so the first match is the last upload asked for. The
    // data is returned as a copy.
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
      if (it->value("name", "") == "upload" && it->contains("data")) return (*it)["data"];
    }
    return nullptr;
  }

  void Upload(TestBrowser& browser) {
    const Json upload = LastUpload(browser);
    // Without a pending upload the address has the same form but an arbitrary ticket.
    std::string url = upload.is_object() && upload.contains("url") && upload["url"].is_string()
                          ? upload["url"].get<std::string>()
                          : "/_kzq/s/" + browser.SessionIdentifier() + "/upload/" + AnyText(in_);
    std::vector<std::string> keys;
    if (upload.is_object() && upload.contains("keys") && upload["keys"].is_array()) {
      for (const Json& key : upload["keys"]) {
        if (key.is_string()) keys.push_back(key.get<std::string>());
      }
    }
    // A key of its own makes sure of at least one part to consider, and at times adds a file the
    // server did not ask for.
    if (keys.empty() || in_.Rarely(6)) keys.push_back(FileKey());
    if (in_.Rarely(6) && !keys.empty()) keys.push_back(keys.front());  // a file twice
    const std::string boundary = in_.Rarely(8) ? AnyText(in_).substr(0, 200) : "kzqfuzz" + std::to_string(in_.Byte());
    std::string body;
    for (const std::string& key : keys) {
      // A file that was announced but is not sent.
      if (in_.Rarely(8)) continue;
      body += "--" + boundary + "\r\n";
      body += "Content-Disposition: form-data; name=\"" + key + "\"";
      if (!in_.Rarely(8)) body += "; filename=\"" + (in_.Flag() ? std::string("f.txt") : AnyText(in_)) + "\"";
      if (in_.Rarely(8)) body += "; filename*=UTF-8''" + FormEncode(AnyText(in_));
      body += "\r\n";
      if (in_.Flag()) body += "Content-Type: " + (in_.Flag() ? std::string("text/plain") : AnyText(in_)) + "\r\n";
      if (in_.Rarely(16)) body += "X-Long: " + std::string(17 * 1024, 'h') + "\r\n";
      body += "\r\n";
      // The bytes may hold anything, a line that looks like a boundary included.
      body += in_.Bytes(4096);
      body += "\r\n";
    }
    // Without the closing line the body ends as if the connection had broken off.
    if (!in_.Rarely(8)) body += "--" + boundary + "--\r\n";
    std::string contentType = "multipart/form-data; boundary=" + boundary;
    // Values 0 to 6 keep the proper type. The others leave the boundary out, name another type,
    // quote it, or give one that is not the body's.
    switch (in_.Below(12)) {
      case 7: contentType = "multipart/form-data"; break;
      case 8: contentType = "text/plain"; break;
      case 9: contentType = "multipart/form-data; boundary=\"" + boundary + "\""; break;
      // One character more than the 70 a MIME boundary may have.
      case 10: contentType = "multipart/form-data; boundary=" + std::string(71, 'b'); break;
      case 11: url += AnyText(in_); break;
      default: break;
    }
    const char* method = in_.Rarely(10) ? "GET" : "POST";
    // Last, as the address may have had text added just above.
    url = Target(url);
    // The boundary may contain line ends, which the header loses and the body keeps, so the two
    // can differ.
    unsigned status = Request(browser, method, url, body, HeaderValue(contentType));
    Trace("upload", std::string(method) + " " + url + " " + std::to_string(status) + " " + contentType);
    // The request may have made the server send something over the channel, and the browser takes
    // it in here.
    browser.Pump();
  }

  // A request of the browser's; where it loads the application page (its
  // address, as a reload would), the session that page was made for is one
  // of the input's, which nothing connects.
  unsigned Request(TestBrowser& browser, const std::string& method, const std::string& url,
                   const std::string& body = std::string(),
                   const std::string& contentType = "application/x-www-form-urlencoded") {
    unsigned status = 0;
    const std::string answer = browser.Request(method, url, body, &status, contentType);
    // Empty unless the answer is an application page, for which the server has made a new session.
    const std::string loaded = TestBrowser::SessionOfPage(answer);
    if (!loaded.empty()) {
      sessions_.push_back(loaded);
      // No browser in the list belongs to such a session, so Finish has to find it by this
      // identifier to quit it. The other list serves the check that it is gone.
      loaded_.push_back(loaded);
    }
    return status;
  }

  void ErrorReport(TestBrowser& browser) {
    std::string body;
    if (!in_.Rarely(8)) body += "message=" + FormEncode(AnyText(in_));
    if (!in_.Rarely(4)) body += "&userdetails=" + FormEncode(AnyText(in_));
    // Values 0 to 4 send the right token. The others send none, any text, or the right one
    // followed by a second.
    switch (in_.Below(8)) {
      case 5: break;
      case 6: body += "&token=" + FormEncode(AnyText(in_)); break;
      case 7: body += "&token=" + browser.Token() + "&token=x"; break;
      default: body += "&token=" + browser.Token(); break;
    }
    // Replaces the form as a whole, so the token is gone too.
    if (in_.Rarely(8)) body = in_.Bytes(1024);
    std::string session = in_.Rarely(10) ? AnyText(in_) : browser.SessionIdentifier();
    unsigned status = Request(browser, in_.Rarely(10) ? "GET" : "POST", Target("/_kzq/s/" + session + "/error"), body);
    Trace("error report", std::to_string(status) + " " + body);
    browser.Pump();
  }

  void Download(TestBrowser& browser) {
    // The address the browser was last sent to, if there is one, so that downloads the application
    // really offered are fetched.
    std::string url = browser.NavigatedTo();
    const std::string base = "/_kzq/s/" + browser.SessionIdentifier() + "/";
    if (url.empty()) url = base + "files/" + AnyText(in_);
    // Values 0 to 4 leave the address as it is. Cases 5 to 7 alter it, and 8 to 11 put another in
    // its place.
    switch (in_.Below(12)) {
      case 5: url += AnyText(in_); break;
      case 6: url = url.substr(0, in_.Below(url.size() + 1)); break;
      case 7: url += "?" + AnyText(in_); break;
      case 8: url = base + "cookies/" + AnyText(in_); break;
      case 9: url = "/_kzq/" + AnyText(in_); break;
      case 10: url = kTexts[in_.Below(std::size(kTexts))]; break;
      case 11: url = "/_kzq/s/" + AnyText(in_) + "/files/x"; break;
      default: break;
    }
    static const char* const kMethods[] = {"GET", "GET", "GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
    const char* method = kMethods[in_.Below(std::size(kMethods))];
    url = Target(url);
    unsigned status = Request(browser, method, url);
    Trace("request", std::string(method) + " " + url + " " + std::to_string(status));
    browser.Pump();
  }

  // ---- hellos, channels and other browsers ---------------------------------------------------

  void Rehello(TestBrowser& browser) {
    Json fields = Json::object();
    // A field drawn twice keeps its later value, so fewer than n may be set.
    for (size_t n = 1 + in_.Below(3); n > 0; --n) {
      switch (in_.Below(8)) {
        case 0:
        case 1: fields["time"] = Mutated(in_, Number(in_)); break;
        case 2:
        case 3: fields["timezoneOffset"] = Mutated(in_, Number(in_)); break;
        case 4: fields["width"] = Mutated(in_, Number(in_)); break;
        case 5: fields["height"] = Mutated(in_, Number(in_)); break;
        case 6: fields["language"] = AnyValue(in_); break;
        default: fields[in_.Flag() ? "session" : "token"] = AnyValue(in_); break;
      }
    }
    if (Tracing()) Trace("hello", web::DumpJson(fields));
    // The order matters: the fields must be set before the reconnect, which sends the hello.
    browser.SetHelloFields(std::move(fields));
    // The result is not checked, since a hello with such fields may be refused. Finish asks again
    // with a proper one.
    browser.Reconnect();
    // Cleared, or each later reconnect of this browser would send the odd fields again.
    browser.SetHelloFields(Json::object());
  }

  void Browsers() {
    switch (in_.Below(6)) {
      case 0: return NewBrowser(false);
      case 1:
        if (!browsers_.empty()) active_ = in_.Below(browsers_.size());
        return;
      case 2:
        // The browser stays in the list and stays active, so the steps after this one act without
        // a channel until a reconnect.
        if (TestBrowser* browser = Active()) browser->Disconnect();
        return;
      case 3:
        if (TestBrowser* browser = Active()) browser->Reconnect();
        return;
      case 4: {
        // A session whose page loaded and whose script failed before its
        // channel opened: its report comes before any hello.
        if (browsers_.size() >= kMaxBrowsers || app_.IsQuitting()) return;
        auto browser = std::make_unique<TestBrowser>(app_, target_.BrowserOptions(in_));
        // Load fetches the page without opening the channel, unlike Open.
        if (!browser->Load()) return;
        sessions_.push_back(browser->SessionIdentifier());
        ErrorReport(*browser);
        // The active browser stays the same, but case 1 may switch to this one later, still
        // without a channel.
        browsers_.push_back(std::move(browser));
        return;
      }
      default: {
        // A browser that comes back with a remember-me cookie.
        if (browsers_.size() >= kMaxBrowsers || app_.IsQuitting()) return;
        auto browser = std::make_unique<TestBrowser>(app_, target_.BrowserOptions(in_));
        // Either any text that a header can carry or a fixed value of 128 letters.
        browser->SetCookie("AutoLogin", in_.Flag() ? HeaderValue(AnyText(in_)) : std::string(128, 'A'));
        if (!browser->Open()) return;
        sessions_.push_back(browser->SessionIdentifier());
        browsers_.push_back(std::move(browser));
        active_ = browsers_.size() - 1;
        return;
      }
    }
  }

  // ---- after the input ---------------------------------------------------------------------------

  void Finish() {
    // The steps here depend on their order: check the last session, quit them all, let the loop
    // finish, and only then count.
    Drain();
    const bool quitting = app_.IsQuitting();
    // The session the input drove last still answers a hello with its page.
    TestBrowser* last = Active();
    Ref<WebSession> lastSession = last != nullptr ? last->Session() : nullptr;
    // A session that ended during the input has no page to show, so this is asked only of one that
    // is still running.
    if (!quitting && lastSession && !lastSession->HasQuit() && !last->QuitReceived()) {
      // An ordinary hello, so a failure comes from the state of the session and not from odd
      // fields.
      last->SetHelloFields(Json::object());
      KZQ_FUZZ_CHECK(last->Reconnect());
      KZQ_FUZZ_CHECK(!last->CurrentPageName().empty());
    }
    for (const auto& browser : browsers_) {
      Ref<WebSession> session = browser->Session();
      // Quitting goes through InSession, so that it runs as the session's own code and the browser
      // hears of it.
      if (session && !session->HasQuit()) InSession(*browser, [&] { session->Quit(); });
    }
    // The browsers are destroyed before the count, so that none of them can still hold a
    // connection open.
    browsers_.clear();
    for (const std::string& identifier : loaded_) {
      // Null if the session has ended by itself.
      Ref<WebSession> session = app_.SessionWithIdentifier(String(identifier));
      // Run directly, as there is no browser whose messages would need pumping.
      if (session && !session->HasQuit()) web::ControlsOf(*session).Run([&] { session->Quit(); });
    }
    // Lets work that the quitting has queued run before the session table is checked.
    Drain();
    // The session table holds none of them any more.
    KZQ_FUZZ_CHECK(app_.SessionCount() == 0);
    // Sessions whose page was loaded but never connected are counted apart, so both counts must be
    // zero.
    KZQ_FUZZ_CHECK(app_.UnconnectedSessionCount() == 0);
    // The counts could be right while a lookup still finds an old session, so each identifier is
    // tried as well.
    for (const std::string& identifier : sessions_) {
      KZQ_FUZZ_CHECK(!app_.SessionWithIdentifier(String(identifier)));
    }
    // And the application still makes a session for a new browser.
    if (!app_.IsQuitting()) {
      TestBrowser witness(app_);
      // Loading is enough to make a session. It is quit at once, so that the next input starts
      // with none.
      KZQ_FUZZ_CHECK(witness.Load());
      Ref<WebSession> session = witness.Session();
      KZQ_FUZZ_CHECK(session);
      InSession(witness, [&] { session->Quit(); });
      KZQ_FUZZ_CHECK(app_.SessionCount() == 0);
    }
  }

  Application& target_;
  Input& in_;
  WebApplication& app_;
  // Grows up to kMaxBrowsers and is emptied only in Finish, so an index into it stays valid
  // through the steps.
  std::vector<std::unique_ptr<TestBrowser>> browsers_;
  size_t active_ = 0;
  // Identifiers noted during the input, which Finish expects to be unknown at the end. They are
  // kept as text, so they do not keep a session alive.
  std::vector<std::string> sessions_;
  // The sessions of the application pages that requests loaded.
  std::vector<std::string> loaded_;
};

}  // namespace

// Puts the defaults into the argument list: a name and -timeout=10 become five arguments, with
// -timeout=10 last. The list is static because libFuzzer reads it after the return, so call this
// once: a second call would append to it.
void DefaultFlags(int* argc, char*** argv) {
  static const char* const kFlags[] = {"-entropic=0", "-len_control=20", "-timeout=60"};
  // Right after the program's name: flags of the command line come later and win.
  static std::vector<char*> args;
  args.push_back((*argv)[0]);
  // The cast is needed for the type of argv. These are literals, so nobody may write to them.
  for (const char* flag : kFlags) args.push_back(const_cast<char*>(flag));
  for (int i = 1; i < *argc; ++i) args.push_back((*argv)[i]);
  // An argument list ends in a null pointer, which the count below leaves out.
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

void RunSession(Application& target, const uint8_t* data, size_t size) {
  // Reads from the caller's bytes, which libFuzzer keeps for the length of the call.
  Input in(data, size);
  {
    // The inner block destroys the driver, and its browsers with it, before Reset, which may
    // replace the application the driver refers to.
    Driver driver(target, in);
    driver.Run();
  }
  // Destroying the driver may queue work for the present application, which has to run before
  // Reset.
  Drain();
  target.Reset();
}

// ---- the sanitizers ------------------------------------------------------------------------------

// A whole session allocates a few megabytes: with AddressSanitizer's
// quarantine of freed memory at its default (256 MiB) each allocation finds
// memory never touched, and a run takes about four times as long as with
// a quarantine of 32 MiB, which still holds the memory of several inputs.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=32"; }

// ---- signals ---------------------------------------------------------------------------------------

struct KeepSignalHandlers::Saved {
  // Indexed by signal number, so slot 0 is not used.
  struct sigaction actions[NSIG];
  std::terminate_handler terminate;
};

// Takes note of the handlers in place, and the destructor puts them back. Code that installs its
// own, such as an application's start, thus runs within the object's scope.
KeepSignalHandlers::KeepSignalHandlers() : saved_(new Saved()) {
  // A null second argument makes sigaction report the present handler without changing it. Results
  // are not checked, and the parentheses in new Saved() zero the slots of signals that cannot be
  // read.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, nullptr, &saved_->actions[signal]);
  saved_->terminate = std::get_terminate();
}

KeepSignalHandlers::~KeepSignalHandlers() {
  for (int signal = 1; signal < NSIG; ++signal) {
    // The system lets no process change the handling of these two.
    if (signal != SIGKILL && signal != SIGSTOP) sigaction(signal, &saved_->actions[signal], nullptr);
  }
  std::set_terminate(saved_->terminate);
  delete saved_;
}

// ---- the folder --------------------------------------------------------------------------------------

namespace fs = std::filesystem;

namespace {

// Removes a folder that may hold entries without permissions. Errors are ignored, as this runs at
// exit, where nobody could act on them.
void RemoveFolder(const std::string& path) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Given before the iterator moves on, because moving on is what opens a directory just
    // visited, and that fails without read permission.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

// The sandboxes' roots, removed at exit.
std::vector<std::string>* gRoots = nullptr;

void RemoveRoots() {
  // The folders go in the order they were made. gRoots is never deleted, so it is still there at
  // exit.
  for (const std::string& root : *gRoots) RemoveFolder(root);
}

}  // namespace

Sandbox::Sandbox(const std::string& prefix) {
  std::error_code ec;
  // /dev/shm is kept in memory, which spares the disk many small writes. Where it is absent or not
  // writable, the usual temporary folder serves.
  fs::path base = fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                                                     : fs::temp_directory_path();
  std::string pattern = (base / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the name it chose over the X's in the same buffer, so pattern must be writable
  // and root_ is taken from it afterwards.
  KZQ_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
  root_ = pattern;
  // The application's folder lies one level below the root, so that CheckRoot can see what was
  // written beside it.
  folder_ = root_ + "/app";
  KZQ_FUZZ_CHECK(mkdir(folder_.c_str(), 0700) == 0);
  // The first sandbox registers the clean-up, and later ones only add their roots to the list.
  if (gRoots == nullptr) {
    gRoots = new std::vector<std::string>();
    std::atexit(&RemoveRoots);
  }
  gRoots->push_back(root_);
}

// Catches an application that a crafted path has led one level up, out of its folder.
void Sandbox::CheckRoot() const {
  DIR* dir = opendir(root_.c_str());
  KZQ_FUZZ_CHECK(dir != nullptr);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Nothing lands beside the application's folder.
    KZQ_FUZZ_CHECK(name == "." || name == ".." || name == "app");
  }
  closedir(dir);
}

std::vector<Sandbox::Entry> Sandbox::Entries() const {
  std::vector<Entry> entries;
  DIR* dir = opendir(folder_.c_str());
  // An unreadable or missing folder gives an empty list, which Restore then reports as entries
  // lost.
  if (dir == nullptr) return entries;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    // lstat looks at a symbolic link itself and not at what it points to. An entry that vanished
    // in the meantime is left out.
    if (lstat((folder_ + "/" + name).c_str(), &info) != 0) continue;
    entries.push_back(Entry{name, info.st_ino, info.st_mode});
  }
  closedir(dir);
  // readdir promises no order, and sorting gives the same list for the same folder.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Brings the folder back to the noted entries and returns false if some are lost, on which a
// target has to start afresh. It looks at the top level alone and does not compare contents, so a
// target must reset the data inside kept files itself.
bool Sandbox::Restore(const std::vector<Entry>& entries, mode_t folderMode) const {
  struct stat info;
  if (stat(folder_.c_str(), &info) != 0) return false;
  // The mask leaves out the file type, which st_mode holds as well and chmod does not take.
  if ((info.st_mode & 07777) != (folderMode & 07777)) chmod(folder_.c_str(), folderMode & 07777);
  bool whole = true;
  std::vector<Entry> now = Entries();
  for (const Entry& entry : now) {
    // Name and inode must both match. A file deleted and made again under its old name usually has
    // another inode, so it is removed as new, and the old entry counts as lost.
    auto kept = std::find_if(entries.begin(), entries.end(),
                             [&](const Entry& e) { return e.name == entry.name && e.inode == entry.inode; });
    const std::string path = folder_ + "/" + entry.name;
    if (kept == entries.end()) {
      std::error_code ec;
      // A directory without write permission could not be emptied.
      fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(path, ec);
    } else if (kept->mode != entry.mode) {
      // The entry is the noted one and only its mode was changed, so setting it back is enough.
      chmod(path.c_str(), kept->mode & 07777);
    }
  }
  for (const Entry& entry : entries) {
    // Compared with the list taken before the removals, which held only entries that did not
    // match, so the result is the same.
    if (std::find_if(now.begin(), now.end(), [&](const Entry& e) { return e.name == entry.name && e.inode == entry.inode; }) ==
        now.end()) {
      whole = false;
    }
  }
  return whole;
}

// Empties the folder but keeps it, so its path stays valid for an application started again in it.
void Sandbox::Empty() const {
  std::error_code ec;
  // First of all, because a folder without permissions could be neither read nor emptied.
  chmod(folder_.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(folder_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // A second pass, after the walk above has made the folders inside writable.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace kzq::fuzz
