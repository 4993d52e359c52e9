// Replacing one file by another in a single step, so that a reader or a crash sees either the
// old file or the new one, never none.
#ifndef P2P_FILE_STORAGE_REPLACE_FILE_H_
#define P2P_FILE_STORAGE_REPLACE_FILE_H_

#include <string_view>

#include "ozo/result.h"

namespace vyn {

// Renames the file `from` over the file `to` (both UTF-16 paths in one folder) atomically, then
// flushes the folder so that the rename is durable. On failure `to` is left as it was and the
// mapped Windows error is returned; when only the flush of the folder fails, the new file is in
// place and its code is returned all the same. A path holding a NUL gives
// rcInvalidArgument. Raises only std::bad_alloc.
ozo::ResultCode ReplaceFile(std::u16string_view from, std::u16string_view to);

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_REPLACE_FILE_H_
