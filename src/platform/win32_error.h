// Windows error numbers: how the port layer reports a failure. Each POSIX errno is translated
// into the Windows error of the same meaning; the framework above maps these numbers to its
// result codes (ResultFromWin32Error), so the port layer depends on nothing above it.
#ifndef PLATFORM_WIN32_ERROR_H_
#define PLATFORM_WIN32_ERROR_H_

#include <cstdint>

namespace platform {

// A Windows error number; kErrorSuccess (0) means that the call succeeded.
using Win32Error = uint32_t;

// The Windows errors the port layer reports by name.
inline constexpr Win32Error kErrorSuccess = 0;
inline constexpr Win32Error kErrorFileNotFound = 2;
inline constexpr Win32Error kErrorPathNotFound = 3;
inline constexpr Win32Error kErrorAccessDenied = 5;
inline constexpr Win32Error kErrorInvalidHandle = 6;
inline constexpr Win32Error kErrorNotEnoughMemory = 8;
inline constexpr Win32Error kErrorNoMoreFiles = 18;
inline constexpr Win32Error kErrorSharingViolation = 32;
inline constexpr Win32Error kErrorNotSupported = 50;
inline constexpr Win32Error kErrorFileExists = 80;
inline constexpr Win32Error kErrorInvalidParameter = 87;
inline constexpr Win32Error kErrorDiskFull = 112;
inline constexpr Win32Error kErrorInvalidName = 123;
inline constexpr Win32Error kErrorNegativeSeek = 131;
inline constexpr Win32Error kErrorAlreadyExists = 183;
inline constexpr Win32Error kErrorWaitTimeout = 258;
inline constexpr Win32Error kErrorTooManyPosts = 298;
inline constexpr Win32Error kErrorIoDevice = 1117;  // what errno values without a match become
inline constexpr Win32Error kErrorAlreadyInitialized = 1247;

// What failed, where one errno value means different Windows errors.
enum class ErrnoContext {
  kFile,       // EEXIST: a file exists (80)
  kDirectory,  // EEXIST: a directory exists (183); ENOENT: a path element is missing (3)
  kShareLock,  // EWOULDBLOCK: the file is held by another open (32)
  kSeek,       // EINVAL: the new position would lie before the start of the file (131)
};

// Windows error number of the same meaning as `error`.
Win32Error Win32ErrorFromErrno(int error, ErrnoContext context = ErrnoContext::kFile);

// Windows error number of the calling thread's current errno.
Win32Error LastWin32Error(ErrnoContext context = ErrnoContext::kFile);

}  // namespace platform

#endif  // PLATFORM_WIN32_ERROR_H_
