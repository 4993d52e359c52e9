/*
 * Checks EnvelopeReader by round trips and by refusals. The tests build envelopes with the support
 * helpers, encode them to bytes and read them back through a reader that uses the reference host's
 * serializer. One key pair, made before the first test, serves both the encrypting client and the
 * reader's private key, so what one encrypts the other can open. Refusals are told apart by their
 * result code, since they share status 400.
 */
#include "service/envelope_reader.h"

#include <gtest/gtest.h>

#include <memory>

#include "StatSender/stat_scrambler.h"
#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/service/test_envelopes.h"

namespace vynd {
namespace {

using vynd_test::Bytes;
using vynd_test::Encode;

// The key pair is static, so the tests share it and must not change it; serializers and readers
// are made anew for each call.
class EnvelopeReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keys_ = new vynd_test::TestKeyPair(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  static ozo::ref_ptr<ozo::IBinarySerializer> Serializer() {
    return ozo::MakeHostObject<refhost::HostBinarySerializer>(
        ozo::MakeHostObject<refhost::HostRecordRegistry>(),
        ozo::MakeHostObject<refhost::HostAllocator>());
  }
  // The id can differ from the pair's usual one while the private key stays the same.
  static std::shared_ptr<const ServiceKey> Key(uint32_t id = vynd_test::kTestKeyId) {
    return std::make_shared<const ServiceKey>(
        cloud::RsaKey::LoadPrivate(keys_->files().private_key), id);
  }
  static EnvelopeReader Reader(std::shared_ptr<const ServiceKey> key,
                               uint8_t scramble_key = vyn::kDefaultStatScrambleKey) {
    return EnvelopeReader(Serializer(), scramble_key, std::move(key));
  }
  // The span does not own the bytes. A temporary string passed here lives until the end of the
  // full expression, which is long enough for a Read call in it.
  static std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  }
  // The status, code and reason of the refusal of `body`; fails the test when it is read.
  static Refusal RefusalOf(const EnvelopeReader& reader, const std::string& body) {
    try {
      reader.Read(Span(body));
    } catch (const Refusal& e) {
      return e;
    }
    // ADD_FAILURE records the failure without stopping the test, so the caller still needs a
    // value: status 0 and rcOk match nothing that the tests expect, and later cases still run.
    ADD_FAILURE() << "the body was read";
    return Refusal(0, ozo::rcOk, "");
  }

