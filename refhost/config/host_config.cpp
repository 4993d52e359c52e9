/*
 * Builds the host's configuration in layers: the settings file, then environment overrides, then
 * default folders for paths still empty, and last a check of settings that depend on each other. A
 * value from the file, the environment or a single later override goes through Apply, which picks
 * the parser for its key. Parsers throw BadValue with what was expected, and Apply turns that into
 * a HostConfigError naming the origin and the key. The order of the layers is the precedence, and
 * the folder defaults need the final data_root.
 */
#include "refhost/config/host_config.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

#include "cloud/service_endpoint.h"
#include "ozo/text.h"

namespace refhost {
namespace {

// In bytes, 1048576. The error text in ReadSettingsFile says 1 MiB in words, so the two change
// together.
constexpr size_t kMaxSettingsFileSize = 1 << 20;
// Keys that begin with one of these two prefixes carry a name or number of the user's choice after
// it, so Apply handles them ahead of the fixed table.
constexpr std::string_view kVariablePrefix = "var.";
constexpr std::string_view kP2PRulePrefix = "p2p_rule.";

// A value that a key does not accept; the text says what was expected.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns a view into `text`, which must outlive it; text of blanks alone gives an empty view.
// Having '\r' among the blanks is what lets lines ending in "\r\n" read like those ending in "\n".
std::string_view Trim(std::string_view text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return {};
  }
  size_t last = text.find_last_not_of(blanks);
  // For " a b " the first non-blank is at 1 and the last at 3, so three characters are kept, with
  // the inner blank.
  return text.substr(first, last - first + 1);
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Requires a leading '/' and drops trailing ones, which ChildPath relies on: "/srv/vyn//" becomes
// "/srv/vyn". The size test keeps "/" itself from becoming empty.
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

// For paths that may be left unset: an empty value is stored as such, so an override can clear a
// path that the settings file gave.
std::string OptionalAbsolutePath(std::string_view value) {
  return value.empty() ? std::string() : AbsolutePath(value);
}

bool Boolean(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    // Folds ASCII letters by hand, so the result does not depend on the process locale.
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
  // from_chars stops at the first character that is not part of the number, so the end must be
  // compared too: "7x" parses as 7 but leaves the x. "-1" parses whole and fails the range.
  if (error != std::errc() || end != value.data() + value.size() || level < 0 ||
      level > kMaxTraceLevel) {
    throw BadValue("must be an integer from 0 to " + std::to_string(kMaxTraceLevel) + ", got " +
                   Quoted(value));
  }
  return level;
}

// Seconds between periodic storage passes: a decimal number from 0 to kMaxStoragePassPeriod.
uint32_t StoragePassPeriod(std::string_view value) {
  uint32_t seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // For an unsigned target from_chars takes no minus sign, so "-5" is an error rather than a huge
  // number; "86401" parses and is stopped by the upper limit.
  if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
      seconds > kMaxStoragePassPeriod) {
    throw BadValue("must be a number of seconds from 0 (on demand only) to " +
                   std::to_string(kMaxStoragePassPeriod) + ", got " + Quoted(value));
  }
  return seconds;
}

// An empty value (the embedded service), or a base URL that the cloud client accepts.
std::string ServiceUrl(std::string_view value) {
  if (!value.empty()) {
    try {
      // Called for its checks alone; the parsed result is dropped and the text is stored as given.
      // Its exception is translated because Apply catches BadValue and would let this one through
      // without origin and key.
      cloud::ParseBaseUrl(value);
    } catch (const std::invalid_argument& e) {
      throw BadValue(e.what());
    }
  }
  return std::string(value);
}

// A key id: decimal, or hexadecimal after "0x", from 0 to 0xFFFFFFFF.
uint32_t KeyId(std::string_view value) {
  std::string_view digits = value;
  int base = 10;
  // from_chars does not accept a "0x" prefix in base 16, so it is cut off here. "0x2a" leaves
  // "2a", which gives 42; "0x" leaves nothing and is refused below.
  if (digits.substr(0, 2) == "0x" || digits.substr(0, 2) == "0X") {
    digits.remove_prefix(2);
    base = 16;
  }
  uint32_t id = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id, base);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw BadValue("must be a number from 0 to 4294967295 (decimal or 0x-hexadecimal), got " +
                   Quoted(value));
  }
  return id;
}

// The verdict of "p2p_default".
P2PVerdict P2PDefault(std::string_view value) {
  try {
    return ParseP2PVerdict(value);
  } catch (const std::invalid_argument& e) {
    throw BadValue(e.what());
  }
}

// Stores `value` as the rule of "p2p_rule.<number>"; a number given again replaces its rule.
void ApplyP2PRule(HostConfig& config, std::string_view number, std::string_view value) {
  uint32_t n = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), n);
  // Without the ban on leading zeros, "1" and "01" would be two keys to the set-twice check of
  // ApplySettingsFile yet the same rule here. The size test still admits "0".
  if (number.empty() || error != std::errc() || end != number.data() + number.size() ||
      (number.size() > 1 && number.front() == '0')) {
    throw BadValue(
        "the rule number must be a decimal number from 0 to 4294967295 without "
        "leading zeros");
  }
  try {
    // The right side of an assignment is evaluated first, so a rule that does not parse leaves no
    // new entry under `n`.
    config.p2p.rules[n] = ParseP2PSendRule(value);
  } catch (const std::invalid_argument& e) {
    throw BadValue(e.what());
  }
}

