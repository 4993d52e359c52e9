// Setting a damaged file aside: it is renamed to a name beside it that no earlier damaged copy
// holds, so that every damaged copy is kept for inspection and none is overwritten.
#ifndef REFHOST_FILES_DAMAGED_COPY_H_
#define REFHOST_FILES_DAMAGED_COPY_H_

#include <string>

namespace refhost {

// Renames the file at `path` (UTF-8) to "<path>.damaged", or to "<path>.damaged.2", ".3", ...
// when that name is taken, and answers the new path; empty when the file could not be renamed
// (it is then left where it was). Two processes setting files aside at once get different names.
std::string SetDamagedFileAside(const std::string& path);

}  // namespace refhost

#endif  // REFHOST_FILES_DAMAGED_COPY_H_
