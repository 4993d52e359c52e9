// Encrypts payloads for the service under its public key (layout in cloud/rsa_key.h).
#ifndef CLOUD_PAYLOAD_ENCRYPTOR_H_
#define CLOUD_PAYLOAD_ENCRYPTOR_H_

#include <cstdint>
#include <span>
#include <vector>

#include "cloud/rsa_key.h"

namespace cloud {

// One encrypted payload and its wrapped key.
struct EncryptedPayload {
  // nonce || ciphertext || tag.
  std::vector<uint8_t> data;
  // The payload key encrypted with RSA-OAEP under the public key.
  std::vector<uint8_t> wrapped_key;
};

class PayloadEncryptor {
 public:
  // Encrypts for `public_key`, which the service knows as `key_id`.
  PayloadEncryptor(RsaKey public_key, uint32_t key_id);

  // `payload` under a fresh key and nonce; raises PayloadCryptoError.
  EncryptedPayload Encrypt(std::span<const uint8_t> payload) const;
  // The service's id of the public key.
  uint32_t key_id() const { return key_id_; }

 private:
  RsaKey public_key_;
  uint32_t key_id_;
};

}  // namespace cloud

#endif  // CLOUD_PAYLOAD_ENCRYPTOR_H_
