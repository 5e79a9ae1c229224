/*
 * Starts a program with fork and execvp, hands it its input through one pipe and gathers its two
 * output streams through two more until both close, then reaps it for its exit status or signal.
 * RunInLocale builds on Run: it puts env, the settings and the build's runner into the argument
 * list itself, and so passes Run an empty runner. The folder listing uses none of this.
 */
#include "Process.h"

#include <dirent.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "BuildPaths.h"

namespace kzq::test {

ProcessResult Run(const std::vector<std::string>& argv, const std::string& runner, const std::string& input) {
  ProcessResult result;
  std::vector<std::string> args;
  if (!runner.empty()) args.push_back(runner);
  args.insert(args.end(), argv.begin(), argv.end());
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child's own copy of in[1] must go too, or its standard input would never reach its end.
    close(in[0]); close(in[1]); close(out[0]); close(out[1]); close(err[0]); close(err[1]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    execvp(cargs[0], cargs.data());
    // Reached only when execvp fails: the caller sees status 127, and _exit leaves stdio buffers
    // copied from the parent unflushed.
    _exit(127);
  }
  // While the parent held a write end, the loop below would never see the end of the output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child that ends without reading its input then makes write fail instead of killing the test;
  // the setting outlasts this call.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t n = write(in[1], input.data(), input.size());
    (void)n;
  }
  close(in[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up without data also sets revents, and read then returns 0; poll skips the
      // descriptors set to -1.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 0) {
        result.out.append(buffer, static_cast<size_t>(n));
        ++result.writes;
      } else {
        result.err.append(buffer, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string BuildRunner() {
#ifdef KZQ_RUNNER
  return KZQ_RUNNER;
#else
  return "";
#endif
}

ProcessResult RunInLocale(const std::string& locale, const std::vector<std::string>& argv, const std::string& input) {
  const std::string preload = std::string("LD_PRELOAD=") + PathOf(BuildPath::AdoptLocale);
  const std::string runner = BuildRunner();
  // AddressSanitizer's runtime need not come first before a preloaded library.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> args = {"env", "LC_ALL=" + locale,
                                   std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                                       ":verify_asan_link_order=0"};
  // An emulator is told what to preload into the program it runs, not into itself.
  if (runner.empty()) {
    args.push_back(preload);
  } else {
    args.push_back("QEMU_SET_ENV=" + preload);
    args.push_back(runner);
  }
  args.insert(args.end(), argv.begin(), argv.end());
  return Run(args, "", input);
}

std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // For ".txt", "a.txt" (5 > 4) is compared from position 1, while a file named just ".txt" is
      // left out.
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        files.push_back(folder + "/" + name);
      }
    }
    closedir(d);
  }
  // readdir promises no order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace kzq::test
