// The host configuration of an operator command that works on one data folder: the usual
// configuration (docs/host.md) with that folder as data root and data folder.
#ifndef TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_
#define TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_

#include <string>

#include "refhost/config/host_config.h"

namespace vynhost {

// `folder` as an absolute, normalized path without a trailing '/'.
std::string AbsoluteFolder(const std::string& folder);

// refhost::LoadHostConfig() with AbsoluteFolder(`folder`) as data_root and data_folder; raises
// refhost::HostConfigError like refhost::LoadHostConfig.
refhost::HostConfig DataRootConfig(const std::string& folder);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DATA_ROOT_CONFIG_H_
