/*
 * Forwards each stream operation to the wrapped stream and adds a stored path to it. The wrapper
 * keeps no position or buffer of its own, so the wrapped stream's state is the only one. The path
 * is fixed at construction and does not follow a later rename or change of the current folder.
 */
#include "refhost/files/host_file_stream.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "ozo/boundary.h"
#include "ozo/text.h"
#include "refhost/host_result.h"

namespace refhost {

HostFileStream::HostFileStream(ozo::ref_ptr<ozo::IIO> file, std::u16string path)
    : file_(std::move(file)), path_(std::move(path)) {}

ozo::ResultCode HostFileStream::Read(void* buffer, uint32_t count, uint32_t* read) {
  return file_->Read(buffer, count, read);
}

ozo::ResultCode HostFileStream::Write(const void* buffer, uint32_t count, uint32_t* written) {
  return file_->Write(buffer, count, written);
}

ozo::ResultCode HostFileStream::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  return file_->Seek(origin, offset, position);
}

ozo::ResultCode HostFileStream::GetPosition(uint64_t* position) {
  return file_->GetPosition(position);
}

ozo::ResultCode HostFileStream::GetSize(uint64_t* size) {
  return file_->GetSize(size);
}

ozo::ResultCode HostFileStream::SetSize(uint64_t size) {
  return file_->SetSize(size);
}

ozo::ResultCode HostFileStream::Flush() {
  return file_->Flush();
}

ozo::ResultCode HostFileStream::GetPath(ozo::types::wstring_t* path) {
  if (path == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    // Replaces whatever the caller's string held before.
    path->assign(path_.begin(), path_.end());
    return ozo::rcOk;
  });
}

std::u16string AbsolutePath(std::u16string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(ozo::ToUtf8(path), error);
  // The fallback may be a relative path, so callers cannot count on a leading slash.
  if (error) {
    return std::u16string(path);
  }
  // Normalising works on the text alone: "/link/../f" becomes "/f" even where "link" leads to
  // another folder.
  return ozo::FromUtf8(absolute.lexically_normal().string());
}

}  // namespace refhost
