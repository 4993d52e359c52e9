// File streams: IIO over a file of the operating system.
#ifndef OZO_FILE_IO_H_
#define OZO_FILE_IO_H_

#include <cstdint>
#include <string_view>

#include "ozo/interface_table.h"
#include "ozo/io.h"
#include "ozo/rtl/objbase.h"
#include "platform/file.h"

namespace ozo {
namespace detail {

// A stream over one open file; the file position is shared by all users of the stream.
class FileIO : public ObjectRootEx<NoServiceStrategy>, public IIO {
 public:
  using Interfaces = ozo::Interfaces<Entry<IIO, IObject, IIO>>;

  FileIO() = default;

  // Opens `path` with an open mode and access word (the tables of platform/file.h); a file
  // held before is closed first. Raises only std::bad_alloc.
  ResultCode Open(std::u16string_view path, uint32_t mode, uint32_t access);

  // The stream operations: each is one non-throwing call of the port layer on the file.
  ResultCode Read(void* buffer, uint32_t count, uint32_t* read) noexcept override;
  ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) noexcept override;
  ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) noexcept override;
  ResultCode GetPosition(uint64_t* position) noexcept override;
  ResultCode GetSize(uint64_t* size) noexcept override;
  ResultCode SetSize(uint64_t size) noexcept override;
  ResultCode Flush() noexcept override;

 private:
  // Closed, ignoring a failing close, when the last reference goes.
  platform::ScopedFile file_;
};

}  // namespace detail

// Access word of CreateIOFromFile (path, out): read access, others may read.
inline constexpr uint32_t kReadSharedAccess = platform::kAccessRead | platform::kShareRead;

// Opens the existing file at `path` for reading with read sharing and hands the stream to the
// caller in `*out`. On failure the open's code is returned and `*out` is left untouched.
ResultCode CreateIOFromFile(std::u16string_view path, IIO** out);

// Opens `path` with an open mode and access word (the tables of platform/file.h) as a stream
// in `*out`. On failure the open's code is returned and `*out` is left untouched.
ResultCode CreateIOFromFile(std::u16string_view path, uint32_t mode, uint32_t access, IIO** out);

}  // namespace ozo

#endif  // OZO_FILE_IO_H_
