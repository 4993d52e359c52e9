/*
 * Implements a file stream on top of the platform file layer. CreateIOFromFile builds a
 * reference-counted FileIO, opens it and hands it out as an IIO; from then on the stream methods
 * pass their arguments to the platform call on the held handle and translate its Win32 error into
 * a ResultCode. The stream owns one handle at a time, which is closed on reopening and on
 * destruction.
 */
#include "ozo/file_io.h"

#include <type_traits>
#include <utility>

#include "ozo/boundary.h"
#include "ozo/object_factory.h"
#include "platform/file.h"

namespace ozo {
namespace detail {
namespace {

// Closes `file` when it holds one, ignoring a failing close, and leaves it empty.
void CloseHeld(platform::FileHandle& file) noexcept {
  // The member is emptied before the temporary closes the old handle, so the same handle cannot be
  // closed twice through it.
  platform::ScopedFile(std::exchange(file, platform::kInvalidFileHandle)).reset();
}

}  // namespace

// The public open modes and access bits are the words the port layer takes.
static_assert(kCreateAlways == platform::kCreateAlways && kCreateNew == platform::kCreateNew &&
              kOpenAlways == platform::kOpenAlways && kOpenExisting == platform::kOpenExisting &&
              kTruncateExisting == platform::kTruncateExisting);
// Open hands mode and access on unconverted, so a value that differs between the two layers has to
// stop the build.
static_assert(kAccessRead == platform::kAccessRead && kAccessWrite == platform::kAccessWrite &&
              kAccessExecute == platform::kAccessExecute && kShareRead == platform::kShareRead &&
              kShareWrite == platform::kShareWrite && kShareDelete == platform::kShareDelete);

FileIO::~FileIO() {
  static_assert(std::is_same_v<decltype(file_), platform::FileHandle>);
  CloseHeld(file_);
}

ResultCode FileIO::Open(std::u16string_view path, uint32_t mode, uint32_t access) {
  // The old file is given up before the new open is tried, so a failed reopen does not bring it
  // back.
  CloseHeld(file_);
  return ResultFromWin32Error(platform::OpenFile(path, mode, access, &file_));
}

ResultCode FileIO::Read(void* buffer, uint32_t count, uint32_t* read) noexcept {
  return ResultFromWin32Error(platform::ReadFile(file_, buffer, count, read));
}

ResultCode FileIO::Write(const void* buffer, uint32_t count, uint32_t* written) noexcept {
  return ResultFromWin32Error(platform::WriteFile(file_, buffer, count, written));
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
      // An unknown origin is refused before the platform call, so neither the file position nor
      // `*position` changes.
      return rcInvalidArgument;
  }
  return ResultFromWin32Error(platform::SeekFile(file_, offset, from, position));
}

ResultCode FileIO::GetPosition(uint64_t* position) noexcept {
  if (position == nullptr) {
    return rcInvalidArgument;
  }
  // Moving by zero from the current position reports it without changing it.
  return ResultFromWin32Error(
      platform::SeekFile(file_, 0, platform::SeekOrigin::kCurrent, position));
}

ResultCode FileIO::GetSize(uint64_t* size) noexcept {
  return ResultFromWin32Error(platform::GetFileSize(file_, size));
}

ResultCode FileIO::SetSize(uint64_t size) noexcept {
  return ResultFromWin32Error(platform::SetFileSize(file_, size));
}

ResultCode FileIO::Flush() noexcept {
  return ResultFromWin32Error(platform::FlushFile(file_));
}

}  // namespace detail

ResultCode CreateIOFromFile(std::u16string_view path, IIO** out) {
  return CreateIOFromFile(path, kOpenExisting, kReadSharedAccess, out);
}

// `out` is written on success alone; after a failure it keeps the caller's value. On success the
// creation reference passes to the caller, who must release it.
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
    // Dropping the creation reference destroys the stream whose open failed.
    stream->Release();
    return rc;
  }
  *out = stream;
  return rcOk;
}

}  // namespace ozo
