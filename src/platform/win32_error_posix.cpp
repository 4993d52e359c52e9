#include "platform/win32_error.h"

#include <cerrno>

namespace platform {
namespace {

// ERROR_IO_DEVICE: not in the mapping table, so it maps to rcPlatformUnspecified.
constexpr uint32_t kUnmappedError = 1117;

}  // namespace

uint32_t Win32ErrorFromErrno(int error, ErrnoContext context) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return context == ErrnoContext::kDirectory ? 3 : 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return 5;
    case EBADF:
      return 6;
    case ENOMEM:
      return 8;
    case EEXIST:
      return context == ErrnoContext::kDirectory ? 183 : 80;
    case EINVAL:
      return 87;
    case ENOSPC:
      return 112;
    case ENAMETOOLONG:
      return 123;
    case EWOULDBLOCK:
      return context == ErrnoContext::kShareLock ? 32 : kUnmappedError;
    default:
      return kUnmappedError;
  }
}

ozo::ResultCode ResultFromErrno(int error, ErrnoContext context) {
  return ozo::ResultFromWin32Error(Win32ErrorFromErrno(error, context));
}

ozo::ResultCode ResultFromLastError(ErrnoContext context) {
  return ResultFromErrno(errno, context);
}

}  // namespace platform
