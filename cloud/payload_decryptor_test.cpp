#include "cloud/payload_decryptor.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/key_pair.h"
#include "cloud/payload_encryptor.h"
#include "tests/support/common/temp_dir.h"

namespace cloud {
namespace {

class PayloadCipherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new vyn_test::TempDir;
    GenerateKeyPair(dir_->NarrowPath("a.key"), dir_->NarrowPath("a.pub"), 2048);
    GenerateKeyPair(dir_->NarrowPath("b.key"), dir_->NarrowPath("b.pub"), 2048);
  }
  static void TearDownTestSuite() { delete dir_; }

  static std::string Path(const char* name) { return dir_->NarrowPath(name); }

  static vyn_test::TempDir* dir_;
};
vyn_test::TempDir* PayloadCipherTest::dir_ = nullptr;

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST_F(PayloadCipherTest, RoundTripsWithAFreshKeyAndNonceEachTime) {
  PayloadEncryptor encryptor(RsaKey::LoadPublic(Path("a.pub")), 7);
  RsaKey private_key = RsaKey::LoadPrivate(Path("a.key"));
  EXPECT_EQ(encryptor.key_id(), 7u);
  for (size_t size : {0, 1, 1000, 70000}) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) {
      payload[i] = static_cast<uint8_t>(i * 31 + 5);
    }
    EncryptedPayload first = encryptor.Encrypt(payload);
    EncryptedPayload second = encryptor.Encrypt(payload);
    EXPECT_EQ(first.data.size(), kPayloadNonceSize + size + kPayloadTagSize);
    EXPECT_EQ(first.wrapped_key.size(), 256u);
    EXPECT_NE(first.data, second.data);
    EXPECT_NE(first.wrapped_key, second.wrapped_key);
    EXPECT_EQ(DecryptPayload(private_key, first.data, first.wrapped_key), payload);
    EXPECT_EQ(DecryptPayload(private_key, second.data, second.wrapped_key), payload);
  }
}

TEST_F(PayloadCipherTest, TamperedOrForeignInputDoesNotDecrypt) {
  PayloadEncryptor encryptor(RsaKey::LoadPublic(Path("a.pub")), 1);
  RsaKey private_key = RsaKey::LoadPrivate(Path("a.key"));
  EncryptedPayload sealed = encryptor.Encrypt(Bytes("the statistic"));

  // One flipped bit anywhere: nonce, ciphertext, tag, wrapped key.
  for (size_t at : {size_t{0}, kPayloadNonceSize, kPayloadNonceSize + 12, sealed.data.size() - 1}) {
    std::vector<uint8_t> data = sealed.data;
    data[at] ^= 0x01;
    EXPECT_THROW(DecryptPayload(private_key, data, sealed.wrapped_key), PayloadCryptoError) << at;
  }
  std::vector<uint8_t> key = sealed.wrapped_key;
  key[100] ^= 0x80;
  EXPECT_THROW(DecryptPayload(private_key, sealed.data, key), PayloadCryptoError);

  std::vector<uint8_t> short_data(sealed.data.begin(), sealed.data.begin() + 27);
  EXPECT_THROW(DecryptPayload(private_key, short_data, sealed.wrapped_key), PayloadCryptoError);
  key.pop_back();
  EXPECT_THROW(DecryptPayload(private_key, sealed.data, key), PayloadCryptoError);
  EXPECT_THROW(DecryptPayload(RsaKey::LoadPrivate(Path("b.key")), sealed.data, sealed.wrapped_key),
               PayloadCryptoError);
}

TEST_F(PayloadCipherTest, RejectsUnusableKeyFiles) {
  std::ofstream(Path("garbage.pem")) << "-----BEGIN PUBLIC KEY-----\nnot base64\n";
  EXPECT_THROW(RsaKey::LoadPublic(Path("garbage.pem")), PayloadCryptoError);
  EXPECT_THROW(RsaKey::LoadPublic(Path("missing.pem")), PayloadCryptoError);
  EXPECT_THROW(RsaKey::LoadPublic(Path("a.key")), PayloadCryptoError);
  EXPECT_THROW(RsaKey::LoadPrivate(Path("a.pub")), PayloadCryptoError);

  // A key below 2048 bits, and a private key under a passphrase (refused without a prompt).
  EVP_PKEY* small = EVP_RSA_gen(1024);
  ASSERT_NE(small, nullptr);
  FILE* file = std::fopen(Path("small.pub").c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_PUBKEY(file, small);
  std::fclose(file);
  EVP_PKEY_free(small);
  EXPECT_THROW(RsaKey::LoadPublic(Path("small.pub")), PayloadCryptoError);

  RsaKey key = RsaKey::LoadPrivate(Path("a.key"));
  file = std::fopen(Path("locked.key").c_str(), "w");
  ASSERT_NE(file, nullptr);
  static char passphrase[] = "secret";
  PEM_write_PrivateKey(file, key.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr, passphrase);
  std::fclose(file);
  EXPECT_THROW(RsaKey::LoadPrivate(Path("locked.key")), PayloadCryptoError);
}

}  // namespace
}  // namespace cloud
