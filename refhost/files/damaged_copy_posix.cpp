#include "refhost/files/damaged_copy.h"

#include <errno.h>
#include <unistd.h>

namespace refhost {
namespace {

// Upper bound of copies kept beside one file; past it the file is not set aside.
constexpr int kMaxCopies = 1000;

}  // namespace

std::string SetDamagedFileAside(const std::string& path) {
  for (int number = 1; number <= kMaxCopies; ++number) {
    std::string target = path + ".damaged";
    if (number > 1) {
      target += "." + std::to_string(number);
    }
    // link() fails on an existing name, so no copy is ever replaced; the name then moves on.
    if (link(path.c_str(), target.c_str()) == 0) {
      if (unlink(path.c_str()) != 0) {
        unlink(target.c_str());
        return {};
      }
      return target;
    }
    if (errno != EEXIST) {
      return {};
    }
  }
  return {};
}

}  // namespace refhost