// One key: where its override comes from and how its value is checked and stored.
struct Setting {
  const char* key;
  const char* environment;
  // A plain function pointer, so the table's lambdas cannot capture; they get all they work on as
  // arguments.
  void (*apply)(HostConfig& config, std::string_view value);
};

// Both Apply and the environment loop of LoadHostConfig read this table, so one new row gives a
// key its file setting and its override. The rows' order is the order in which environment values
// are applied, and so decides which of several bad ones is reported. Prefixed keys have no row and
// hence no environment variable.
constexpr Setting kSettings[] = {
    {"data_root", "VYNHOST_DATA_ROOT",
     [](HostConfig& c, std::string_view v) { c.data_root = AbsolutePath(v); }},
    {"data_folder", "VYNHOST_DATA_FOLDER",
     [](HostConfig& c, std::string_view v) { c.data_folder = AbsolutePath(v); }},
    {"trusted_keys_folder", "VYNHOST_TRUSTED_KEYS_FOLDER",
     [](HostConfig& c, std::string_view v) { c.trusted_keys_folder = AbsolutePath(v); }},
    {"catalog_folder", "VYNHOST_CATALOG_FOLDER",
     [](HostConfig& c, std::string_view v) { c.catalog_folder = AbsolutePath(v); }},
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
     [](HostConfig& c, std::string_view v) { c.execution_mode_allows_sending = Boolean(v); }},
    {"public_key_path", "VYNHOST_PUBLIC_KEY_PATH",
     [](HostConfig& c, std::string_view v) { c.public_key_path = OptionalAbsolutePath(v); }},
    {"public_key_id", "VYNHOST_PUBLIC_KEY_ID",
     [](HostConfig& c, std::string_view v) { c.public_key_id = KeyId(v); }},
    {"storage_pass_period", "VYNHOST_STORAGE_PASS_PERIOD",
     [](HostConfig& c, std::string_view v) { c.storage_pass_period = StoragePassPeriod(v); }},
    {"p2p_default", "VYNHOST_P2P_DEFAULT",
     [](HostConfig& c, std::string_view v) { c.p2p.default_verdict = P2PDefault(v); }},
};

// Stores `value` of "var.<name>".
void ApplyVariable(HostConfig& config, std::string_view name, std::string_view value) {
  // A key from the settings file ends at its first '=', so the test for that character matters for
  // names that come through OverrideHostSetting.
  if (name.empty() || name.find_first_of("%=") != std::string_view::npos) {
    throw BadValue("a variable name must be non-empty and contain neither '%' nor '='");
  }
  // EnvironmentVariables writes these two names from the folder settings, so a value stored here
  // would be silently lost.
  if (name == "Data" || name == "DataRoot") {
    throw BadValue("is set by " + std::string(name == "Data" ? "data_folder" : "data_root"));
  }
  config.variables[std::string(name)] = std::string(value);
}

// Checks that `text` is UTF-8: the values become wide text in the environment service.
void CheckUtf8(std::string_view text) {
  // Text that does not come back unchanged from wide text is refused, since the environment
  // service would otherwise show something other than what was configured.
  if (ozo::ToUtf8(ozo::FromUtf8(text)) != text) {
    throw BadValue("is not valid UTF-8 text");
  }
}

// Applies `key` = `value`; `origin` says where it came from in an error.
void Apply(HostConfig& config, std::string_view key, std::string_view value,
           const std::string& origin) {
  try {
    // Comes before the key is looked at, so it covers the prefixed keys as well as the table's.
    CheckUtf8(value);
    if (key.substr(0, kVariablePrefix.size()) == kVariablePrefix) {
      ApplyVariable(config, key.substr(kVariablePrefix.size()), value);
      return;
    }
    if (key.substr(0, kP2PRulePrefix.size()) == kP2PRulePrefix) {
      ApplyP2PRule(config, key.substr(kP2PRulePrefix.size()), value);
      return;
    }
    for (const Setting& setting : kSettings) {
      if (key == setting.key) {
        setting.apply(config, value);
        return;
      }
    }
  } catch (const BadValue& e) {
    // The one place where origin and key are added, which is why the parsers' messages mention
    // neither.
    throw HostConfigError(origin + ": " + std::string(key) + ": " + e.what());
  }
  // Reached when no row matched; the comparison is exact, so a key in other letter case ends here
  // too.
  throw HostConfigError(origin + ": unknown key " + Quoted(key));
}

std::string ReadSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw HostConfigError("settings file " + path + ": cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char chunk[4096];
  // The last read usually comes up short and fails, yet gcount still tells how much it got. With
  // 5000 bytes the first read gives 4096, the second fails with 904 that must be kept, and the
  // third gets 0 and ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    text.append(chunk, static_cast<size_t>(file.gcount()));
    // Tested while reading, so that a huge or endless file is given up at most one chunk past the
    // limit.
    if (text.size() > kMaxSettingsFileSize) {
      throw HostConfigError("settings file " + path + ": larger than 1 MiB");
    }
  }
  // Distinguishes a failed read from the normal end of the file, which sets other flags.
  if (file.bad()) {
    throw HostConfigError("settings file " + path + ": read error");
  }
  return text;
}

