/*
 * Loads RSA keys from PEM files through OpenSSL and turns failures into PayloadCryptoError. Both
 * loaders go through Load, which reads the key and hands it to the RsaKey constructor, where type
 * and size are checked.
 */
#include "cloud/rsa_key.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace cloud {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Refuses every passphrase, so that an encrypted key fails instead of prompting.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

RsaKey Load(const std::string& path, bool private_key) {
  std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "rb"));
  if (!file) {
    ThrowCryptoError("cannot open the key file " + path);
  }
  EVP_PKEY* key = private_key ? PEM_read_bio_PrivateKey(file.get(), nullptr, NoPassphrase, nullptr)
                              : PEM_read_bio_PUBKEY(file.get(), nullptr, NoPassphrase, nullptr);
  if (key == nullptr) {
    ThrowCryptoError(std::string("no unencrypted PEM ") + (private_key ? "private" : "public") +
                     " key in " + path);
  }
  // The constructor does not know the path, so its message is extended here. It has owned the key
  // since the call, so nothing needs freeing on this route.
  try {
    return RsaKey(key);
  } catch (const PayloadCryptoError& e) {
    throw PayloadCryptoError(std::string(e.what()) + " in " + path);
  }
}

}  // namespace

void ThrowCryptoError(const std::string& what) {
  // Emptying the queue keeps leftovers of this failure from being reported with a later one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    throw PayloadCryptoError(what);
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  throw PayloadCryptoError(what + ": " + text);
}

void RsaKey::Free::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

// key_ takes ownership before the checks, so a rejected key is freed when the constructor throws.
RsaKey::RsaKey(evp_pkey_st* key) : key_(key) {
  if (!key_ || EVP_PKEY_get_base_id(key_.get()) != EVP_PKEY_RSA) {
    throw PayloadCryptoError("the key is not an RSA key");
  }
  if (EVP_PKEY_get_bits(key_.get()) < kMinRsaBits) {
    throw PayloadCryptoError("the RSA key has fewer than " + std::to_string(kMinRsaBits) + " bits");
  }
}

RsaKey RsaKey::LoadPublic(const std::string& path) {
  return Load(path, false);
}

RsaKey RsaKey::LoadPrivate(const std::string& path) {
  return Load(path, true);
}

size_t RsaKey::Size() const {
  // A 2048-bit key gives 256.
  return static_cast<size_t>(EVP_PKEY_get_size(key_.get()));
}

}  // namespace cloud
