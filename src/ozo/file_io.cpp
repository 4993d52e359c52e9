#include "ozo/file_io.h"

#include "ozo/boundary.h"
#include "ozo/object_factory.h"

namespace ozo {
namespace detail {

ResultCode FileIO::Open(std::u16string_view path, uint32_t mode, uint32_t access) {
  file_.reset();
  platform::FileHandle file = platform::kInvalidFileHandle;
  ResultCode rc = platform::OpenFile(path, mode, access, &file);
  if (Succeeded(rc)) {
    file_.reset(file);
  }
  return rc;
}

ResultCode FileIO::Read(void* buffer, uint32_t count, uint32_t* read) noexcept {
  return platform::ReadFile(file_.get(), buffer, count, read);
}

ResultCode FileIO::Write(const void* buffer, uint32_t count, uint32_t* written) noexcept {
  return platform::WriteFile(file_.get(), buffer, count, written);
}

ResultCode FileIO::Seek(uint32_t origin, int64_t offset, uint64_t* position) noexcept {
  platform::SeekOrigin from;
  switch (origin) {
    case kSeekFromStart:
      from = platform::SeekOrigin::kBegin;
      break;
    case kSeekFromCurrent:
      from = platform::SeekOrigin::kCurrent;
      break;
    case kSeekFromEnd:
      from = platform::SeekOrigin::kEnd;
      break;
    default:
      return rcInvalidArgument;
  }
  return platform::SeekFile(file_.get(), offset, from, position);
}

ResultCode FileIO::GetPosition(uint64_t* position) noexcept {
  if (position == nullptr) {
    return rcInvalidArgument;
  }
  return platform::SeekFile(file_.get(), 0, platform::SeekOrigin::kCurrent, position);
}

ResultCode FileIO::GetSize(uint64_t* size) noexcept {
  return platform::GetFileSize(file_.get(), size);
}

ResultCode FileIO::SetSize(uint64_t size) noexcept {
  return platform::SetFileSize(file_.get(), size);
}

ResultCode FileIO::Flush() noexcept {
  return platform::FlushFile(file_.get());
}

}  // namespace detail

ResultCode CreateIOFromFile(std::u16string_view path, IIO** out) {
  return CreateIOFromFile(path, platform::kOpenExisting, kReadSharedAccess, out);
}

ResultCode CreateIOFromFile(std::u16string_view path, uint32_t mode, uint32_t access, IIO** out) {
  if (out == nullptr) {
    return rcInvalidArgument;
  }
  Object<detail::FileIO, SimpleObjectFactory>* stream = nullptr;
  ResultCode rc = SimpleObjectFactory::Create<detail::FileIO>(nullptr, &stream);
  if (Failed(rc)) {
    return rc;
  }
  rc = Boundary(nullptr, "ozo::CreateIOFromFile", [&] { return stream->Open(path, mode, access); });
  if (Failed(rc)) {
    stream->Release();
    return rc;
  }
  *out = stream;
  return rcOk;
}

}  // namespace ozo
