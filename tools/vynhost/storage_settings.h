// The send policy settings a data folder needs for the P2P file storage: the storage stores a
// file only when the policy lets its statistic "P2PStorSend" go.
#ifndef TOOLS_VYNHOST_STORAGE_SETTINGS_H_
#define TOOLS_VYNHOST_STORAGE_SETTINGS_H_

#include <string>

#include "host/service_locator.h"

namespace vynhost {

// When the data folder of `locator`'s environment has no settings file (neither the packed nor
// the plain name), writes the plain one with a single statistic "P2PStorSend" that always goes
// (membership and permission still checked) and returns its path; else returns "" and leaves
// the folder as it is. Raises std::runtime_error when the file cannot be written.
std::string WriteDefaultStorageSettings(ozo::IServiceLocator* locator);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_STORAGE_SETTINGS_H_
