/*
 * Wraps a real file stream and counts what is asked of it. Read, Write, Seek and the other stream
 * calls pass through Count(), which adds one and returns the inner stream, while GetPath counts
 * for itself and answers from the stored path.
 */
#include "tests/support/p2p/observed_file.h"

#include <stdexcept>

#include "ozo/file_io.h"

namespace vyn_test {

ObservedFile::ObservedFile(const std::u16string& path, bool names_file)
    : path_(path), names_file_(names_file) {
  if (ozo::Failed(ozo::CreateIOFromFile(path, file_.put()))) {
    throw std::runtime_error("cannot open the test file");
  }
}

ozo::IIO* ObservedFile::Count() {
  ++operations_;
  return file_.get();
}

ozo::ResultCode ObservedFile::Read(void* buffer, uint32_t count, uint32_t* read) {
  uint32_t largest = largest_read_.load();
  // A failed exchange reloads `largest`, so the loop ends once this count is stored or another
  // thread has stored one at least as large. Reads of 100, 4096 and 10 leave 4096.
  while (count > largest && !largest_read_.compare_exchange_weak(largest, count)) {
  }
  return Count()->Read(buffer, count, read);
}

ozo::ResultCode ObservedFile::Write(const void* buffer, uint32_t count, uint32_t* written) {
  return Count()->Write(buffer, count, written);
}

ozo::ResultCode ObservedFile::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  return Count()->Seek(origin, offset, position);
}

ozo::ResultCode ObservedFile::GetPosition(uint64_t* position) {
  return Count()->GetPosition(position);
}

ozo::ResultCode ObservedFile::GetSize(uint64_t* size) {
  return Count()->GetSize(size);
}

ozo::ResultCode ObservedFile::SetSize(uint64_t size) {
  return Count()->SetSize(size);
}

ozo::ResultCode ObservedFile::Flush() {
  return Count()->Flush();
}

ozo::ResultCode ObservedFile::GetPath(ozo::types::wstring_t* path) {
  // Refused before the count, so a null `path` leaves Operations() unchanged.
  if (path == nullptr) {
    return ozo::rcInvalidArgument;
  }
  ++operations_;
  path->assign(path_.begin(), path_.end());
  return ozo::rcOk;
}

}  // namespace vyn_test
