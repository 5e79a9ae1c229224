// Reading processes from /proc and from fixtures laid out like it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ProcFiles.h"

namespace {

using namespace kzq::linuxinfo;

// Literal strings go through the parsers first, then the readers run on the live process and on a
// small made-up tree. OpenFiles is checked against a descriptor the test opened itself. The last
// test chains ProcessIDs, ProcPath, ReadFileBytes and ParseStatLine in a child process, because it
// changes an environment variable that redirects them.
TEST(ProcFiles, StatLines) {
  const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19";
  auto s = ParseStatLine("1234 (bash) S 1 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 3 0 98765 0 0");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->name, "bash");
  ASSERT_TRUE(s->hasFields);
  EXPECT_EQ(s->state, 'S');
  EXPECT_EQ(s->parent, 1);
  EXPECT_EQ(s->threads, 3);
  EXPECT_EQ(s->startTicks, 98765u);

  // A name holding ") R 999 ..." cannot forge the fields: they are read after the last ")".
  s = ParseStatLine("7 (evil) R 999 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 77 0 55555) S 42 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 2 0 1000 0 0");
  ASSERT_TRUE(s);
  // The name ends at the first ")" although the fields start after the last, so the text between
  // them belongs to neither.
  EXPECT_EQ(s->name, "evil");
  EXPECT_EQ(s->state, 'S');
  EXPECT_EQ(s->parent, 42);
  EXPECT_EQ(s->threads, 2);
  EXPECT_EQ(s->startTicks, 1000u);

  // Without both parentheses there is no result at all, whereas a closed name with nothing after
  // it still gives the name, with hasFields false.
  EXPECT_FALSE(ParseStatLine("1234 bash S 1"));
  EXPECT_FALSE(ParseStatLine("1234 (bash S 1"));
  s = ParseStatLine("1 (init)");
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hasFields);
  // 64-bit start times.
  s = ParseStatLine("99999 (x) R 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 123456789012 0");
  ASSERT_TRUE(s && s->hasFields);
  // Larger than 4294967295, so a 32-bit field would cut it off.
  EXPECT_EQ(s->startTicks, 123456789012u);
}

TEST(ProcFiles, StateTexts) {
  const std::pair<char, const char*> cases[] = {{'D', "Disk Sleep"}, {'R', "Running"}, {'S', "Sleeping"},
                                                {'T', "Trace"},      {'W', "Writing pages"}, {'Z', "Zombie"},
                                                {'I', "?"},          {0, "?"}};
  // A letter without a text of its own, and the zero character, both give "?".
  for (const auto& [c, text] : cases) EXPECT_STREQ(StateText(c), text) << c;
}

TEST(ProcFiles, EnvironmentEntries) {
  // The length is explicit because of the zeros inside; 27 includes the literal's own final zero.
  // The empty entry after FLAG ends the list, so C is dropped and three remain.
  auto e = ParseEnvironment(std::string("A=1\0B=x=y\0FLAG\0\0C=ignored\0", 27));
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (std::pair<std::string, std::optional<std::string>>{"A", "1"}));
  EXPECT_EQ(e[1].second, "x=y");
  EXPECT_EQ(e[2].first, "FLAG");
  // An entry without an equals sign has no value, which differs from an empty one.
  EXPECT_FALSE(e[2].second);
  // A full buffer without a final zero byte stops at its end.
  std::string full(65536, 'v');
  full.replace(0, 2, "K=");
  e = ParseEnvironment(full);
  ASSERT_EQ(e.size(), 1u);
  // The two bytes "K=" replaced two others, so 65536 - 2 = 65534 are left for the value.
  EXPECT_EQ(e[0].second->size(), 65534u);
  EXPECT_TRUE(ParseEnvironment("").empty());
}

TEST(ProcFiles, OwnOpenFiles) {
  char path[] = "/tmp/kzq-openfiles-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  auto files = OpenFiles(getpid());
  ASSERT_TRUE(files);
  bool own = false;
  for (const auto& [n, target] : *files) {
    // Reading the folder needs a descriptor on it, which would otherwise show up among the
    // results.
    EXPECT_NE(target, ProcPath(getpid(), "fd")) << "the listing's own handle is left out";
    if (n == fd) {
      EXPECT_EQ(target, path);
      own = true;
    }
  }
  EXPECT_TRUE(own);
  for (int standard : {0, 1, 2}) {
    bool found = false;
    for (const auto& f : *files) found = found || f.first == standard;
    EXPECT_TRUE(found) << standard;
  }
  close(fd);
  unlink(path);
  // Process number 0 gives no result rather than an empty list.
  EXPECT_FALSE(OpenFiles(0));
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Fixtures stand in for /proc when KZQ_PROC_ROOT names them (per process).
void ReadFixtures(const std::string& root) {
  setenv("KZQ_PROC_ROOT", root.c_str(), 1);
  auto ids = ProcessIDs();
  // Only the folders 7 and 54321 count: "self" is not a number and "12" is a plain file. Each
  // failed check has its own exit code, which tells them apart.
  if (!ids || ids->size() != 2) std::exit(2);
  if (ProcPath(7) != root + "/7") std::exit(3);
  auto stat = ReadFileBytes(ProcPath(54321, "stat"), 65536);
  auto line = stat ? ParseStatLine(*stat) : std::nullopt;
  // From "54321 (a) b) R 1" the name is "a", up to the first ")", and the parent is 1, read after
  // the last.
  if (!line || line->name != "a" || line->parent != 1) std::exit(4);
  std::exit(0);
}

TEST(ProcFilesDeathTest, FixturesUnderAnotherRoot) {
  char dir[] = "/tmp/kzq-proc-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  mkdir((root + "/7").c_str(), 0755);
  mkdir((root + "/54321").c_str(), 0755);
  mkdir((root + "/self").c_str(), 0755);
  Write(root + "/12", "not a folder");
  Write(root + "/54321/stat", "54321 (a) b) R 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 0 10 0");
  // The child process takes the changed environment with it when it exits, so other tests keep
  // reading the real /proc.
  EXPECT_EXIT(ReadFixtures(root), ::testing::ExitedWithCode(0), "");
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
