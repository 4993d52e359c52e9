/*
 * Encrypts payloads for tests under an RSA key pair that the whole process shares, and keeps the
 * private half so that a test can decrypt the result. The first object built triggers the key
 * generation; later ones load the same PEM files.
 */
#include "tests/support/p2p/test_session_encryptor.h"

#include <filesystem>
#include <string>

#include "cloud/key_pair.h"
#include "cloud/payload_decryptor.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_test {
namespace {

// The PEM files of the process's test key pair, made on first use.
struct KeyFiles {
  KeyFiles() { cloud::GenerateKeyPair(private_path, public_path, cloud::kMinRsaBits); }

  // Must stay ahead of the two paths, whose initialisers call it; the constructor body then writes
  // to paths that are already set.
  TempDir dir;
  std::string private_path = dir.NarrowPath("private.pem");
  std::string public_path = dir.NarrowPath("public.pem");
};

const KeyFiles& TestKeys() {
  static const KeyFiles keys;
  return keys;
}

}  // namespace

TestSessionEncryptor::TestSessionEncryptor()
    : private_key_(cloud::RsaKey::LoadPrivate(TestKeys().private_path)),
      encryptor_(cloud::RsaKey::LoadPublic(TestKeys().public_path), kKeyId) {}

std::vector<uint8_t> TestSessionEncryptor::Decrypt(const std::vector<uint8_t>& data,
                                                   const std::vector<uint8_t>& wrapped_key) const {
  return cloud::DecryptPayload(private_key_, data, wrapped_key);
}

ozo::ResultCode TestSessionEncryptor::Encrypt(const ozo::types::byte_range_t* payload,
                                              ozo::types::bytes_t* encrypted,
                                              ozo::types::bytes_t* key, uint32_t* key_id) {
  if (payload == nullptr || encrypted == nullptr || key == nullptr || key_id == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // Counts calls with valid arguments even when the encryption then fails; a call rejected above
  // leaves the count alone.
  ++calls_;
  try {
    const cloud::EncryptedPayload sealed = encryptor_.Encrypt({payload->begin(), payload->size()});
    encrypted->assign(sealed.data.begin(), sealed.data.end());
    key->assign(sealed.wrapped_key.begin(), sealed.wrapped_key.end());
    *key_id = encryptor_.key_id();
    return ozo::rcOk;
  } catch (const cloud::PayloadCryptoError&) {
    // Other exception types pass through to the caller.
    return ozo::rcUnspecifiedError;
  }
}

}  // namespace vyn_test
