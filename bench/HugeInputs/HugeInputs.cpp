// The String and Util members at the size limits, one huge input per run,
// through the real host and plug-in as an application calls them:
//
//   ./scripts/bench hugeinputs CASE N [PLUGIN_DIR]
//
// CASE is url (N spaces), subject (N bytes of 0x01), html (N Latin-1 "a"),
// htmlquot or xmlquot (N '"' in ASCII), jaro (N Latin-1 "a" against "a") or
// csv (a quoted field of N quotes, then ",x"). Each prints what came back (or
// the exception raised), the time taken and the largest resident size. Cases
// take up to about 4.5 GiB (html and jaro of 540 million characters, whose
// UTF-32 form the host works out before refusing it); run one at a time.
// For the 32-bit build, compile this file by hand against build/i386's
// libkzqhostlib.a with -m32 and pass build/i386/plugins.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Host/Arrays.h"
#include "Host/Binding.h"
#include "Host/Exceptions.h"
#include "Host/Host.h"
#include "Host/HostStrings.h"
#include "Host/Objects.h"

#ifndef KZQ_PLUGIN_DIR
#define KZQ_PLUGIN_DIR "."
#endif

namespace {

using namespace kzq;

StringRef Filled(size_t n, uint32_t encoding, unsigned char byte) {
  REALstring s = NewStringToFill(n, encoding);
  if (s == nullptr) {
    std::printf("the host cannot make %zu bytes\n", n);
    std::exit(2);
  }
  std::memset(s->Text(), byte, n);
  return StringRef(s);
}

template <typename Call>
void Report(const std::string& label, Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    outcome = call();
  } catch (const RuntimeError& e) {
    outcome = "raised " + e.className() + ": " + e.message();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %s (%.2f s, largest resident size %.2f GiB)\n", label.c_str(), outcome.c_str(), seconds,
              static_cast<double>(usage.ru_maxrss) / 1048576.0);
}

std::string Describe(REALstring result, REALstring input) {
  if (result == nullptr) return "the empty string";
  StringRef owned(result);
  const std::string_view bytes = owned.bytes();
  std::string d = std::to_string(bytes.size()) + " bytes";
  if (result == input) d += ", the argument itself";
  return d + ", beginning \"" + std::string(bytes.substr(0, 24)) + "\"";
}

std::string Intact(const StringRef& input, char byte) {
  return input.bytes().find_first_not_of(byte) == std::string_view::npos ? "; the input as it was"
                                                                           : "; THE INPUT OVERWRITTEN";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: HugeInputsBench url|subject|html|htmlquot|xmlquot|jaro|csv N [PLUGIN_DIR]\n");
    return 2;
  }
  const std::string which = argv[1];
  const size_t n = std::stoull(argv[2]);
  const std::string dir = argc > 3 ? argv[3] : KZQ_PLUGIN_DIR;
  const std::string suffix = sizeof(void*) == 8 ? ".linuxintel64" : ".linuxintel32";
  Host& host = Host::Get();
  host.LoadPlugin(dir + (which == "csv" ? "/libKZQUtil" : "/libKZQString") + suffix);
  host.ResolveClasses();
  const std::string label = which + " of " + std::to_string(n) + " (" + std::to_string(8 * sizeof(void*)) + "-bit)";
  if (which == "url") {
    auto encode = Bind<REALstring(REALstring, int32_t)>(
        "StringGlobalsKZQ.EncodingToURLKZQ(s as string, options as integer) as string");
    StringRef in = Filled(n, 0x600, ' ');
    Report(label, [&] { return Describe(encode(in.get(), 0), in.get()) + Intact(in, ' '); });
  } else if (which == "subject") {
    auto encode = Bind<REALstring(REALstring)>("StringGlobalsKZQ.EncodeEmailSubjectKZQ(s as string) as string");
    StringRef in = Filled(n, 0xFFFF, 0x01);
    Report(label, [&] { return Describe(encode(in.get()), in.get()) + Intact(in, '\x01'); });
  } else if (which == "html" || which == "htmlquot" || which == "xmlquot") {
    auto encode = Bind<REALstring(REALstring, int32_t)>(
        which == "xmlquot" ? "StringGlobalsKZQ.EncodingToXMLKZQ(s as string, options as integer = 0) as string"
                           : "StringGlobalsKZQ.EncodingToHTMLKZQ(s as string, options as integer = 0) as string");
    StringRef in = which == "html" ? Filled(n, 0x201, 'a') : Filled(n, 0x600, '"');
    Report(label, [&] { return Describe(encode(in.get(), 0), in.get()); });
  } else if (which == "jaro") {
    auto distance = Bind<double(REALstring, REALstring)>(
        "StringGlobalsKZQ.JaroWinklerDistanceKZQ(a as string, b as string) as double");
    StringRef in = Filled(n, 0x201, 'a');
    StringRef a("a", 0x600);
    Report(label, [&] { return std::to_string(distance(in.get(), a.get())); });
  } else if (which == "csv") {
    auto split = Bind<REALobject(REALstring, REALstring, REALstring)>(
        "UtilGlobalsKZQ.SplitCommaSeparatedValuesKZQ(text as string, delimiter as string = \",\", "
        "quote as string = \"\"\"\") as string()");
    std::string text = "\"";
    text.append(n, '"');
    text += "\",x";
    StringRef line(text, 0x08000100), delimiter(",", 0x600), quote("\"", 0x600);
    Report(label, [&] {
      REALobject array = split(line.get(), delimiter.get(), quote.get());
      const std::string r = std::to_string(ArrayUpperBound(array) + 1) + " elements";
      ObjectSpace::Unlock(array);
      return r;
    });
  } else {
    std::fprintf(stderr, "HugeInputsBench: no case %s\n", which.c_str());
    return 2;
  }
  return 0;
}
