#include "cloud/payload_decryptor.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

#include "cloud/openssl_handles.h"

namespace cloud {
namespace {

// Holds the unwrapped payload key and wipes it when it goes out of scope.
struct UnwrappedKey {
  std::vector<uint8_t> bytes;
  ~UnwrappedKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

std::vector<uint8_t> DecryptPayload(const RsaKey& private_key, std::span<const uint8_t> data,
                                    std::span<const uint8_t> wrapped_key) {
  if (data.size() < kPayloadNonceSize + kPayloadTagSize) {
    throw PayloadCryptoError("encrypted payload shorter than its nonce and tag");
  }
  if (wrapped_key.size() != private_key.Size()) {
    throw PayloadCryptoError("wrapped payload key does not match the RSA key size");
  }

  PkeyCtx unwrap = OaepContext(private_key, EVP_PKEY_decrypt_init);
  UnwrappedKey key;
  key.bytes.resize(private_key.Size());
  size_t key_size = key.bytes.size();
  if (EVP_PKEY_decrypt(unwrap.get(), key.bytes.data(), &key_size, wrapped_key.data(),
                       wrapped_key.size()) != 1 ||
      key_size != kPayloadKeySize) {
    ThrowCryptoError("cannot unwrap the payload key");
  }

  const uint8_t* nonce = data.data();
  std::span<const uint8_t> ciphertext =
      data.subspan(kPayloadNonceSize, data.size() - kPayloadNonceSize - kPayloadTagSize);
  const uint8_t* tag = data.data() + data.size() - kPayloadTagSize;

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kPayloadNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    ThrowCryptoError("cannot set up AES-256-GCM");
  }
  std::vector<uint8_t> plain(ciphertext.size());
  for (size_t done = 0; done < ciphertext.size();) {
    size_t piece = std::min(kCipherChunk, ciphertext.size() - done);
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), plain.data() + done, &written, ciphertext.data() + done,
                          static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece) {
      ThrowCryptoError("AES-256-GCM decryption failed");
    }
    done += piece;
  }
  int final_length = 0;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kPayloadTagSize),
                          const_cast<uint8_t*>(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + plain.size(), &final_length) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    throw PayloadCryptoError("the encrypted payload does not authenticate");
  }
  return plain;
}

}  // namespace cloud
