// MD5 digests of content the P2P store receives, over OpenSSL's EVP: the id of every object is
// the MD5 digest of its content, so the store checks each object it completes.
#ifndef SERVICE_MD5_HASH_H_
#define SERVICE_MD5_HASH_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_md_ctx_st;

namespace vynd {

// An MD5 digest.
using Md5Digest = std::array<uint8_t, 16>;

// An MD5 digest computed piece by piece.
class Md5Hash {
 public:
  // Starts a digest; raises std::runtime_error when OpenSSL has no MD5.
  Md5Hash();
  ~Md5Hash();
  Md5Hash(const Md5Hash&) = delete;
  Md5Hash& operator=(const Md5Hash&) = delete;

  // Adds `bytes`.
  void Update(std::span<const uint8_t> bytes);
  // The digest of everything added; the hash is then used up.
  Md5Digest Finish();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

// The MD5 digest of `bytes`.
Md5Digest Md5Of(std::span<const uint8_t> bytes);

}  // namespace vynd

#endif  // SERVICE_MD5_HASH_H_
