/*
 * Opens a file in four steps: check the arguments, translate the access and share bits into one
 * word, open the stream and optionally move it to its end, then wrap it with its absolute path.
 * The caller's pointer is set only when all of them succeed.
 */
#include "refhost/files/host_file_factory.h"

#include <utility>
#include "host/host_object.h"
#include "ozo/boundary.h"
#include "ozo/file_io.h"
#include "ozo/ref_ptr.h"
#include "platform/file.h"
#include "refhost/files/host_file_stream.h"
#include "refhost/host_result.h"

namespace refhost {

ozo::ResultCode HostFileFactory::CreateFileIO(const char16_t* path, uint32_t access, uint32_t share,
                                              uint32_t mode, uint32_t options, ozo::IIO** out) {
  constexpr uint32_t kAccessBits = ozo::kFileRead | ozo::kFileWrite;
  constexpr uint32_t kShareBits = ozo::kFileRead | ozo::kFileWrite | ozo::kFileDelete;
  // Unknown bits are refused, not ignored. The mode is checked as a range, so it relies on the
  // platform's modes being consecutive numbers from kCreateAlways to kTruncateExisting.
  if (out == nullptr || path == nullptr || *path == 0 || access == 0 ||
      (access & ~kAccessBits) != 0 || (share & ~kShareBits) != 0 ||
      mode < platform::kCreateAlways || mode > platform::kTruncateExisting ||
      (options & ~ozo::kFileAtEnd) != 0) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    // The same flag means different things in `access` and `share`: kFileRead becomes kAccessRead
    // in one and kShareRead in the other.
    uint32_t word = ((access & ozo::kFileRead) != 0 ? platform::kAccessRead : 0) |
                    ((access & ozo::kFileWrite) != 0 ? platform::kAccessWrite : 0) |
                    ((share & ozo::kFileRead) != 0 ? platform::kShareRead : 0) |
                    ((share & ozo::kFileWrite) != 0 ? platform::kShareWrite : 0) |
                    ((share & ozo::kFileDelete) != 0 ? platform::kShareDelete : 0);
    ozo::ref_ptr<ozo::IIO> stream;
    ozo::ResultCode rc = ozo::CreateIOFromFile(path, mode, word, stream.put());
    if (ozo::Failed(rc)) {
      return rc;
    }
    if ((options & ozo::kFileAtEnd) != 0) {
      rc = stream->Seek(ozo::kSeekFromEnd, 0, nullptr);
      if (ozo::Failed(rc)) {
        return rc;
      }
    }
    ozo::ref_ptr<ozo::IIO> described(
        ozo::MakeHostObject<HostFileStream>(std::move(stream), AbsolutePath(path)));
    *out = described.detach();
    return ozo::rcOk;
  });
}

}  // namespace refhost
