// A program a test starts and kills: its standard output is a pipe the test reads report lines
// from, so a test can tell how far the child got before it was killed.
#ifndef TESTS_SUPPORT_COMMON_CHILD_PROCESS_H_
#define TESTS_SUPPORT_COMMON_CHILD_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace vyn_test {

class ChildProcess {
 public:
  // Starts the program argv[0] with `argv`; a failure to start is a test failure.
  explicit ChildProcess(std::vector<std::string> argv);
  // Kills the process if it still runs and waits for it.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line the child wrote to its standard output, false at the end of its output.
  bool ReadLine(std::string& line);
  // Kills the process at once.
  void Kill();
  // Waits for the end of the process and returns its wait status.
  int Wait();

 private:
  pid_t pid_ = -1;
  int reports_ = -1;
  std::string buffer_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_CHILD_PROCESS_H_
