#include "cloud/payload_encryptor.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <utility>

#include "cloud/openssl_handles.h"

namespace cloud {
namespace {

// Wipes the payload key when it goes out of scope.
struct PayloadKey {
  std::array<uint8_t, kPayloadKeySize> bytes;
  ~PayloadKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

PayloadEncryptor::PayloadEncryptor(RsaKey public_key, uint32_t key_id)
    : public_key_(std::move(public_key)), key_id_(key_id) {}

EncryptedPayload PayloadEncryptor::Encrypt(std::span<const uint8_t> payload) const {
  PayloadKey key;
  EncryptedPayload result;
  result.data.resize(kPayloadNonceSize + payload.size() + kPayloadTagSize);
  uint8_t* nonce = result.data.data();
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1 ||
      RAND_bytes(nonce, static_cast<int>(kPayloadNonceSize)) != 1) {
    ThrowCryptoError("no random bytes for the payload key");
  }

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kPayloadNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1) {
    ThrowCryptoError("cannot set up AES-256-GCM");
  }
  uint8_t* out = nonce + kPayloadNonceSize;
  for (size_t done = 0; done < payload.size();) {
    size_t piece = std::min(kCipherChunk, payload.size() - done);
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), out + done, &written, payload.data() + done,
                          static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece) {
      ThrowCryptoError("AES-256-GCM encryption failed");
    }
    done += piece;
  }
  int final_length = 0;
  uint8_t* tag = out + payload.size();
  if (EVP_EncryptFinal_ex(ctx.get(), tag, &final_length) != 1 || final_length != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kPayloadTagSize),
                          tag) != 1) {
    ThrowCryptoError("AES-256-GCM encryption failed");
  }

  PkeyCtx wrap = OaepContext(public_key_, EVP_PKEY_encrypt_init);
  size_t wrapped_size = 0;
  if (EVP_PKEY_encrypt(wrap.get(), nullptr, &wrapped_size, key.bytes.data(), key.bytes.size()) !=
      1) {
    ThrowCryptoError("RSA-OAEP encryption of the payload key failed");
  }
  result.wrapped_key.resize(wrapped_size);
  if (EVP_PKEY_encrypt(wrap.get(), result.wrapped_key.data(), &wrapped_size, key.bytes.data(),
                       key.bytes.size()) != 1) {
    ThrowCryptoError("RSA-OAEP encryption of the payload key failed");
  }
  result.wrapped_key.resize(wrapped_size);
  return result;
}

}  // namespace cloud
