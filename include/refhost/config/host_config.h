// The reference host's configuration: one settings file of "key = value" lines, then the
// VYNHOST_* environment overrides, every value checked. The format and the keys are described
// in docs/host.md.
#ifndef REFHOST_CONFIG_HOST_CONFIG_H_
#define REFHOST_CONFIG_HOST_CONFIG_H_

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "refhost/config/process_environment.h"
#include "refhost/p2p/p2p_send_rules.h"

namespace refhost {

// A setting that cannot be read or is not valid; the message names the key and where it came
// from.
class HostConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Highest trace level a setting may ask for (level 1000 is the tracer's buffer-growth call).
inline constexpr int32_t kMaxTraceLevel = 999;

// Longest period between two periodic upload passes of the storage, in seconds: one day.
inline constexpr uint32_t kMaxStoragePassPeriod = 86400;
// Longest wait for a named lock the settings accept, in milliseconds (one day).
inline constexpr uint32_t kMaxLockWait = 86400000;

struct HostConfig {
  // Folder of everything the host stores (%DataRoot%), absolute, without a trailing '/'.
  std::string data_root;
  // Folder of the product data and settings files (%Data%); default data_root + "/data".
  std::string data_folder;
  // Folder of the signature verifier's trusted public keys ("*.pem"); default
  // data_root + "/trusted_keys". A missing folder trusts no key.
  std::string trusted_keys_folder;
  // Folder of the signature verifier's catalogs ("NAME.cat" with "NAME.cat.sig"); default
  // data_root + "/catalogs". A missing folder holds no catalog.
  std::string catalog_folder;
  // Longest wait for a named lock in milliseconds (settings key "lock_wait_ms"): a process
  // that holds one and hangs cannot hang the others; 0 waits without end.
  uint32_t lock_wait_ms = 30000;
  // Records of levels 1 to this are traced; 0 traces nothing.
  int32_t trace_level = 300;
  // File the trace is appended to; empty for standard error.
  std::string trace_file;
  // Not a setting but the choice of the program: a trace that goes to trace_file goes to
  // standard error as well.
  bool trace_echo = false;
  // Base URL of the VYN service, "http://host[:port][/prefix]"; empty for the embedded service.
  std::string service_url;
  // PEM file of the service's RSA public key (absolute; empty: no session encryptor) and the
  // service's id of that key (not 0 only with a key). Only with a service_url: the embedded
  // service has a key of its own.
  std::string public_key_path;
  uint32_t public_key_id = 0;
  // Answers of the cloud client's membership, permission and status checks.
  bool member = true;
  bool permitted = true;
  bool status_ok = true;
  // Answer of the execution mode (settings key "sending_allowed"): whether the queue sender may
  // send anything.
  bool execution_mode_allows_sending = true;
  // Seconds between the storage send task's periodic upload passes, from 0 (passes on demand
  // only) to kMaxStoragePassPeriod.
  uint32_t storage_pass_period = 3600;
  // The P2P send checker's rules ("p2p_rule.<N> = ...", by N) and default verdict
  // ("p2p_default").
  P2PSendRules p2p;
  // Further environment variables ("var.Name = value"), by name.
  std::map<std::string, std::string> variables;

  // The environment service's variables: DataRoot, Data and every entry of `variables`.
  std::map<std::string, std::string> EnvironmentVariables() const;
  // Folder of the named locks' files: data_root + "/locks".
  std::string LockFolder() const;
};

// Reads the settings file at `path` (when empty, the file that $VYNHOST_CONFIG names, or no
// file), applies the overrides of `environment`, checks every value and fills in the defaults.
// Raises HostConfigError.
HostConfig LoadHostConfig(const std::string& path = {},
                          const EnvironmentLookup& environment = ProcessEnvironment);

// Sets `key` to `value` as a line of the settings file would, checked the same way, together with
// the other settings; `origin` says where the value came from in an error (for example "option
// --service-url"). Raises HostConfigError and leaves `config` unchanged then.
void OverrideHostSetting(HostConfig& config, std::string_view key, std::string_view value,
                         const std::string& origin);

}  // namespace refhost

#endif  // REFHOST_CONFIG_HOST_CONFIG_H_
