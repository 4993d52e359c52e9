// The send policy's settings file as an operator command checks it before it loads the module:
// the module reads "%Data%/" + the packed name ("vyn_helper.xms", or the variable
// VynHlpPackedFileName) and else the plain name ("vyn_helper.xml", or VynHlpFileName), and its
// own trace says only that it cannot read them. The check names the file and the reason.
#ifndef TOOLS_VYNHOST_SETTINGS_FILE_CHECK_H_
#define TOOLS_VYNHOST_SETTINGS_FILE_CHECK_H_

#include <string>

#include "refhost/config/host_config.h"

namespace vynhost {

// The settings file the send policy of `config` reads: the packed one when it is there, else the
// plain one (which may be missing too).
std::string SettingsFilePath(const refhost::HostConfig& config);

// Raises std::runtime_error naming the file and the reason when the send policy of `config` has
// no settings file it can open: neither file is there, or the one it would read is no regular
// file or cannot be read.
void RequireSettingsFile(const refhost::HostConfig& config);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_SETTINGS_FILE_CHECK_H_
