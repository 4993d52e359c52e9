/*
 * Starts a program with its standard output tied to a pipe, hands that output out line by line,
 * and kills and reaps the child on destruction if Wait has not done so.
 */
#include "tests/support/common/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyn_test {

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::vector<char*> pointers;
  for (std::string& arg : argv) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execv(pointers[0], pointers.data());
    // Leaves without running the exit handlers copied from the parent; reached only when execv
    // fails.
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the output.
  close(fds[1]);
  reports_ = fds[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Kill();
    Wait();
  }
  if (reports_ >= 0) {
    close(reports_);
  }
}

bool ChildProcess::ReadLine(std::string& line) {
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    ssize_t got = read(reports_, chunk, sizeof(chunk));
    if (got <= 0) {
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(got));
  }
}

void ChildProcess::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
  }
}

int ChildProcess::Wait() {
  int status = 0;
  if (pid_ > 0) {
    waitpid(pid_, &status, 0);
    // The id may be reused once reaped, so later Kill and Wait calls must skip it.
    pid_ = -1;
  }
  return status;
}

}  // namespace vyn_test
