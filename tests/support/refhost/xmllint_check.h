// Tests: whether xmllint (libxml2-utils) accepts a file as well-formed XML.
#ifndef TESTS_SUPPORT_REFHOST_XMLLINT_CHECK_H_
#define TESTS_SUPPORT_REFHOST_XMLLINT_CHECK_H_

#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

namespace refhost_test {

// Runs `xmllint --noout <path>` and answers its exit status (0: well-formed), -1 when it could
// not be run.
inline int Xmllint(const std::string& path) {
  std::string program = "xmllint";
  std::string quiet = "--noout";
  std::string file = path;
  char* argv[] = {program.data(), quiet.data(), file.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xmllint", nullptr, nullptr, argv, environ) != 0) {
    return -1;
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace refhost_test

#endif  // TESTS_SUPPORT_REFHOST_XMLLINT_CHECK_H_
