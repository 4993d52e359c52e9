// A file stream of the reference host: the framework's file stream (ozo::CreateIOFromFile) that
// also knows the path of its file and answers it as ozo::IFileDescriptor. The host's file factory
// hands these out, so whoever gets a file as a stream can find what lies beside the file (a
// detached signature, a licence file).
#ifndef REFHOST_FILES_HOST_FILE_STREAM_H_
#define REFHOST_FILES_HOST_FILE_STREAM_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_descriptor.h"
#include "ozo/interface_table.h"
#include "ozo/io.h"
#include "ozo/ref_ptr.h"

namespace refhost {

class HostFileStream : public ozo::IIO, public ozo::IFileDescriptor {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>,
                                     ozo::Entry<ozo::IFileDescriptor, ozo::IFileDescriptor>>;

  // Wraps `file`, the open stream of the file at the absolute path `path`.
  HostFileStream(ozo::ref_ptr<ozo::IIO> file, std::u16string path);

  // The stream operations of `file`, unchanged.
  ozo::ResultCode Read(void* buffer, uint32_t count, uint32_t* read) override;
  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) override;
  ozo::ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  ozo::ResultCode GetPosition(uint64_t* position) override;
  ozo::ResultCode GetSize(uint64_t* size) override;
  ozo::ResultCode SetSize(uint64_t size) override;
  ozo::ResultCode Flush() override;
  // The absolute path the stream was opened with (include/host/file_descriptor.h).
  ozo::ResultCode GetPath(ozo::types::wstring_t* path) override;

 private:
  const ozo::ref_ptr<ozo::IIO> file_;
  const std::u16string path_;
};

// `path` made absolute against the current folder and lexically normalised ("a/./b/../c" is
// "a/c"); `path` itself when the current folder cannot be found. Links are not resolved.
std::u16string AbsolutePath(std::u16string_view path);

}  // namespace refhost

#endif  // REFHOST_FILES_HOST_FILE_STREAM_H_
