#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/utf8.h"

namespace platform {
namespace {

static_assert(sizeof(off_t) == 8, "file positions must be 64-bit");

// The UTF-8 form of `path`; a NUL or an unpaired surrogate would name another file, so such a
// path is refused with kErrorInvalidName.
Win32Error OsPath(std::u16string_view path, std::string* out) {
  for (size_t i = 0; i < path.size();) {
    if (path[i] == u'\0' || NextCodePoint(path, i) == kNoCodePoint) {
      return kErrorInvalidName;
    }
  }
  *out = Utf16ToUtf8(path);
  return kErrorSuccess;
}

// The error of a path that names nothing (ENOENT): a missing folder on the way to the last
// element is "path not found", as on Windows; a missing last element is "file not found".
Win32Error MissingPathError(const std::string& os_path) {
  size_t slash = os_path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) {
    return kErrorFileNotFound;
  }
  struct stat info;
  std::string parent = os_path.substr(0, slash);
  bool folder = stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return folder ? kErrorFileNotFound : kErrorPathNotFound;
}

// The error of a failed call on `os_path`, read from errno.
Win32Error PathError(const std::string& os_path) {
  return errno == ENOENT ? MissingPathError(os_path) : LastWin32Error();
}

int OpenFlags(uint32_t mode, uint32_t access) {
  bool read = (access & kAccessRead) != 0;
  bool write = (access & kAccessWrite) != 0;
  // Non-blocking, so that opening a FIFO or a device returns at once (it is then refused);
  // the flag is cleared again before the file is handed out.
  int flags = O_CLOEXEC | O_NONBLOCK | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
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
Win32Error TransferFailure(FileHandle file, int error) noexcept {
  if (error == EBADF && fcntl(file, F_GETFD) != -1) {
    return kErrorAccessDenied;
  }
  return Win32ErrorFromErrno(error);
}

}  // namespace

Win32Error OpenFile(std::u16string_view path, uint32_t mode, uint32_t access, FileHandle* out) {
  std::string os_path;
  Win32Error error = OsPath(path, &os_path);
  if (error != kErrorSuccess) {
    return error;
  }
  const bool owner_only = (access & kOwnerOnly) != 0;
  ScopedFile file(open(os_path.c_str(), OpenFlags(mode, access), owner_only ? 0600 : 0666));
  if (!file.is_open()) {
    return PathError(os_path);
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    return LastWin32Error();
  }
  if (S_ISDIR(info.st_mode)) {
    return kErrorAccessDenied;
  }
  // A FIFO, socket or device would block the reader or never end: only regular files are files.
  if (!S_ISREG(info.st_mode)) {
    return kErrorNotSupported;
  }
  int status = fcntl(file.get(), F_GETFL);
  if (status == -1 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return LastWin32Error();
  }
  if (flock(file.get(), ShareLock(access)) != 0) {
    return LastWin32Error(ErrnoContext::kShareLock);
  }
  bool empties = mode == kCreateAlways || mode == kTruncateExisting;
  if (empties && info.st_size != 0 && ftruncate(file.get(), 0) != 0) {
    return LastWin32Error();
  }
  // open() leaves the mode of a file that existed before; it is narrowed here.
  if (owner_only && (info.st_mode & 0777) != 0600 && fchmod(file.get(), 0600) != 0) {
    return LastWin32Error();
  }
  *out = file.release();
  return kErrorSuccess;
}

Win32Error ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read) noexcept {
  if (read == nullptr || (buffer == nullptr && count != 0)) {
    return kErrorInvalidParameter;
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
  return kErrorSuccess;
}

Win32Error WriteFile(FileHandle file, const void* buffer, uint32_t count,
                     uint32_t* written) noexcept {
  if (written == nullptr || (buffer == nullptr && count != 0)) {
    return kErrorInvalidParameter;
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
  return kErrorSuccess;
}

Win32Error SeekFile(FileHandle file, int64_t offset, SeekOrigin origin,
                    uint64_t* position) noexcept {
  int whence = origin == SeekOrigin::kBegin     ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t result = lseek(file, offset, whence);
  if (result < 0) {
    return LastWin32Error(ErrnoContext::kSeek);
  }
  if (position != nullptr) {
    *position = static_cast<uint64_t>(result);
  }
  return kErrorSuccess;
}

Win32Error GetFileSize(FileHandle file, uint64_t* size) noexcept {
  if (size == nullptr) {
    return kErrorInvalidParameter;
  }
  struct stat info;
  if (fstat(file, &info) != 0) {
    return LastWin32Error();
  }
  *size = static_cast<uint64_t>(info.st_size);
  return kErrorSuccess;
}

Win32Error SetFileSize(FileHandle file, uint64_t size) noexcept {
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return kErrorInvalidParameter;
  }
  Win32Error error = SeekFile(file, static_cast<int64_t>(size), SeekOrigin::kBegin, nullptr);
  if (error != kErrorSuccess) {
    return error;
  }
  if (ftruncate(file, static_cast<off_t>(size)) != 0) {
    // EINVAL for a size in range: the descriptor was not opened for writing.
    return errno == EINVAL ? kErrorAccessDenied : LastWin32Error();
  }
  return kErrorSuccess;
}

Win32Error FlushFile(FileHandle file) noexcept {
  // fsync accepts a descriptor opened for reading only; FlushFileBuffers refuses such a handle.
  int flags = fcntl(file, F_GETFL);
  if (flags == -1) {
    return LastWin32Error();
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    return kErrorAccessDenied;
  }
  if (fsync(file) != 0) {
    return LastWin32Error();
  }
  return kErrorSuccess;
}

Win32Error CloseFile(FileHandle file) noexcept {
  // Linux releases the descriptor even when close is interrupted.
  if (close(file) != 0 && errno != EINTR) {
    return LastWin32Error();
  }
  return kErrorSuccess;
}

void ScopedFile::reset(FileHandle file) noexcept {
  if (is_open()) {
    CloseFile(file_);
  }
  file_ = file;
}

Win32Error ScopedFile::Close() noexcept {
  return CloseFile(release());
}

Win32Error DeleteFile(std::u16string_view path) {
  std::string os_path;
  Win32Error error = OsPath(path, &os_path);
  if (error != kErrorSuccess) {
    return error;
  }
  if (unlink(os_path.c_str()) != 0) {
    return PathError(os_path);
  }
  return kErrorSuccess;
}

namespace {

// Creates the directory `path` with `mode` (before the process's umask).
Win32Error MakeDirectory(std::u16string_view path, mode_t mode) {
  std::string os_path;
  Win32Error error = OsPath(path, &os_path);
  if (error != kErrorSuccess) {
    return error;
  }
  if (mkdir(os_path.c_str(), mode) != 0) {
    return LastWin32Error(ErrnoContext::kDirectory);
  }
  return kErrorSuccess;
}

}  // namespace

Win32Error CreateDirectory(std::u16string_view path) {
  return MakeDirectory(path, 0777);
}

Win32Error CreateOwnerOnlyDirectory(std::u16string_view path) {
  return MakeDirectory(path, 0700);
}

struct DirectorySearch::Listing {
  explicit Listing(DIR* stream) : dir(stream) {}
  ~Listing() { closedir(dir); }
  DIR* dir;
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

Win32Error DirectorySearch::Open(std::u16string_view directory) {
  Close();
  std::string os_path;
  Win32Error error = OsPath(directory, &os_path);
  if (error != kErrorSuccess) {
    return error;
  }
  DIR* dir = opendir(os_path.c_str());
  if (dir == nullptr) {
    return LastWin32Error(ErrnoContext::kDirectory);
  }
  listing_ = std::make_unique<Listing>(dir);
  return kErrorSuccess;
}

Win32Error DirectorySearch::Next(DirectoryEntry* entry) {
  if (listing_ == nullptr) {
    return kErrorInvalidHandle;
  }
  if (entry == nullptr) {
    return kErrorInvalidParameter;
  }
  for (;;) {
    errno = 0;
    const dirent* found = readdir(listing_->dir);
    if (found == nullptr) {
      return errno == 0 ? kErrorNoMoreFiles : LastWin32Error(ErrnoContext::kDirectory);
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
    entry->name = Utf8ToUtf16(found->d_name);
    entry->attributes = type == DT_DIR   ? kFileAttributeDirectory
                        : type == DT_LNK ? kFileAttributeReparsePoint
                                         : 0;
    return kErrorSuccess;
  }
}

void DirectorySearch::Close() {
  listing_.reset();
}

}  // namespace platform
