// The host configuration of an operator command that works on one data folder: the usual
// configuration (docs/host.md) with that folder as data root and data folder, and the trace in
// the folder's log file unless the settings name another; with --verbose it also goes to
// standard error.
#ifndef TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_
#define TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_

#include <string>

#include "refhost/config/host_config.h"
#include "tools/vynhost/cli_context.h"

namespace vynhost {

// `folder` as an absolute, normalized path without a trailing '/'.
std::string AbsoluteFolder(const std::string& folder);

// The log file of the data root `folder`: "vynhost.log" in it.
std::string DefaultTraceFile(const std::string& folder);

// refhost::LoadHostConfig() with AbsoluteFolder(`folder`) as data_root and data_folder, the
// trace_file DefaultTraceFile(`folder`) when the settings name none, and the trace echoed to
// standard error with `global.verbose`; raises refhost::HostConfigError like
// refhost::LoadHostConfig.
refhost::HostConfig DataRootConfig(const std::string& folder, const GlobalOptions& global = {});

// Where an operator finds the trace of a failed run of `config` whose data root is the temporary
// folder `scratch_root` (empty for a folder that stays): the log file, or, when the folder goes
// with the run, --verbose; empty when the trace went to standard error already or is off.
std::string TraceHint(const refhost::HostConfig& config, const std::string& scratch_root);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_
