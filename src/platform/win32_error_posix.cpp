/*
 * Translates errno values into Windows error numbers with one switch, using the context where a
 * value has more than one meaning. Values without a case end as kErrorIoDevice, so an unknown
 * failure is never reported as success.
 */
#include "platform/win32_error.h"

#include <cerrno>

namespace platform {

Win32Error Win32ErrorFromErrno(int error, ErrnoContext context) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return context == ErrnoContext::kDirectory ? kErrorPathNotFound : kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return kErrorAccessDenied;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EEXIST:
      return context == ErrnoContext::kDirectory ? kErrorAlreadyExists : kErrorFileExists;
    case EINVAL:
      return context == ErrnoContext::kSeek ? kErrorNegativeSeek : kErrorInvalidParameter;
    case ENOSPC:
      return kErrorDiskFull;
    case ENAMETOOLONG:
      return kErrorInvalidName;
    // Only a share lock reads this as a file held elsewhere; in other contexts it counts as
    // unmatched.
    case EWOULDBLOCK:
      return context == ErrnoContext::kShareLock ? kErrorSharingViolation : kErrorIoDevice;
    default:
      return kErrorIoDevice;
  }
}

Win32Error LastWin32Error(ErrnoContext context) {
  return Win32ErrorFromErrno(errno, context);
}

}  // namespace platform
