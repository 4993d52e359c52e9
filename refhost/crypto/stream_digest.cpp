/*
 * Hashing happens in stages: DigestStream sets up an OpenSSL context and notes the stream's
 * position, HashToEnd feeds it one chunk after another, and DigestStream puts the position back
 * before it looks at the outcome. The caller's vector is written as the last step, once everything
 * else has succeeded.
 */
#include "refhost/crypto/stream_digest.h"

#include <memory>

namespace refhost {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Feeds the stream from its current position to its end into `context`.
ozo::ResultCode HashToEnd(ozo::IIO* stream, EVP_MD_CTX* context) {
  std::vector<uint8_t> chunk(kDigestChunkSize);
  for (;;) {
    uint32_t read = 0;
    ozo::ResultCode rc = stream->Read(chunk.data(), kDigestChunkSize, &read);
    if (ozo::Failed(rc)) {
      return rc;
    }
    // A larger count would make the update below read past the end of `chunk`.
    if (read > kDigestChunkSize) {
      return ozo::rcUnexpected;
    }
    // Zero bytes is the only sign of the end; a short read just leads to another one.
    if (read == 0) {
      return ozo::rcOk;
    }
    if (EVP_DigestUpdate(context, chunk.data(), read) != 1) {
      return ozo::rcUnexpected;
    }
  }
}

}  // namespace

ozo::ResultCode DigestStream(ozo::IIO* stream, const EVP_MD* md, bool whole_stream,
                             std::vector<uint8_t>& digest) {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (md == nullptr || !context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) {
    return ozo::rcNotSupported;
  }
  uint64_t start = 0;
  ozo::ResultCode rc = stream->GetPosition(&start);
  if (ozo::Failed(rc)) {
    return rc;
  }
  if (whole_stream) {
    rc = stream->Seek(ozo::kSeekFromStart, 0, nullptr);
    if (ozo::Failed(rc)) {
      return rc;
    }
  }
  rc = HashToEnd(stream, context.get());
  // Runs after a failed read too, so the position is put back either way; the read's code then
  // wins over the seek's.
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
  if (EVP_DigestFinal_ex(context.get(), result, &size) != 1) {
    return ozo::rcUnexpected;
  }
  digest.assign(result, result + size);
  return ozo::rcOk;
}

}  // namespace refhost
