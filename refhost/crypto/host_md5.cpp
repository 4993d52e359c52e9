#include "refhost/crypto/host_md5.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ozo/boundary.h"
#include "refhost/host_result.h"

namespace vynhost {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the stream from its current position to its end into `context`.
ozo::ResultCode HashToEnd(ozo::IIO* stream, EVP_MD_CTX* context) {
  std::vector<uint8_t> chunk(HostMd5::kChunkSize);
  for (;;) {
    uint32_t read = 0;
    ozo::ResultCode rc = stream->Read(chunk.data(), HostMd5::kChunkSize, &read);
    if (ozo::Failed(rc)) {
      return rc;
    }
    if (read > HostMd5::kChunkSize) {
      return ozo::rcUnexpected;
    }
    if (read == 0) {
      return ozo::rcOk;
    }
    if (EVP_DigestUpdate(context, chunk.data(), read) != 1) {
      return ozo::rcUnexpected;
    }
  }
}

}  // namespace

ozo::ResultCode HostMd5::CalculateMD5(ozo::IIO* stream, uint32_t flags, uint8_t* digest) {
  if (stream == nullptr || digest == nullptr || (flags & ~ozo::kMd5WholeStream) != 0) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
      return ozo::rcNotSupported;
    }
    uint64_t start = 0;
    ozo::ResultCode rc = stream->GetPosition(&start);
    if (ozo::Failed(rc)) {
      return rc;
    }
    if ((flags & ozo::kMd5WholeStream) != 0) {
      rc = stream->Seek(ozo::kSeekFromStart, 0, nullptr);
      if (ozo::Failed(rc)) {
        return rc;
      }
    }
    rc = HashToEnd(stream, context.get());
    ozo::ResultCode restored =
        stream->Seek(ozo::kSeekFromStart, static_cast<int64_t>(start), nullptr);
    if (ozo::Failed(rc)) {
      return rc;
    }
    if (ozo::Failed(restored)) {
      return restored;
    }
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), result, &size) != 1 || size != ozo::kMd5Size) {
      return ozo::rcUnexpected;
    }
    std::copy(result, result + ozo::kMd5Size, digest);
    return ozo::rcOk;
  });
}

}  // namespace vynhost
