// Another process holding a lock until its input ends, such as
// `DatabaseWriter lock FILE MODE`: the program runs with its standard input
// and output on pipes, and answers "locked" once it holds the lock. Take
// starts it and waits for that answer; Release ends its input, so that it
// lets the lock go and ends, and waits for it. Both check with ASSERT, so
// call them through ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kzq::test {

class LockHolder {
 public:
  LockHolder() = default;
  ~LockHolder() {
    // A lock a failed test did not release.
    if (release_ >= 0) ::close(release_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
    if (answers_ >= 0) ::close(answers_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Runs argv (argv[0] is the program) and waits for its "locked".
  void Take(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    release_ = in[1];
    answers_ = out[0];
    char line[16] = {};
    ASSERT_GT(::read(answers_, line, sizeof line - 1), 0);
    ASSERT_EQ(std::string(line), "locked\n");
  }

  // Ends its input (the lock ends) and waits for it to end.
  void Release() {
    ::close(release_);
    release_ = -1;
    int status = 0;
    const pid_t child = child_;
    child_ = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(answers_);
    answers_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  int answers_ = -1;
};

}  // namespace kzq::test
