#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(Win32ErrorTest, ErrnoValuesMapToWindowsErrorsAndCodes) {
  struct Case {
    int error;
    ErrnoContext context;
    uint32_t windows;
    ozo::ResultCode code;
  };
  const Case cases[] = {
      {0, ErrnoContext::kFile, 0, ozo::rcOk},
      {ENOENT, ErrnoContext::kFile, 2, ozo::rcPlatformFileNotFound},
      {ENOENT, ErrnoContext::kDirectory, 3, ozo::rcPlatformPathNotFound},
      {ENOTDIR, ErrnoContext::kFile, 3, ozo::rcPlatformPathNotFound},
      {EACCES, ErrnoContext::kFile, 5, ozo::rcAccessDenied},
      {EPERM, ErrnoContext::kFile, 5, ozo::rcAccessDenied},
      {EROFS, ErrnoContext::kFile, 5, ozo::rcAccessDenied},
      {EISDIR, ErrnoContext::kFile, 5, ozo::rcAccessDenied},
      {EBADF, ErrnoContext::kFile, 6, ozo::rcPlatformInvalidHandle},
      {ENOMEM, ErrnoContext::kFile, 8, ozo::rcOutOfMemory},
      {EEXIST, ErrnoContext::kFile, 80, ozo::rcPlatformAlreadyExists},
      {EEXIST, ErrnoContext::kDirectory, 183, ozo::rcPlatformAlreadyExists},
      {EINVAL, ErrnoContext::kFile, 87, ozo::rcInvalidArgument},
      {ENOSPC, ErrnoContext::kFile, 112, ozo::rcOutOfSpace},
      {ENAMETOOLONG, ErrnoContext::kFile, 123, ozo::rcPlatformInvalidPathName},
      {EWOULDBLOCK, ErrnoContext::kShareLock, 32, ozo::rcPlatformSharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Win32ErrorFromErrno(c.error, c.context), c.windows);
    EXPECT_EQ(ResultFromErrno(c.error, c.context), c.code);
  }
}

TEST(Win32ErrorTest, UnlistedErrnoValuesMapToTheUnspecifiedPlatformCode) {
  for (int error : {EIO, EXDEV, ELOOP, EWOULDBLOCK}) {
    EXPECT_EQ(ResultFromErrno(error), ozo::rcPlatformUnspecified) << error;
  }
}

TEST(Win32ErrorTest, LastErrorReadsErrno) {
  errno = ENOENT;
  EXPECT_EQ(ResultFromLastError(), ozo::rcPlatformFileNotFound);
}

}  // namespace
}  // namespace platform
