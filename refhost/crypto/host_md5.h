// The reference host's MD5 service over OpenSSL's libcrypto (EVP), reading in 1 MiB chunks
// (refhost/crypto/stream_digest.h).
#ifndef REFHOST_CRYPTO_HOST_MD5_H_
#define REFHOST_CRYPTO_HOST_MD5_H_

#include "host/hash_md5.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostMd5 : public ozo::IHashMD5 {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IHashMD5, ozo::IObject, ozo::IHashMD5>>;

  // Size of one read from the stream.
  static constexpr uint32_t kChunkSize = 1 << 20;

  // The digest of the stream (include/host/hash_md5.h).
  ozo::ResultCode CalculateMD5(ozo::IIO* stream, uint32_t flags, uint8_t* digest) override;
};

}  // namespace refhost

#endif  // REFHOST_CRYPTO_HOST_MD5_H_
