#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "ozo/text.h"
#include "platform/win32_error.h"

namespace platform {
namespace {

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

// ERROR_INVALID_NAME: a path that no file can have.
constexpr uint32_t kInvalidNameError = 123;

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The UTF-8 form of `path`; a NUL or an unpaired surrogate would name another file, so such a
// path is refused with rcPlatformInvalidPathName.
ozo::ResultCode OsPath(std::u16string_view path, std::string* out) {
  for (size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    if (c == u'\0' || IsLowSurrogate(c)) {
      return ozo::ResultFromWin32Error(kInvalidNameError);
    }
    if (IsHighSurrogate(c)) {
      if (i + 1 == path.size() || !IsLowSurrogate(path[i + 1])) {
        return ozo::ResultFromWin32Error(kInvalidNameError);
      }
      ++i;
    }
  }
  *out = ozo::ToUtf8(path);
  return ozo::rcOk;
}

int OpenFlags(uint32_t mode, uint32_t access) {
  bool read = (access & kAccessRead) != 0;
  bool write = (access & kAccessWrite) != 0;
  int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
  switch (mode) {
    case kCreateAlways:
    case kOpenAlways:
      return flags | O_CREAT;
    case kCreateNew:
      return flags | O_CREAT | O_EXCL;
    default:
      return flags;
  }
}

// Readers that let others read share the file; every other open holds it alone.
int ShareLock(uint32_t access) {
  bool shared = (access & kAccessWrite) == 0 && (access & kShareRead) != 0;
  return (shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
}

// The code of a failed read or write: EBADF on a descriptor that is open means that it was not
// opened for this kind of access.
ozo::ResultCode TransferFailure(FileHandle file, int error) noexcept {
  if (error == EBADF && fcntl(file, F_GETFD) != -1) {
    return ResultFromErrno(EACCES);
  }
  return ResultFromErrno(error);
}

}  // namespace

ozo::ResultCode OpenFile(std::u16string_view path, uint32_t mode, uint32_t access,
                         FileHandle* out) {
  std::string os_path;
  ozo::ResultCode rc = OsPath(path, &os_path);
  if (ozo::Failed(rc)) {
    return rc;
  }
  ScopedFile file(open(os_path.c_str(), OpenFlags(mode, access), 0666));
  if (!file.is_open()) {
    return ResultFromLastError();
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    return ResultFromLastError();
  }
  if (S_ISDIR(info.st_mode)) {
    return ResultFromErrno(EISDIR);
  }
  if (flock(file.get(), ShareLock(access)) != 0) {
    return ResultFromLastError(ErrnoContext::kShareLock);
  }
  bool empties = mode == kCreateAlways || mode == kTruncateExisting;
  if (empties && info.st_size != 0 && ftruncate(file.get(), 0) != 0) {
    return ResultFromLastError();
  }
  *out = file.release();
  return ozo::rcOk;
}

ozo::ResultCode ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read) noexcept {
  if (read == nullptr || (buffer == nullptr && count != 0)) {
    return ozo::rcInvalidArgument;
  }
  auto* bytes = static_cast<char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::read(file, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TransferFailure(file, errno);
    }
    if (n == 0) {
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  *read = done;
  return ozo::rcOk;
}

ozo::ResultCode WriteFile(FileHandle file, const void* buffer, uint32_t count,
                          uint32_t* written) noexcept {
  if (written == nullptr || (buffer == nullptr && count != 0)) {
    return ozo::rcInvalidArgument;
  }
  const auto* bytes = static_cast<const char*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    ssize_t n = ::write(file, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return TransferFailure(file, errno);
    }
    done += static_cast<uint32_t>(n);
  }
  *written = done;
  return ozo::rcOk;
}

ozo::ResultCode SeekFile(FileHandle file, int64_t offset, SeekOrigin origin,
                         uint64_t* position) noexcept {
  int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t result = lseek(file, offset, whence);
  if (result < 0) {
    return ResultFromLastError();
  }
  if (position != nullptr) {
    *position = static_cast<uint64_t>(result);
  }
  return ozo::rcOk;
}

ozo::ResultCode GetFileSize(FileHandle file, uint64_t* size) noexcept {
  if (size == nullptr) {
    return ozo::rcInvalidArgument;
  }
  struct stat info;
  if (fstat(file, &info) != 0) {
    return ResultFromLastError();
  }
  *size = static_cast<uint64_t>(info.st_size);
  return ozo::rcOk;
}

ozo::ResultCode SetFileSize(FileHandle file, uint64_t size) noexcept {
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return ozo::rcInvalidArgument;
  }
  ozo::ResultCode rc = SeekFile(file, static_cast<int64_t>(size), SeekOrigin::kBegin, nullptr);
  if (ozo::Failed(rc)) {
    return rc;
  }
  if (ftruncate(file, static_cast<off_t>(size)) != 0) {
    // EINVAL for a size in range: the descriptor was not opened for writing.
    return errno == EINVAL ? ResultFromErrno(EACCES) : ResultFromLastError();
  }
  return ozo::rcOk;
}

