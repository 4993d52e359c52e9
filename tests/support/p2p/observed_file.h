// A file stream for the P2P sender's tests: a real file opened for reading, which counts the
// operations made on it and, when asked to, names its file through IFileDescriptor as the host's
// file streams do.
#ifndef TESTS_SUPPORT_P2P_OBSERVED_FILE_H_
#define TESTS_SUPPORT_P2P_OBSERVED_FILE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "host/file_descriptor.h"
#include "ozo/interface_table.h"
#include "ozo/io.h"
#include "ozo/ref_ptr.h"

namespace vyn_test {

class ObservedFile : public ozo::IIO, public ozo::IFileDescriptor {
 public:
  // Answers IFileDescriptor's id only when the stream names its file.
  struct DescriptorEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return id == ozo::IFileDescriptor::kId && self->names_file() &&
             ozo::Entry<ozo::IFileDescriptor, ozo::IFileDescriptor>::Match(self, id, out);
    }
  };
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>, DescriptorEntry>;

  // Opens the existing file at `path` for reading; `names_file` decides whether the stream
  // answers IFileDescriptor. Raises std::runtime_error when the file cannot be opened.
  ObservedFile(const std::u16string& path, bool names_file);

  // Whether the stream answers IFileDescriptor.
  bool names_file() const { return names_file_; }
  // Number of stream operations (Read, Seek, GetSize, …) made so far.
  int Operations() const { return operations_.load(); }
  // The largest count a Read asked for so far.
  uint32_t LargestRead() const { return largest_read_.load(); }

  ozo::ResultCode Read(void* buffer, uint32_t count, uint32_t* read) override;
  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) override;
  ozo::ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) override;
  ozo::ResultCode GetPosition(uint64_t* position) override;
  ozo::ResultCode GetSize(uint64_t* size) override;
  ozo::ResultCode SetSize(uint64_t size) override;
  ozo::ResultCode Flush() override;
  ozo::ResultCode GetPath(ozo::types::wstring_t* path) override;

 private:
  // Counts one operation and returns the stream to make it on.
  ozo::IIO* Count();

  std::u16string path_;
  bool names_file_;
  ozo::ref_ptr<ozo::IIO> file_;
  std::atomic<int> operations_{0};
  std::atomic<uint32_t> largest_read_{0};
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_OBSERVED_FILE_H_
