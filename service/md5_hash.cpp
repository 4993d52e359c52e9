/*
 * Wraps an OpenSSL digest context: the constructor starts it, Update feeds it in pieces and Finish
 * reads the result. A failed OpenSSL call becomes a std::runtime_error. Md5Of runs the three steps
 * for content already in memory.
 */
#include "service/md5_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace vynd {
namespace {

// Largest piece handed to one EVP update call.
constexpr size_t kUpdateChunk = size_t{1} << 30;

}  // namespace

void Md5Hash::Free::operator()(evp_md_ctx_st* ctx) const {
  EVP_MD_CTX_free(ctx);
}

Md5Hash::Md5Hash() : ctx_(EVP_MD_CTX_new()) {
  // The null check comes first, so a failed allocation never reaches EVP_DigestInit_ex.
  if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("cannot start an MD5 digest");
  }
}

Md5Hash::~Md5Hash() = default;

void Md5Hash::Update(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    // Content of 2.5 GiB goes in as 1, 1 and 0.5 GiB; an empty span makes no call and leaves the
    // digest unchanged.
    std::span<const uint8_t> piece = bytes.first(std::min(bytes.size(), kUpdateChunk));
    if (EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1) {
      throw std::runtime_error("cannot compute an MD5 digest");
    }
    bytes = bytes.subspan(piece.size());
  }
}

Md5Digest Md5Hash::Finish() {
  Md5Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) != 1 || size != digest.size()) {
    throw std::runtime_error("cannot compute an MD5 digest");
  }
  return digest;
}

Md5Digest Md5Of(std::span<const uint8_t> bytes) {
  Md5Hash hash;
  hash.Update(bytes);
  return hash.Finish();
}

}  // namespace vynd
