// The cloud client's payload cipher (AES-256-GCM under a key wrapped with RSA-OAEP) as a
// session encryptor for the P2P sender's tests, with the private key to read back what it
// encrypted. The key pair is made once per test process.
#ifndef TESTS_SUPPORT_P2P_TEST_SESSION_ENCRYPTOR_H_
#define TESTS_SUPPORT_P2P_TEST_SESSION_ENCRYPTOR_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "cloud/payload_encryptor.h"
#include "cloud/rsa_key.h"
#include "ozo/interface_table.h"
#include "vynclnt/session_encryptor.h"

namespace vyn_test {

class TestSessionEncryptor : public vyn::IVynSessionEncryptor {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<vyn::IVynSessionEncryptor, ozo::IObject, vyn::IVynSessionEncryptor>>;

  // The id under which the encrypted payloads name their key.
  static constexpr uint32_t kKeyId = 7;

  // Encrypts under the process's test key pair.
  TestSessionEncryptor();

  // The plain payload of `data`, whose key is `wrapped_key`; raises cloud::PayloadCryptoError
  // when they do not belong together.
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& data,
                               const std::vector<uint8_t>& wrapped_key) const;
  // Calls of Encrypt so far.
  int Calls() const { return calls_.load(); }

  ozo::ResultCode Encrypt(const ozo::types::byte_range_t* payload, ozo::types::bytes_t* encrypted,
                          ozo::types::bytes_t* key, uint32_t* key_id) override;

 private:
  cloud::RsaKey private_key_;
  cloud::PayloadEncryptor encryptor_;
  std::atomic<int> calls_{0};
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_TEST_SESSION_ENCRYPTOR_H_