  static vynd_test::TestKeyPair* keys_;
};

vynd_test::TestKeyPair* EnvelopeReaderTest::keys_ = nullptr;

TEST_F(EnvelopeReaderTest, ReadsScrambledAndEmptyPayloadsOfEveryLength) {
  EnvelopeReader reader = Reader(nullptr);
  // Lengths around the 256-byte wrap of the scrambler's n.
  for (size_t length :
       {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{257}, size_t{1000}}) {
    std::vector<uint8_t> payload(length);
    for (size_t i = 0; i < length; ++i) {
      // The bytes run 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37. As 7 is
      // odd, 256 bytes in a row all differ, so a shifted or swapped byte shows.
      payload[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    ReadStatistic read =
        reader.Read(Span(Encode(vynd_test::ScrambledEnvelope(0xABCD0123, payload))));
    EXPECT_EQ(read.stat_id, 0xABCD0123u) << length;
    // An empty payload is expected to travel under the plain form, so length 0 takes the reader's
    // kPayloadNone branch and the other lengths the scrambled one.
    EXPECT_EQ(read.form, length == 0 ? vyn::kPayloadNone : vyn::kPayloadScrambled) << length;
    EXPECT_EQ(read.key_id, 0u);
    EXPECT_EQ(read.payload, payload) << length;
  }
}

TEST_F(EnvelopeReaderTest, UsesTheConfiguredScrambleKey) {
  std::vector<uint8_t> payload = Bytes("statistic");
  std::string body = Encode(vynd_test::ScrambledEnvelope(1, payload, 0x3C));
  EXPECT_EQ(Reader(nullptr, 0x3C).Read(Span(body)).payload, payload);
  // The same body read with the default key raises no refusal but gives other bytes, which shows
  // that the reader uses the key it was given.
  EXPECT_NE(Reader(nullptr).Read(Span(body)).payload, payload);
}

TEST_F(EnvelopeReaderTest, DecryptsWithTheKeyOfItsId) {
  // The client serves only as the source of the encryptor; the test reads the envelope directly
  // and sends no request itself.
  auto client = vynd_test::StartClient("http://127.0.0.1:1", *keys_);
  auto encryptor = vynd_test::EncryptorOf(*client);
  std::vector<uint8_t> payload = Bytes("secret statistic \x01\x02");
  ReadStatistic read = Reader(Key()).Read(
      Span(Encode(vynd_test::EncryptedEnvelope(*encryptor, vyn::kEncryptedStatisticId, payload))));
  EXPECT_EQ(read.stat_id, vyn::kEncryptedStatisticId);
  EXPECT_EQ(read.form, vyn::kPayloadEncrypted);
  EXPECT_EQ(read.key_id, vynd_test::kTestKeyId);
  EXPECT_EQ(read.payload, payload);
}

TEST_F(EnvelopeReaderTest, RefusesWhatIsNotAReadableEnvelope) {
  auto client = vynd_test::StartClient("http://127.0.0.1:1", *keys_);
  auto encryptor = vynd_test::EncryptorOf(*client);
  vyn::Statistics encrypted = vynd_test::EncryptedEnvelope(*encryptor, 5, Bytes("payload"));
  std::string scrambled = Encode(vynd_test::ScrambledEnvelope(5, Bytes("payload")));

  // From here each variant changes one field of a good envelope, so that its refusal can be traced
  // to that field.
  vyn::Statistics unknown_form = vynd_test::ScrambledEnvelope(5, Bytes("payload"));
  unknown_form.flags_ = 3;
  vyn::Statistics foreign_key = encrypted;
  // The ciphertext stays intact: the id is compared before decryption, so rcNotFound is expected
  // and not rcInvalidSignature.
  foreign_key.rsaKeyId_ = vynd_test::kTestKeyId + 1;
  vyn::Statistics tampered = encrypted;
  // One flipped bit keeps every size as it was, so only a check of the content can notice it.
  tampered.buffer_[14] ^= 0x01;
  vyn::Statistics short_ciphertext = encrypted;
  short_ciphertext.buffer_.resize(27);
  vyn::Statistics wrong_key_size = encrypted;
  wrong_key_size.aesKeyEncryptedWithRsa_.pop_back();

  struct Case {
    const char* name;
    std::string body;
    ozo::ResultCode code;
  } cases[] = {
      {"empty body", "", ozo::rcInvalidArgument},
      {"garbage", "this is not an envelope at all", ozo::rcInvalidArgument},
      {"truncated", scrambled.substr(0, scrambled.size() - 3), ozo::rcInvalidArgument},
      {"trailing bytes", scrambled + "x", ozo::rcInvalidArgument},
      {"unknown form", Encode(unknown_form), ozo::rcInvalidArgument},
      {"foreign key id", Encode(foreign_key), ozo::rcNotFound},
      {"tampered ciphertext", Encode(tampered), ozo::rcInvalidSignature},
      {"short ciphertext", Encode(short_ciphertext), ozo::rcInvalidSignature},
      {"wrong wrapped key size", Encode(wrong_key_size), ozo::rcInvalidSignature},
  };
  // One reader takes all the cases in turn, which also shows that a refused body does not disturb
  // the next one.
  EnvelopeReader reader = Reader(Key());
  for (const Case& c : cases) {
    Refusal refusal = RefusalOf(reader, c.body);
    EXPECT_EQ(refusal.status(), 400) << c.name;
    // Undecodable bodies and an unknown form share rcInvalidArgument, so the reason is printed to
    // tell them apart when a case fails.
    EXPECT_EQ(refusal.code(), c.code) << c.name << ": " << refusal.what();
  }
  // Without a private key, every encrypted payload is refused as a foreign one.
  EXPECT_EQ(RefusalOf(Reader(nullptr), Encode(encrypted)).code(), ozo::rcNotFound);
}

}  // namespace
}  // namespace vynd
