// The String plug-in against its peers, side by side in one run: each member
// called through the host as an application calls it (bound by its
// declaration), each peer (Python's binascii, bytes, html and urllib.parse,
// the C library's iconv) on the same bytes. The outputs are checked
// identical first; then the best time of one call of each is measured and
// the ratio peer / plug-in printed (above 1: the plug-in is faster).
//
//   StringBench [--quick] [--python PATH] [FILTER...]
#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
constexpr uint32_t kASCII = 0x600, kUTF8 = 0x08000100, kBytes = 0xFFFF;

std::string gPython = "/usr/bin/python3";
std::string gPeers = std::string(KZQ_BENCH_DIR) + "/StringPeers.py";
std::string gScratch;

// ---------------------------------------------------------------------------
// Inputs, made the same way on every run

class Bytes {
 public:
  explicit Bytes(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  std::string Random(size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(Next() >> 24);
    return s;
  }
  // Lines of words of ASCII letters with punctuation from `marks` and line
  // feeds, cut to n bytes.
  std::string Words(size_t n, const std::string& marks, size_t lineLength = 64) {
    std::string s;
    s.reserve(n + 64);
    size_t line = 0;
    while (s.size() < n) {
      const size_t word = 1 + Next() % 9;
      for (size_t i = 0; i < word; ++i) s += static_cast<char>('a' + Next() % 26);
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

template <typename Call>
double BestTime(Call&& call) {
  auto start = Clock::now();
  call();
  const double once = std::max(std::chrono::duration<double>(Clock::now() - start).count(), 1e-9);
  const int calls = std::max(1, static_cast<int>(0.05 / once));
  const int rounds = std::max(3, std::min(20, static_cast<int>(0.5 / (once * calls))));
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / calls);
  }
  return best;
}

struct PeerResult {
  std::string output;
  double seconds = 0;
  bool ok = false;
};

PeerResult PythonPeer(const std::string& operation, const std::string& input) {
  PeerResult r;
  const std::string in = gScratch + "/in", out = gScratch + "/out";
  std::ofstream(in, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
  const std::string command = gPython + " " + gPeers + " " + operation + " " + in + " " + out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  if (pclose(p) != 0 || !read) return r;
  r.seconds = std::strtod(line, nullptr);
  std::ifstream f(out, std::ios::binary);
  r.output.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  r.ok = true;
  return r;
}

std::string Iconv(const char* to, const char* from, const std::string& input) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(3 * input.size() + 16, '\0');
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* w = out.data();
  size_t outLeft = out.size();
  const size_t done = iconv(cd, &in, &inLeft, &w, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return "";
  out.resize(out.size() - outLeft);
  return out;
}

PeerResult IconvPeer(const char* to, const char* from, const std::string& input) {
  PeerResult r;
  r.output = Iconv(to, from, input);
  r.ok = !r.output.empty();
  r.seconds = BestTime([&] { (void)Iconv(to, from, input); });
  return r;
}

// ---------------------------------------------------------------------------
// The cases

std::string Key(const char* declaration) { return std::string("StringGlobalsKZQ.") + declaration; }

struct Case {
  std::string name;
  std::string peerName;
  std::vector<size_t> sizes;
  std::function<std::string(size_t)> input;
  uint32_t inputEncoding;
  std::function<REALstring(REALstring)> member;
  std::function<PeerResult(const std::string&)> peer;
  bool caseless = false;  // outputs compared without regard to letter case
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

int RunCase(const Case& c, size_t size) {
  const std::string input = c.input(size);
  kzq::StringRef argument(input, c.inputEncoding);
  kzq::StringRef result(c.member(argument.get()));
  const PeerResult peer = c.peer(input);
  std::string ours(result.bytes());
  std::string theirs = peer.output;
  if (c.caseless) {
    ours = Lower(ours);
    theirs = Lower(theirs);
  }
  char label[32];
  if (size >= (1u << 20)) {
    std::snprintf(label, sizeof label, "%zu MiB", size >> 20);
  } else {
    std::snprintf(label, sizeof label, "%zu KiB", size >> 10);
  }
  if (!peer.ok || ours != theirs) {
    std::printf("%-32s %-8s outputs differ from %s (%zu and %zu bytes)\n", c.name.c_str(), label, c.peerName.c_str(),
                ours.size(), theirs.size());
    return 1;
  }
  const double seconds = BestTime([&] { kzq::UnlockString(c.member(argument.get())); });
  std::printf("%-32s %-8s %12.3f ms %12.3f ms   %6.2fx  %s\n", c.name.c_str(), label, seconds * 1e3,
              peer.seconds * 1e3, peer.seconds / seconds, c.peerName.c_str());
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
    const size_t run = 1 + b.Next() % 24;
    s.append(words, i, run);
    i += run;
    const std::string piece = pieces[b.Next() % std::size(pieces)];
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
    s += b.Words(16, "");
    s += pieces[b.Next() % std::size(pieces)];
  }
  while (s.size() > n) {
    // Cut at a character boundary.
    s.pop_back();
    while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
    if (!s.empty() && static_cast<unsigned char>(s.back()) >= 0xC0) s.pop_back();
  }
  return s;
}

std::string Windows1252Bytes(size_t n) { return Iconv("WINDOWS-1252", "UTF-8", Windows1252Text(n)); }

std::vector<Case> Cases(bool quick) {
  const std::vector<size_t> three = quick ? std::vector<size_t>{1u << 10, 1u << 20}
                                          : std::vector<size_t>{1u << 10, 1u << 20, 64u << 20};
  const std::vector<size_t> two = quick ? std::vector<size_t>{1u << 20} : std::vector<size_t>{1u << 20, 64u << 20};
  auto one = [](const char* declaration) {
    auto slot = kzq::Bind<REALstring(REALstring)>(Key(declaration));
    return std::function<REALstring(REALstring)>([slot](REALstring s) { return slot(s); });
  };
  auto python = [](const char* operation) {
    return std::function<PeerResult(const std::string&)>(
        [operation](const std::string& input) { return PythonPeer(operation, input); });
  };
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
  cases.push_back({"EncodingToHexKZQ", "binascii.hexlify", three, [](size_t n) { return Bytes(1).Random(n); }, kBytes,
                   one("EncodingToHexKZQ(s as string) as string"), python("hex-encode"), true});
  cases.push_back({"DecodingFromHexKZQ", "binascii.unhexlify", three,
                   [](size_t n) {
                     std::string hex;
                     const std::string bytes = Bytes(2).Random(n / 2);
                     static const char digits[] = "0123456789ABCDEF";
                     for (unsigned char b : bytes) {
                       hex += digits[b >> 4];
                       hex += digits[b & 15];
                     }
                     return hex;
                   },
                   kASCII, one("DecodingFromHexKZQ(s as string) as string"), python("hex-decode")});
  cases.push_back({"CountOccurancesKZQ", "bytes.count", three, [](size_t n) { return Bytes(3).Words(n, ",."); }, kASCII,
                   [count](REALstring s) {
                     static kzq::StringRef find("an", kASCII);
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
  cases.push_back({"EncodingToHTMLKZQ", "html.escape", two, MarkupText, kUTF8, html0, python("html-encode")});
  cases.push_back({"DecodingFromHTMLKZQ", "html.unescape", two, EncodedMarkup, kASCII,
                   one("DecodingFromHTMLKZQ(s as string) as string"), python("html-decode")});
  cases.push_back({"EncodingToURLKZQ", "quote_from_bytes", two, UrlBytes, kBytes,
                   [url](REALstring s) { return url(s, 0); }, python("url-encode")});
  cases.push_back({"DecodingFromURLKZQ", "unquote_to_bytes", two,
                   [](size_t n) {
                     kzq::StringRef s(UrlBytes(n / 2), kBytes);
                     auto encode = kzq::Bind<REALstring(REALstring)>(Key("EncodingToURLKZQ(s as string) as string"));
                     return std::string(kzq::StringRef(encode(s.get())).bytes());
                   },
                   kASCII, one("DecodingFromURLKZQ(s as string) as string"), python("url-decode")});
  cases.push_back({"EncodingToQuotedPrintableKZQ", "binascii.b2a_qp", two, QuotedPrintableText, kBytes,
                   [qp](REALstring s) { return qp(s, 72); }, python("qp-encode")});
  cases.push_back({"DecodingFromQuotedPrintableKZQ", "binascii.a2b_qp", two,
                   [qp](size_t n) {
                     // Encoded text with line feeds for line ends, as the decoder writes them.
                     kzq::StringRef s(Bytes(10).Words(n, "=\xE9\xFC\x7F", 200), kBytes);
                     std::string encoded(kzq::StringRef(qp(s.get(), 76)).bytes());
                     std::string lf;
                     for (size_t i = 0; i < encoded.size(); ++i) {
                       if (encoded[i] == '\r' && i + 1 < encoded.size() && encoded[i + 1] == '\n') continue;
                       lf += encoded[i];
                     }
                     return lf;
                   },
                   kASCII, one("DecodingFromQuotedPrintableKZQ(s as string) as string"), python("qp-decode")});
  cases.push_back({"EncodingToCP1252KZQ", "iconv", two, Windows1252Text, kUTF8,
                   one("EncodingToCP1252KZQ(s as string) as string"),
                   [](const std::string& in) { return IconvPeer("WINDOWS-1252", "UTF-8", in); }});
  cases.push_back({"DecodingFromCP1252KZQ", "iconv", two, Windows1252Bytes, kBytes,
                   one("DecodingFromCP1252KZQ(s as string) as string"),
                   [](const std::string& in) { return IconvPeer("UTF-8", "WINDOWS-1252", in); }});
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::vector<std::string> filters;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (a == "--python" && i + 1 < argc) {
      gPython = argv[++i];
    } else {
      filters.push_back(a);
    }
  }
  char scratch[] = "/tmp/kzqbench-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return 1;
  gScratch = scratch;

  kzq::Host& host = kzq::Host::Get();
  host.Options().version = 2019.03;
  host.LoadPlugin(std::string(KZQ_PLUGIN_DIR) + "/libKZQString.linuxintel64");

  std::printf("%-32s %-8s %15s %15s %8s  %s\n", "member", "size", "plug-in", "peer", "ratio", "peer");
  int failures = 0;
  for (const Case& c : Cases(quick)) {
    bool wanted = filters.empty();
    for (const std::string& f : filters) wanted = wanted || c.name.find(f) != std::string::npos;
    if (!wanted) continue;
    for (size_t size : c.sizes) failures += RunCase(c, size);
  }
  std::remove((gScratch + "/in").c_str());
  std::remove((gScratch + "/out").c_str());
  rmdir(scratch);
  return failures == 0 ? 0 : 1;
}
