// Writes a send policy settings file through the host's XML storage and storage serializer.
#ifndef REFHOST_CONFIG_SETTINGS_WRITER_H_
#define REFHOST_CONFIG_SETTINGS_WRITER_H_

#include <string>

#include "SendChecker/policy_settings.h"
#include "host/service_locator.h"

namespace refhost {

// Writes `settings` as the plain settings file at `path` (replacing it atomically) with the
// services of `locator`. Raises std::runtime_error naming the file when it cannot be written.
void WriteSettingsFile(ozo::IServiceLocator* locator, const std::string& path,
                       const vyn::StatisticSettings& settings);

}  // namespace refhost

#endif  // REFHOST_CONFIG_SETTINGS_WRITER_H_
