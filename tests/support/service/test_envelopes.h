// Statistics envelopes for the service's tests, made as the statistics sender makes them: the
// real record, the scrambler or the cloud client's encryptor, and the reference host's binary
// serializer.
#ifndef TESTS_SUPPORT_SERVICE_TEST_ENVELOPES_H_
#define TESTS_SUPPORT_SERVICE_TEST_ENVELOPES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_client.h"
#include "service/key_files.h"
#include "tests/support/common/temp_dir.h"
#include "vyn/statistics_envelope.h"
#include "vynclnt/session_encryptor.h"

namespace vynd_test {

// Id of the test key pair.
inline constexpr uint32_t kTestKeyId = 7;

// A 2048-bit key pair of id kTestKeyId in a fresh temporary folder (slow: make it once per test
// suite).
class TestKeyPair {
 public:
  TestKeyPair();
  const vynd::KeyFiles& files() const { return files_; }

 private:
  vyn_test::TempDir dir_;
  vynd::KeyFiles files_;
};

// A cloud client of the service at `base_url` that encrypts with the public key of `keys`
// under `key_id`, with `timeout_ms` per request.
std::unique_ptr<cloud::CloudClient> StartClient(const std::string& base_url,
                                                const TestKeyPair& keys,
                                                uint32_t key_id = kTestKeyId,
                                                uint32_t timeout_ms = 10000);
// The session encryptor of `client`.
ozo::ref_ptr<vyn::IVynSessionEncryptor> EncryptorOf(const cloud::CloudClient& client);

// `text` as bytes.
std::vector<uint8_t> Bytes(std::string_view text);

// An envelope of `payload` for `stat_id`: form none when empty, else scrambled with `key`.
vyn::Statistics ScrambledEnvelope(uint32_t stat_id, const std::vector<uint8_t>& payload,
                                  uint8_t key = vyn::kDefaultStatScrambleKey);
// An envelope of `payload` for `stat_id` encrypted by `encryptor`.
vyn::Statistics EncryptedEnvelope(vyn::IVynSessionEncryptor& encryptor, uint32_t stat_id,
                                  const std::vector<uint8_t>& payload);
// The bytes of `envelope` from the reference host's binary serializer.
std::string Encode(const vyn::Statistics& envelope);

}  // namespace vynd_test

#endif  // TESTS_SUPPORT_SERVICE_TEST_ENVELOPES_H_
