// Access to the process environment that tests can replace with a table of their own.
#ifndef REFHOST_CONFIG_PROCESS_ENVIRONMENT_H_
#define REFHOST_CONFIG_PROCESS_ENVIRONMENT_H_

#include <functional>
#include <optional>
#include <string>

namespace refhost {

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks `name` up in the environment of this process (getenv; the host never changes it).
std::optional<std::string> ProcessEnvironment(const std::string& name);

}  // namespace refhost

#endif  // REFHOST_CONFIG_PROCESS_ENVIRONMENT_H_
