// Files and directories: open with Windows creation dispositions and sharing modes, read, write,
// position, size, delete, create directories and list them.
//
// Paths are UTF-16 and reach the operating system as UTF-8 (platform/utf8.h). Every function
// answers the Windows error number of what happened (platform/win32_error.h), kErrorSuccess
// on success. Only the functions that take a path or return a name can raise, and only
// std::bad_alloc.
//
// Sharing modes are emulated with a non-blocking flock on every open: shared for opens without
// write access that let others read, exclusive for all others. A second open that conflicts,
// from this process or another one, fails with kErrorSharingViolation. flock only has two
// modes, so a reader that lets others write still refuses to share with a writer. Deleting an
// open file succeeds (its opens keep reading it); share-delete and execute access have no effect.
#ifndef PLATFORM_FILE_H_
#define PLATFORM_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32_error.h"

namespace platform {

// An open file: a POSIX descriptor.
using FileHandle = int;
// The handle value that holds no file (all bits set).
inline constexpr FileHandle kInvalidFileHandle = -1;

// Open modes; any other value opens an existing file.
inline constexpr uint32_t kCreateAlways = 1;      // create, emptying an existing file
inline constexpr uint32_t kCreateNew = 2;         // create; fail when the file exists
inline constexpr uint32_t kOpenAlways = 3;        // open, creating a missing file
inline constexpr uint32_t kOpenExisting = 4;      // open; fail when the file is missing
inline constexpr uint32_t kTruncateExisting = 5;  // open and empty; fail when the file is missing

// Bits of the access word.
inline constexpr uint32_t kAccessRead = 0x00000001;
inline constexpr uint32_t kAccessWrite = 0x00000002;
inline constexpr uint32_t kAccessExecute = 0x00000004;
inline constexpr uint32_t kShareRead = 0x00010000;
inline constexpr uint32_t kShareWrite = 0x00020000;
inline constexpr uint32_t kShareDelete = 0x00040000;
// The opened file (created or existing) is left readable and writable by its owner only (POSIX
// mode 0600); for files that hold users' data.
inline constexpr uint32_t kOwnerOnly = 0x00100000;

// Opens `path` with an open mode and an access word into `*out` (close-on-exec). A missing
// file is kErrorFileNotFound, a missing folder on its way kErrorPathNotFound; a directory is
// refused with kErrorAccessDenied, any other file that is not a regular file (a FIFO, socket or
// device) with kErrorNotSupported, without waiting for a peer; emptying a file waits until the
// share lock is held, so a refused open leaves the file as it was. `*out` is written only on
// success.
Win32Error OpenFile(std::u16string_view path, uint32_t mode, uint32_t access, FileHandle* out);

// Reads up to `count` bytes; `*read` receives the count, fewer only at the end of the file.
Win32Error ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* read) noexcept;

// Writes all `count` bytes; `*written` receives the count.
Win32Error WriteFile(FileHandle file, const void* buffer, uint32_t count,
                     uint32_t* written) noexcept;

// Where a seek offset counts from.
enum class SeekOrigin { kBegin, kCurrent, kEnd };

// Moves the file position; `position` (may be null) receives the new position. A position
// before the start of the file is refused with kErrorNegativeSeek.
Win32Error SeekFile(FileHandle file, int64_t offset, SeekOrigin origin,
                    uint64_t* position) noexcept;

// The size of the file in bytes.
Win32Error GetFileSize(FileHandle file, uint64_t* size) noexcept;

// Cuts or extends the file to `size` bytes and leaves the position at that new end.
Win32Error SetFileSize(FileHandle file, uint64_t size) noexcept;

// Writes the file's buffered data to its device; kErrorAccessDenied for a file opened without
// write access.
Win32Error FlushFile(FileHandle file) noexcept;

// Closes the file (and so its share lock).
Win32Error CloseFile(FileHandle file) noexcept;

// Owns one open file and closes it, ignoring a failing close, when it goes.
class ScopedFile {
 public:
  ScopedFile() = default;
  explicit ScopedFile(FileHandle file) : file_(file) {}
  ScopedFile(ScopedFile&& other) noexcept : file_(other.release()) {}
  ScopedFile& operator=(ScopedFile&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~ScopedFile() { reset(); }

  // The held handle, or kInvalidFileHandle.
  FileHandle get() const { return file_; }
  // True while a file is held.
  bool is_open() const { return file_ != kInvalidFileHandle; }
  // Closes the held file (ignoring a failing close) and holds `file` instead.
  void reset(FileHandle file = kInvalidFileHandle) noexcept;
  // Gives up the held file without closing it.
  FileHandle release() noexcept {
    FileHandle file = file_;
    file_ = kInvalidFileHandle;
    return file;
  }
  // Closes the held file and returns the close's result; the handle is empty afterwards.
  Win32Error Close() noexcept;

 private:
  FileHandle file_ = kInvalidFileHandle;
};

// Removes the file at `path`; a missing file is kErrorFileNotFound, a missing folder on its
// way kErrorPathNotFound, a directory is refused with kErrorAccessDenied.
Win32Error DeleteFile(std::u16string_view path);

// Creates the directory `path` (its last element only); kErrorAlreadyExists when something of
// that name exists, kErrorPathNotFound when its parent is missing.
Win32Error CreateDirectory(std::u16string_view path);

// As CreateDirectory, with access for its owner only (POSIX mode 0700); for folders that hold
// users' data. An existing directory is reported as kErrorAlreadyExists and left as it is.
Win32Error CreateOwnerOnlyDirectory(std::u16string_view path);

// Attribute bits of a directory entry.
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeReparsePoint = 0x400;  // a symbolic link

// One entry of a directory.
struct DirectoryEntry {
  std::u16string name;
  uint32_t attributes = 0;
};

// Lists the entries of one directory, skipping "." and ".." by name, in no defined order.
class DirectorySearch {
 public:
  DirectorySearch();
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // Starts listing `directory`, ending a search begun before; kErrorPathNotFound when it is
  // missing or not a directory.
  Win32Error Open(std::u16string_view directory);
  // The next entry into `*entry`: kErrorSuccess, kErrorNoMoreFiles after the last one, or the
  // error of a failed read.
  Win32Error Next(DirectoryEntry* entry);
  // Ends the search; nothing happens when none is open.
  void Close();

 private:
  struct Listing;
  std::unique_ptr<Listing> listing_;
};

}  // namespace platform

#endif  // PLATFORM_FILE_H_
