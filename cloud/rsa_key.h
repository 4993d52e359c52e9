// An RSA key of the service, read from a PEM file, and the error of the payload cipher.
//
// Payloads are encrypted with AES-256-GCM under a fresh key and nonce each; the payload key is
// encrypted with RSA-OAEP (SHA-256 for the hash and for MGF1) under the service's public key.
// An encrypted payload is nonce (12 bytes) || ciphertext (as long as the payload) || tag (16).
#ifndef CLOUD_RSA_KEY_H_
#define CLOUD_RSA_KEY_H_

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

struct evp_pkey_st;

namespace cloud {

inline constexpr size_t kPayloadKeySize = 32;
inline constexpr size_t kPayloadNonceSize = 12;
inline constexpr size_t kPayloadTagSize = 16;
// Smallest RSA modulus the cipher accepts, in bits.
inline constexpr int kMinRsaBits = 2048;

// A failure of the payload cipher or of its keys; the message says what failed.
class PayloadCryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RsaKey {
 public:
  // Reads the public key of the PEM file `path`; raises PayloadCryptoError when the file
  // cannot be read or holds no RSA public key of at least kMinRsaBits bits.
  static RsaKey LoadPublic(const std::string& path);
  // Reads the unencrypted private key of the PEM file `path`; raises as LoadPublic.
  static RsaKey LoadPrivate(const std::string& path);
  // Takes over `key` (an RSA key of at least kMinRsaBits bits, else PayloadCryptoError).
  explicit RsaKey(evp_pkey_st* key);

  // The OpenSSL key, owned by this object.
  evp_pkey_st* get() const { return key_.get(); }
  // Size of the modulus in bytes: the size of a wrapped payload key.
  size_t Size() const;

 private:
  struct Free {
    void operator()(evp_pkey_st* key) const;
  };
  std::unique_ptr<evp_pkey_st, Free> key_;
};

// Raises PayloadCryptoError with `what` and OpenSSL's oldest queued error, clearing the queue.
[[noreturn]] void ThrowCryptoError(const std::string& what);

}  // namespace cloud

#endif  // CLOUD_RSA_KEY_H_
