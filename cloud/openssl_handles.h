// Owning handles of the OpenSSL objects the payload cipher uses, and its RSA padding.
#ifndef CLOUD_OPENSSL_HANDLES_H_
#define CLOUD_OPENSSL_HANDLES_H_

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>

#include "cloud/rsa_key.h"

namespace cloud {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A context for `key` prepared by `init` (EVP_PKEY_encrypt_init or EVP_PKEY_decrypt_init) with
// RSA-OAEP padding, SHA-256 as hash and as MGF1 hash; raises PayloadCryptoError.
inline PkeyCtx OaepContext(const RsaKey& key, int (*init)(EVP_PKEY_CTX*)) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) <= 0) {
    ThrowCryptoError("cannot set up RSA-OAEP");
  }
  return ctx;
}

// Largest piece handed to one EVP update call (its length is an int).
inline constexpr size_t kCipherChunk = size_t{1} << 30;

}  // namespace cloud

#endif  // CLOUD_OPENSSL_HANDLES_H_
