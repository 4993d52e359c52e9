// The check a host makes before it reads a file a user named: the file must be there and be a
// regular file (a FIFO or device would block the reader or never end).
#ifndef VYNHOST_REGULAR_FILE_H_
#define VYNHOST_REGULAR_FILE_H_

#include <string>

namespace vynhost {

// Raises std::runtime_error "cannot read <what><path>: no such file" or "...: not a regular
// file" unless `path` names a regular file (after symbolic links); `what` is empty or ends in a
// blank, e.g. "the settings file ".
void RequireRegularFile(const std::string& path, const std::string& what = {});

}  // namespace vynhost

#endif  // VYNHOST_REGULAR_FILE_H_
