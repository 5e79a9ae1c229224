// Runs a program as a child process and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace kzq::test {

struct ProcessResult {
  int status = -1;      // exit status, or -1 when killed by a signal
  int signal = 0;       // the signal that ended it, or 0
  std::string out;
  std::string err;
  int writes = 0;       // number of reads that standard output needed (1 for one write)
};

// argv[0] is the program; `runner` (such as qemu-i386) goes in front of it when
// not empty. `input` is written to its standard input.
ProcessResult Run(const std::vector<std::string>& argv, const std::string& runner = "", const std::string& input = "");

// The runner of this build's programs (empty for native ones).
std::string BuildRunner();

// Runs one of this build's programs (through its runner) in `locale`, adopted
// before its main as a desktop host adopts its user's: LC_ALL set and
// setlocale(LC_ALL, "") called by a preloaded library.
ProcessResult RunInLocale(const std::string& locale, const std::vector<std::string>& argv,
                          const std::string& input = "");

// The files of a folder whose names end in `suffix`, sorted.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix);

}  // namespace kzq::test
