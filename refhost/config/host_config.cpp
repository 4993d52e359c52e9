#include "refhost/config/host_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "ozo/text.h"

namespace vynhost {
namespace {

constexpr size_t kMaxSettingsFileSize = 1 << 20;
constexpr std::string_view kVariablePrefix = "var.";

// A value that a key does not accept; the text says what was expected.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::string AbsolutePath(std::string_view value) {
  if (value.empty() || value.front() != '/') {
    throw BadValue("must be an absolute path, got " + Quoted(value));
  }
  std::string path(value);
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// `name` inside the absolute folder `folder` (which has no trailing '/' unless it is "/").
std::string ChildPath(const std::string& folder, std::string_view name) {
  return (folder == "/" ? folder : folder + "/") + std::string(name);
}

std::string OptionalAbsolutePath(std::string_view value) {
  return value.empty() ? std::string() : AbsolutePath(value);
}

bool Boolean(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  for (const char* yes : {"1", "true", "yes", "on"}) {
    if (lower == yes) {
      return true;
    }
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    if (lower == no) {
      return false;
    }
  }
  throw BadValue("must be one of true/false, yes/no, on/off, 1/0, got " + Quoted(value));
}

int32_t TraceLevel(std::string_view value) {
  int32_t level = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), level);
  if (error != std::errc() || end != value.data() + value.size() || level < 0 ||
      level > kMaxTraceLevel) {
    throw BadValue("must be an integer from 0 to " + std::to_string(kMaxTraceLevel) + ", got " +
                   Quoted(value));
  }
  return level;
}

// An empty value, or "http://" or "https://", a host, an optional port 1 to 65535, a path.
std::string ServiceUrl(std::string_view value) {
  if (value.empty()) {
    return {};
  }
  std::string_view rest;
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (value.substr(0, scheme.size()) == scheme) {
      rest = value.substr(scheme.size());
    }
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  size_t colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  bool valid = !rest.empty() && !host.empty() &&
               host.find_first_of(" \t@?#") == std::string_view::npos &&
               value.find_first_of(" \t") == std::string_view::npos;
  if (valid && colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    uint32_t number = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    valid =
        error == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535;
  }
  if (!valid) {
    throw BadValue("must be empty or http(s)://host[:port][/path], got " + Quoted(value));
  }
  return std::string(value);
}

// One key: where its override comes from and how its value is checked and stored.
struct Setting {
  const char* key;
  const char* environment;
  void (*apply)(HostConfig& config, std::string_view value);
};

constexpr Setting kSettings[] = {
    {"data_root", "VYNHOST_DATA_ROOT",
     [](HostConfig& c, std::string_view v) { c.data_root = AbsolutePath(v); }},
    {"data_folder", "VYNHOST_DATA_FOLDER",
     [](HostConfig& c, std::string_view v) { c.data_folder = AbsolutePath(v); }},
    {"trace_level", "VYNHOST_TRACE_LEVEL",
     [](HostConfig& c, std::string_view v) { c.trace_level = TraceLevel(v); }},
    {"trace_file", "VYNHOST_TRACE_FILE",
     [](HostConfig& c, std::string_view v) { c.trace_file = OptionalAbsolutePath(v); }},
    {"service_url", "VYNHOST_SERVICE_URL",
     [](HostConfig& c, std::string_view v) { c.service_url = ServiceUrl(v); }},
    {"member", "VYNHOST_MEMBER", [](HostConfig& c, std::string_view v) { c.member = Boolean(v); }},
    {"permitted", "VYNHOST_PERMITTED",
     [](HostConfig& c, std::string_view v) { c.permitted = Boolean(v); }},
    {"status_ok", "VYNHOST_STATUS_OK",
     [](HostConfig& c, std::string_view v) { c.status_ok = Boolean(v); }},
    {"sending_allowed", "VYNHOST_SENDING_ALLOWED",
     [](HostConfig& c, std::string_view v) { c.sending_allowed = Boolean(v); }},
};

