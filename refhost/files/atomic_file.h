// Replacing a file atomically: readers and a crash at any moment see the old content or the
// new content, never a mixture or a partly written file.
#ifndef REFHOST_FILES_ATOMIC_FILE_H_
#define REFHOST_FILES_ATOMIC_FILE_H_

#include <string_view>

#include "ozo/result.h"

namespace refhost {

// Writes `content` to a new temporary file beside `path` (UTF-16), flushes it to the device,
// renames it over `path` and flushes the folder. An existing file keeps its permission bits; a
// new one gets 0600. On failure the temporary file is removed and `path` is left as it was,
// except when only the flush of the folder fails: then the new file is in place and its code is
// returned all the same.
// Temporary files left behind by writers that died (their process no longer exists) are
// removed first. rcInvalidArgument for an empty path or one that ends in a separator.
ozo::ResultCode WriteFileAtomically(std::u16string_view path, std::string_view content);

}  // namespace refhost

#endif  // REFHOST_FILES_ATOMIC_FILE_H_
