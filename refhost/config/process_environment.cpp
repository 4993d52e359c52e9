/*
 * Reads one variable from the process environment, keeping unset (nullopt) apart from set but
 * empty.
 */
#include "refhost/config/process_environment.h"

#include <cstdlib>

namespace refhost {

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  // The explicit length 2 keeps the NUL in the search set; c_str() would otherwise cut a name at
  // an embedded NUL and look up a shorter one.
  if (name.empty() || name.find_first_of(std::string("=\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace refhost
