/*
 * Builds statistics envelopes in plain, scrambled and encrypted form and turns them into the
 * serialized bytes a test can post. For the encrypted form, a TestKeyPair supplies the public key
 * to StartClient, EncryptorOf takes the encryptor from that client, and EncryptedEnvelope uses it.
 * Encode is the last step for either kind of envelope. Failures inside the helpers are reported
 * through EXPECT_EQ, which marks the test failed but lets the helper return.
 */
#include "tests/support/service/test_envelopes.h"

#include <gtest/gtest.h>

#include "StatSender/stat_scrambler.h"
#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"

namespace vynd_test {

// dir_ is declared before files_, so the folder exists when the keys are written into it and is
// removed after files_ is gone.
TestKeyPair::TestKeyPair()
    : files_(vynd::WriteKeyPair(dir_.NarrowPath("keys"), 2048, kTestKeyId)) {}

std::unique_ptr<cloud::CloudClient> StartClient(const std::string& base_url,
                                                const TestKeyPair& keys, uint32_t key_id,
                                                uint32_t timeout_ms) {
  cloud::CloudClientConfig config;
  config.base_url = base_url;
  config.request_timeout_ms = timeout_ms;
  config.public_key_path = keys.files().public_key;
  // The id is given apart from the key file, so a test can announce an id other than kTestKeyId
  // while encrypting with the same key.
  config.public_key_id = key_id;
  return cloud::CreateCloudClient(config);
}

ozo::ref_ptr<vyn::IVynSessionEncryptor> EncryptorOf(const cloud::CloudClient& client) {
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor;
  EXPECT_EQ(client.async_sender().As(encryptor), ozo::rcOk);
  return encryptor;
}

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

vyn::Statistics ScrambledEnvelope(uint32_t stat_id, const std::vector<uint8_t>& payload,
                                  uint8_t key) {
  vyn::Statistics envelope;
  envelope.statId_ = stat_id;
  // An empty payload leaves both flags_ and buffer_ as the record's defaults; the scrambled flag
  // is set only together with scrambled bytes.
  if (!payload.empty()) {
    envelope.flags_ = vyn::kPayloadScrambled;
    envelope.buffer_.assign(payload.begin(), payload.end());
    vyn::ScrambleStatistic(envelope.buffer_, key);
  }
  return envelope;
}

vyn::Statistics EncryptedEnvelope(vyn::IVynSessionEncryptor& encryptor, uint32_t stat_id,
                                  const std::vector<uint8_t>& payload) {
  vyn::Statistics envelope;
  envelope.statId_ = stat_id;
  envelope.flags_ = vyn::kPayloadEncrypted;
  ozo::types::byte_range_t range = ozo::types::ByteRange(payload);
  // The encryptor fills three fields: the encrypted payload, the encrypted AES key and the id of
  // the RSA key.
  EXPECT_EQ(encryptor.Encrypt(&range, &envelope.buffer_, &envelope.aesKeyEncryptedWithRsa_,
                              &envelope.rsaKeyId_),
            ozo::rcOk);
  return envelope;
}

std::string Encode(const vyn::Statistics& envelope) {
  auto allocator = ozo::MakeHostObject<refhost::HostAllocator>();
  auto serializer = ozo::MakeHostObject<refhost::HostBinarySerializer>(
      ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator);
  vyn::Statistics copy = envelope;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(copy);
  uint8_t* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(serializer->Serialize(&ref, allocator.get(), &data, &size, 0), ozo::rcOk);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The serializer's block comes from this allocator and goes back to it once the bytes are copied
  // into the string.
  allocator->Free(data);
  return bytes;
}

}  // namespace vynd_test
