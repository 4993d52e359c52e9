// Decrypts payloads that PayloadEncryptor made, with the service's private key.
#ifndef CLOUD_PAYLOAD_DECRYPTOR_H_
#define CLOUD_PAYLOAD_DECRYPTOR_H_

#include <cstdint>
#include <span>
#include <vector>

#include "cloud/rsa_key.h"

namespace cloud {

// The payload of `data` (nonce || ciphertext || tag) whose key is `wrapped_key`; raises
// PayloadCryptoError when the key does not unwrap, the layout is short or the tag does not
// authenticate the data (then nothing of the plaintext is returned).
std::vector<uint8_t> DecryptPayload(const RsaKey& private_key, std::span<const uint8_t> data,
                                    std::span<const uint8_t> wrapped_key);

}  // namespace cloud

#endif  // CLOUD_PAYLOAD_DECRYPTOR_H_
