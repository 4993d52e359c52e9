// The public keys the reference host trusts: every PEM public key ("BEGIN PUBLIC KEY", RSA or
// EC) in files named "*.pem" in one folder, read when the set is made. A detached signature is
// trusted when one of them verifies it over the SHA-256 digest of the signed bytes, as
// `openssl dgst -sha256 -sign key.pem -out FILE.sig FILE` makes it (RSA PKCS#1 v1.5 or ECDSA).
#ifndef REFHOST_CRYPTO_TRUSTED_KEYS_H_
#define REFHOST_CRYPTO_TRUSTED_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace refhost {

// Size of a SHA-256 digest in bytes.
inline constexpr size_t kSha256Size = 32;

class TrustedKeys {
 public:
  // Largest key file and largest detached signature that are read.
  static constexpr uint64_t kMaxKeyFileSize = 64 << 10;
  static constexpr uint64_t kMaxSignatureSize = 16 << 10;

  // The keys of the "*.pem" files in `folder`, in file name order; a missing folder gives none.
  // A file that cannot be read or holds no public key is left out, and so is a folder that
  // cannot be listed; each such problem is appended to `problems` as a sentence.
  static TrustedKeys Load(const std::string& folder, std::vector<std::string>& problems);

  TrustedKeys(TrustedKeys&&) noexcept;
  TrustedKeys& operator=(TrustedKeys&&) noexcept;
  ~TrustedKeys();

  // The file name of the first key that verifies `signature` over the SHA-256 digest `digest`
  // (kSha256Size bytes); null when none does or the digest has another size.
  const std::string* Verify(std::span<const uint8_t> digest, std::string_view signature) const;
  // Number of keys.
  size_t size() const;

 private:
  struct Key;
  TrustedKeys();

  std::vector<Key> keys_;
};

}  // namespace refhost

#endif  // REFHOST_CRYPTO_TRUSTED_KEYS_H_
