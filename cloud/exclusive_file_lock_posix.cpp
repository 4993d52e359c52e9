/*
 * Holds an flock on an open descriptor: the constructor either owns both or throws, and closing
 * the descriptor in the destructor releases the lock while the file stays.
 */
#include "cloud/exclusive_file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "ozo/exception.h"
#include "ozo/text.h"
#include "platform/win32_error.h"

namespace cloud {
namespace {

// Raises `code` with `text` followed by the path.
[[noreturn]] void Raise(ozo::ResultCode code, std::u16string text,
                        const std::filesystem::path& path,
                        ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  throw ozo::SystemException(code, where.file, where.line, text + ozo::FromUtf8(path.string()));
}

}  // namespace

ExclusiveFileLock::ExclusiveFileLock(const std::filesystem::path& path) {
  // Without O_CLOEXEC a program started by this process would inherit the open file and keep the
  // lock alive after this object is gone.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    Raise(ozo::ResultFromWin32Error(platform::LastWin32Error()), u"Can not open the lock file ",
          path);
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
      Raise(ozo::rcLocked, u"The lock is held by another owner: ", path);
    }
    Raise(ozo::ResultFromWin32Error(platform::Win32ErrorFromErrno(error)), u"Can not lock ", path);
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  ::close(fd_);
}

}  // namespace cloud
