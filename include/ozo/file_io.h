// File streams: IIO over a file of the operating system.
#ifndef OZO_FILE_IO_H_
#define OZO_FILE_IO_H_

#include <cstdint>
#include <string_view>

#include "ozo/interface_table.h"
#include "ozo/io.h"
#include "ozo/rtl/objbase.h"

namespace ozo {

// Open modes (Windows creation dispositions); any other value opens an existing file.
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

namespace detail {

// A stream over one open file; the file position is shared by all users of the stream.
class FileIO : public ObjectRootEx<NoServiceStrategy>, public IIO {
 public:
  using Interfaces = ozo::Interfaces<Entry<IIO, IObject, IIO>>;

  FileIO() = default;
  // Closes the file, ignoring a failing close.
  ~FileIO();
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  // Opens `path` with an open mode and access word (the tables above); a file held before is
  // closed first. Raises only std::bad_alloc.
  ResultCode Open(std::u16string_view path, uint32_t mode, uint32_t access);

  // The stream operations: each is one non-throwing call of the port layer on the file, whose
  // Windows error is mapped with ResultFromWin32Error.
  ResultCode Read(void* buffer, uint32_t count, uint32_t* read) noexcept override;
  ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) noexcept override;
  ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) noexcept override;
  ResultCode GetPosition(uint64_t* position) noexcept override;
  ResultCode GetSize(uint64_t* size) noexcept override;
  ResultCode SetSize(uint64_t size) noexcept override;
  ResultCode Flush() noexcept override;

 private:
  // The handle of the open file as the port layer gives it; all bits set while none is open.
  int file_ = -1;
};

}  // namespace detail

// Access word of CreateIOFromFile (path, out): read access, others may read.
inline constexpr uint32_t kReadSharedAccess = kAccessRead | kShareRead;

// Opens the existing file at `path` for reading with read sharing and hands the stream to the
// caller in `*out`. On failure the open's code is returned and `*out` is left untouched.
ResultCode CreateIOFromFile(std::u16string_view path, IIO** out);

// Opens `path` with an open mode and access word (the tables above) as a stream in `*out`.
// On failure the open's code is returned and `*out` is left untouched.
ResultCode CreateIOFromFile(std::u16string_view path, uint32_t mode, uint32_t access, IIO** out);

}  // namespace ozo

#endif  // OZO_FILE_IO_H_
