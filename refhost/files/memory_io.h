// A read-only stream (ozo::IIO) over bytes held in memory.
#ifndef REFHOST_FILES_MEMORY_IO_H_
#define REFHOST_FILES_MEMORY_IO_H_

#include <cstdint>
#include <string>

#include "ozo/interface_table.h"
#include "ozo/io.h"

namespace refhost {

class MemoryIO : public ozo::IIO {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>>;

  // A stream at position 0 over `bytes`.
  explicit MemoryIO(std::string bytes) : bytes_(std::move(bytes)) {}

  // Reads from the position; 0 bytes at or beyond the end.
  ozo::ResultCode Read(void* buffer, uint32_t count, uint32_t* read) override;
  // rcAccessDenied: the stream is read-only.
  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) override;
  // Moves the position (beyond the end is allowed, before the start is rcInvalidArgument).
  ozo::ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  ozo::ResultCode GetPosition(uint64_t* position) override;
  ozo::ResultCode GetSize(uint64_t* size) override;
  // rcAccessDenied: the stream is read-only.
  ozo::ResultCode SetSize(uint64_t size) override;
  // rcOk: nothing is buffered.
  ozo::ResultCode Flush() override;

 private:
  const std::string bytes_;
  // Changed by one user at a time, as for every stream.
  uint64_t position_ = 0;
};

}  // namespace refhost

#endif  // REFHOST_FILES_MEMORY_IO_H_