void ApplySettingsFile(HostConfig& config, const std::string& path) {
  // Has to stay alive and unchanged through the loop, as `rest`, `line` and `key` are views into
  // it.
  std::string text = ReadSettingsFile(path);
  std::string_view rest(text);
  // A UTF-8 byte order mark would otherwise become part of the first line, and its key would be
  // unknown.
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") {
    rest.remove_prefix(3);
  }
  std::map<std::string, int> first_line;
  // Blank and comment lines are counted too, so the number matches what an editor shows.
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    // Moves past the line before any `continue`, which guarantees progress. A last line without
    // '\n' has no end position, and then everything left is consumed.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.front() == '#') {
      continue;
    }
    std::string origin = "settings file " + path + " line " + std::to_string(number);
    // The first '=' splits the line, so a value may hold more of them: "var.PCID = machine 7 = x"
    // gives "machine 7 = x".
    size_t equals = line.find('=');
    std::string_view key = Trim(line.substr(0, equals));
    if (equals == std::string_view::npos || key.empty()) {
      throw HostConfigError(origin + ": expected \"key = value\", got " + Quoted(line));
    }
    // emplace leaves an existing entry alone, so on a repeat `earlier` still tells the line of the
    // first setting.
    auto [earlier, added] = first_line.emplace(std::string(key), number);
    if (!added) {
      throw HostConfigError(origin + ": " + std::string(key) + ": set twice (first on line " +
                            std::to_string(earlier->second) + ")");
    }
    Apply(config, key, Trim(line.substr(equals + 1)), origin);
  }
}

// Checks the settings that must agree with each other.
void CheckCombination(const HostConfig& config) {
  if (!config.public_key_path.empty() && config.service_url.empty()) {
    throw HostConfigError(
        "public_key_path: is set while service_url is empty; the embedded service uses a key of "
        "its own, so set service_url too or leave public_key_path empty");
  }
  // Zero counts as not set, so an explicit id of 0 is accepted without a key path.
  if (config.public_key_id != 0 && config.public_key_path.empty()) {
    throw HostConfigError(
        "public_key_id: is set while public_key_path is empty; it names the "
        "service's id of that key");
  }
}

std::string DefaultDataRoot(const EnvironmentLookup& environment) {
  std::optional<std::string> data_home = environment("XDG_DATA_HOME");
  // A value that is empty or relative is passed over and HOME is tried, as the XDG base directory
  // rules ask.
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
  // Starts from a copy, and the two folder entries are written last so that they hold the current
  // settings.
  std::map<std::string, std::string> result = variables;
  result["DataRoot"] = data_root;
  result["Data"] = data_folder;
  return result;
}

std::string HostConfig::LockFolder() const {
  // Worked out on each call, so unlike the folders filled in by LoadHostConfig it follows a later
  // change of data_root.
  return ChildPath(data_root, "locks");
}

HostConfig LoadHostConfig(const std::string& path, const EnvironmentLookup& environment) {
  HostConfig config;
  std::string file = path;
  // A path from the caller wins over VYNHOST_CONFIG; with neither, no file is read and that is no
  // error.
  if (file.empty()) {
    file = environment("VYNHOST_CONFIG").value_or("");
  }
  if (!file.empty()) {
    ApplySettingsFile(config, file);
  }
  for (const Setting& setting : kSettings) {
    // A variable that is set but empty still counts as an override: it clears trace_file, for
    // example, and is refused for data_folder.
    if (std::optional<std::string> value = environment(setting.environment)) {
      Apply(config, setting.key, *value,
            std::string("environment variable ") + setting.environment);
    }
  }
  // Must come before the three folders below, which are placed inside data_root when nothing has
  // set them.
  if (config.data_root.empty()) {
    config.data_root = DefaultDataRoot(environment);
  }
  if (config.data_folder.empty()) {
    config.data_folder = ChildPath(config.data_root, "data");
  }
  if (config.trusted_keys_folder.empty()) {
    config.trusted_keys_folder = ChildPath(config.data_root, "trusted_keys");
  }
  if (config.catalog_folder.empty()) {
    config.catalog_folder = ChildPath(config.data_root, "catalogs");
  }
  // Waits until the layers are merged, so that the file may give the key path and the environment
  // the service URL.
  CheckCombination(config);
  return config;
}

void OverrideHostSetting(HostConfig& config, std::string_view key, std::string_view value,
                         const std::string& origin) {
  // Works on a copy, so a value or combination that throws leaves `config` as it was. The
  // combination is checked after each single override, so service_url has to be set before
  // public_key_path. The folders already filled in at loading are not derived again when data_root
  // changes here.
  HostConfig changed = config;
  Apply(changed, key, value, origin);
  CheckCombination(changed);
  config = std::move(changed);
}

}  // namespace refhost
