// The Windows error numbers of POSIX failures, which ResultFromWin32Error maps to codes.
#ifndef PLATFORM_WIN32_ERROR_H_
#define PLATFORM_WIN32_ERROR_H_

#include <cstdint>

#include "ozo/result.h"

namespace platform {

// What failed, where one errno value means different Windows errors.
enum class ErrnoContext {
  kFile,       // EEXIST: a file exists (80)
  kDirectory,  // EEXIST: a directory exists (183); ENOENT: a path element is missing (3)
  kShareLock,  // EWOULDBLOCK: the file is held by another open (32)
};

// Windows error number of the same meaning as `error`.
uint32_t Win32ErrorFromErrno(int error, ErrnoContext context = ErrnoContext::kFile);

// Result code of `error` through its Windows error number.
ozo::ResultCode ResultFromErrno(int error, ErrnoContext context = ErrnoContext::kFile);

// Result code of the calling thread's current errno.
ozo::ResultCode ResultFromLastError(ErrnoContext context = ErrnoContext::kFile);

}  // namespace platform

#endif  // PLATFORM_WIN32_ERROR_H_