ozo::ResultCode FlushFile(FileHandle file) noexcept {
  if (fsync(file) != 0) {
    return ResultFromLastError();
  }
  return ozo::rcOk;
}

ozo::ResultCode CloseFile(FileHandle file) noexcept {
  // Linux releases the descriptor even when close is interrupted.
  if (close(file) != 0 && errno != EINTR) {
    return ResultFromLastError();
  }
  return ozo::rcOk;
}

void ScopedFile::reset(FileHandle file) noexcept {
  if (is_open()) {
    CloseFile(file_);
  }
  file_ = file;
}

ozo::ResultCode ScopedFile::Close() noexcept {
  return CloseFile(release());
}

ozo::ResultCode DeleteFile(std::u16string_view path) {
  std::string os_path;
  ozo::ResultCode rc = OsPath(path, &os_path);
  if (ozo::Failed(rc)) {
    return rc;
  }
  if (unlink(os_path.c_str()) != 0) {
    return ResultFromLastError();
  }
  return ozo::rcOk;
}

ozo::ResultCode CreateDirectory(std::u16string_view path) {
  std::string os_path;
  ozo::ResultCode rc = OsPath(path, &os_path);
  if (ozo::Failed(rc)) {
    return rc;
  }
  if (mkdir(os_path.c_str(), 0777) != 0) {
    return ResultFromLastError(ErrnoContext::kDirectory);
  }
  return ozo::rcOk;
}

struct DirectorySearch::Listing {
  explicit Listing(DIR* stream) : dir(stream) {}
  ~Listing() { closedir(dir); }
  DIR* dir;
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

ozo::ResultCode DirectorySearch::Open(std::u16string_view directory) {
  Close();
  std::string os_path;
  ozo::ResultCode rc = OsPath(directory, &os_path);
  if (ozo::Failed(rc)) {
    return rc;
  }
  DIR* dir = opendir(os_path.c_str());
  if (dir == nullptr) {
    return ResultFromLastError(ErrnoContext::kDirectory);
  }
  listing_ = std::make_unique<Listing>(dir);
  return ozo::rcOk;
}

ozo::ResultCode DirectorySearch::Next(DirectoryEntry* entry) {
  if (listing_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  if (entry == nullptr) {
    return ozo::rcInvalidArgument;
  }
  for (;;) {
    errno = 0;
    const dirent* found = readdir(listing_->dir);
    if (found == nullptr) {
      return errno == 0 ? ozo::rcFalse : ResultFromLastError(ErrnoContext::kDirectory);
    }
    if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0) {
      continue;
    }
    unsigned char type = found->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(dirfd(listing_->dir), found->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
      }
    }
    entry->name = ozo::FromUtf8(found->d_name);
    entry->attributes = type == DT_DIR   ? kFileAttributeDirectory
                        : type == DT_LNK ? kFileAttributeReparsePoint
                                         : 0;
    return ozo::rcOk;
  }
}

void DirectorySearch::Close() {
  listing_.reset();
}

}  // namespace platform
