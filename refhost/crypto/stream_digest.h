// A message digest of a byte stream over OpenSSL's EVP, read in 1 MiB chunks; the stream's
// position is the same afterwards. The MD5 service and the signature verifier share it.
#ifndef REFHOST_CRYPTO_STREAM_DIGEST_H_
#define REFHOST_CRYPTO_STREAM_DIGEST_H_

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "ozo/io.h"
#include "ozo/result.h"

namespace refhost {

// Size of one read from the stream.
inline constexpr uint32_t kDigestChunkSize = 1 << 20;

// Stores the `md` digest of `stream` in `digest`: from position 0 when `whole_stream`, else from
// the current position, to the end. rcOk; a failing stream operation's code; rcNotSupported
// when OpenSSL lacks the digest; rcUnexpected for a stream that reports more than it was asked
// for. `digest` is unchanged on failure.
ozo::ResultCode DigestStream(ozo::IIO* stream, const EVP_MD* md, bool whole_stream,
                             std::vector<uint8_t>& digest);

}  // namespace refhost

#endif  // REFHOST_CRYPTO_STREAM_DIGEST_H_
