// Replacing one file by another in a single step, so that a reader or a crash sees either the
// old file or the new one, never none.
#ifndef PLATFORM_REPLACE_FILE_H_
#define PLATFORM_REPLACE_FILE_H_

#include <string_view>

#include "platform/win32_error.h"

namespace platform {

// Renames the file `from` over the file `to` (both UTF-16 paths in one folder) atomically, then
// flushes the folder so that the rename is durable. On failure `to` is left as it was and the
// Windows error is returned; when only the flush of the folder fails, the new file is in place
// and its error is returned all the same. A path holding a NUL gives kErrorInvalidName. Raises
// only std::bad_alloc.
Win32Error ReplaceFile(std::u16string_view from, std::u16string_view to);

}  // namespace platform

#endif  // PLATFORM_REPLACE_FILE_H_
