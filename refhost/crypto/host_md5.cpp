/*
 * Validates the arguments, lets DigestStream hash the stream with OpenSSL's MD5, and copies the
 * result out only on full success, so `digest` is untouched on every failure.
 */
#include "refhost/crypto/host_md5.h"

#include <algorithm>
#include <vector>

#include "ozo/boundary.h"
#include "refhost/crypto/stream_digest.h"
#include "refhost/host_result.h"

namespace refhost {

// Keeps the constant published by the class equal to the chunk size of the shared digest code.
static_assert(HostMd5::kChunkSize == kDigestChunkSize);

ozo::ResultCode HostMd5::CalculateMD5(ozo::IIO* stream, uint32_t flags, uint8_t* digest) {
  // Rejects any flag bit other than kMd5WholeStream.
  if (stream == nullptr || digest == nullptr || (flags & ~ozo::kMd5WholeStream) != 0) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::vector<uint8_t> result;
    ozo::ResultCode rc =
        DigestStream(stream, EVP_md5(), (flags & ozo::kMd5WholeStream) != 0, result);
    if (ozo::Failed(rc)) {
      return rc;
    }
    // `digest` is a bare pointer without a length, so the size is checked before copying.
    if (result.size() != ozo::kMd5Size) {
      return ozo::rcUnexpected;
    }
    std::copy(result.begin(), result.end(), digest);
    return ozo::rcOk;
  });
}

}  // namespace refhost