// Stores `value` of "var.<name>".
void ApplyVariable(HostConfig& config, std::string_view name, std::string_view value) {
  if (name.empty() || name.find_first_of("%=") != std::string_view::npos) {
    throw BadValue("a variable name must be non-empty and contain neither '%' nor '='");
  }
  if (name == "Data" || name == "DataRoot") {
    throw BadValue("is set by " + std::string(name == "Data" ? "data_folder" : "data_root"));
  }
  config.variables[std::string(name)] = std::string(value);
}

// Checks that `text` is UTF-8: the values become wide text in the environment service.
void CheckUtf8(std::string_view text) {
  if (ozo::ToUtf8(ozo::FromUtf8(text)) != text) {
    throw BadValue("is not valid UTF-8 text");
  }
}

// Applies `key` = `value`; `origin` says where it came from in an error.
void Apply(HostConfig& config, std::string_view key, std::string_view value,
           const std::string& origin) {
  try {
    CheckUtf8(value);
    if (key.substr(0, kVariablePrefix.size()) == kVariablePrefix) {
      ApplyVariable(config, key.substr(kVariablePrefix.size()), value);
      return;
    }
    for (const Setting& setting : kSettings) {
      if (key == setting.key) {
        setting.apply(config, value);
        return;
      }
    }
  } catch (const BadValue& e) {
    throw HostConfigError(origin + ": " + std::string(key) + ": " + e.what());
  }
  throw HostConfigError(origin + ": unknown key " + Quoted(key));
}

std::string ReadSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw HostConfigError("settings file " + path + ": cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char chunk[4096];
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxSettingsFileSize) {
      throw HostConfigError("settings file " + path + ": larger than 1 MiB");
    }
  }
  if (file.bad()) {
    throw HostConfigError("settings file " + path + ": read error");
  }
  return text;
}

void ApplySettingsFile(HostConfig& config, const std::string& path) {
  std::string text = ReadSettingsFile(path);
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    rest.remove_prefix(3);
  }
  std::map<std::string, int> first_line;
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    std::string origin = "settings file " + path + " line " + std::to_string(number);
    size_t equals = line.find('=');
    std::string_view key = Trim(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      throw HostConfigError(origin + ": expected \"key = value\", got " + Quoted(line));
    }
    auto [earlier, added] = first_line.emplace(std::string(key), number);
    if (!added) {
      throw HostConfigError(origin + ": " + std::string(key) + ": set twice (first on line " +
                            std::to_string(earlier->second) + ")");
    }
    Apply(config, key, Trim(line.substr(equals + 1)), origin);
  }
}

std::string DefaultDataRoot(const EnvironmentLookup& environment) {
  std::optional<std::string> data_home = environment("XDG_DATA_HOME");
  if (data_home && !data_home->empty() && data_home->front() == '/') {
    return AbsolutePath(*data_home + "/vynhost");
  }
  std::optional<std::string> home = environment("HOME");
  if (home && !home->empty() && home->front() == '/') {
    return AbsolutePath(*home + "/.local/share/vynhost");
  }
  throw HostConfigError(
      "data_root: not set, and neither XDG_DATA_HOME nor HOME gives a default folder");
}

}  // namespace

std::map<std::string, std::string> HostConfig::EnvironmentVariables() const {
  std::map<std::string, std::string> result = variables;
  result["DataRoot"] = data_root;
  result["Data"] = data_folder;
  return result;
}

std::string HostConfig::LockFolder() const {
  return ChildPath(data_root, "locks");
}

HostConfig LoadHostConfig(const std::string& path, const EnvironmentLookup& environment) {
  HostConfig config;
  std::string file = path;
  if (file.empty()) {
    file = environment("VYNHOST_CONFIG").value_or("");
  }
  if (!file.empty()) {
    ApplySettingsFile(config, file);
  }
  for (const Setting& setting : kSettings) {
    if (std::optional<std::string> value = environment(setting.environment)) {
      Apply(config, setting.key, *value,
            std::string("environment variable ") + setting.environment);
    }
  }
  if (config.data_root.empty()) {
    config.data_root = DefaultDataRoot(environment);
  }
  if (config.data_folder.empty()) {
    config.data_folder = ChildPath(config.data_root, "data");
  }
  return config;
}

}  // namespace vynhost
