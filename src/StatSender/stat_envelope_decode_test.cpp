// What the sender puts on the wire, read back the way the receiving service reads it: the real
// binary decoder finds the envelope by the type id in its header, then the scrambler or the cloud
// client's payload decryptor gives the statistic's bytes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StatSender/stat_scrambler.h"
#include "StatSender/vyn_stat_sender.h"
#include "cloud/cloud_client.h"
#include "cloud/key_pair.h"
#include "cloud/payload_decryptor.h"
#include "ozo/record.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/stat_sender/stat_sender_fixture.h"

namespace vyn {
namespace {

// A statistic record with a text long enough to need memory of its own.
struct Sample {
  uint32_t count = 0;
  ozo::types::wstring_t note;
};
OZO_RECORD(Sample, 0x7E57A002, "Sample",
           ozo::Field(&Sample::count, "count", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Sample::note, "note", ozo::kTypeWideString, ozo::kFlagNone));

class StatEnvelopeDecodeTest : public vyn_test::StatSenderFixture {
 protected:
  void SetUp() override {
    StatSenderFixture::SetUp();
    policy_->Set(u"0x7e57a002", {});
    policy_->Set(u"0x1b94b70b", {});
  }
  void TearDown() override {
    buff_.reset();
    sender_.reset();
    cloud_->SetEncryptor(nullptr);
    if (client_) {
      client_->Shutdown();
    }
    StatSenderFixture::TearDown();
  }

  void CreateSender() {
    ASSERT_EQ(VynStatSenderFactory()->CreateInstance(locator(), IVynStatSenderEx::kId,
                                                     sender_.put_void()),
              ozo::rcOk);
    ASSERT_EQ(sender_.As(buff_), ozo::rcOk);
  }

  // The envelope of the only request, decoded as the service does: by the header's type id.
  Statistics ReceivedEnvelope() {
    auto requests = cloud_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    if (requests.empty()) {
      return {};
    }
    const std::vector<uint8_t>& body = requests[0].data;
    ozo::SerObjRef received;
    EXPECT_EQ(serializer_->DeserializeNew(body.data(), body.size(), allocator(), &received),
              ozo::rcOk);
    if (received.record == nullptr) {
      return {};
    }
    EXPECT_EQ(received.meta, ozo::RecordMeta<Statistics>());
    Statistics envelope = *static_cast<Statistics*>(received.record);
    received.meta->descriptor->Destroy(received.record);
    allocator()->Free(received.record);
    return envelope;
  }

  std::unique_ptr<cloud::CloudClient> client_;
  ozo::ref_ptr<IVynStatSenderEx> sender_;
  ozo::ref_ptr<IVynStatSenderBuff2> buff_;
};

TEST_F(StatEnvelopeDecodeTest, ScrambledRecordDecodesBackToTheRecord) {
  CreateSender();
  Sample sample;
  sample.count = 31337;
  sample.note = u"n\u00f6te that leaves the inline buffer";
  ASSERT_EQ(sender_->Send(ozo::MakeSerObjRef(sample)), ozo::rcOk);

  Statistics envelope = ReceivedEnvelope();
  EXPECT_EQ(envelope.statId_, 0x7E57A002u);
  ASSERT_EQ(envelope.flags_, kPayloadScrambled);
  ScrambleStatistic(envelope.buffer_, kDefaultStatScrambleKey);
  Sample decoded;
  ASSERT_EQ(vyn_test::DecodeRecord(*serializer_, envelope.buffer_, decoded), ozo::rcOk);
  EXPECT_EQ(decoded.count, sample.count);
  EXPECT_EQ(decoded.note, sample.note);
}

TEST_F(StatEnvelopeDecodeTest, EncryptedStatisticDecryptsWithTheServicesPrivateKey) {
  vyn_test::TempDir dir;
  cloud::GenerateKeyPair(dir.NarrowPath("service.key"), dir.NarrowPath("service.pub"), 2048);
  cloud::CloudClientConfig config;
  config.base_url = "http://127.0.0.1:9";  // never contacted: only the encryptor is used
  config.public_key_path = dir.NarrowPath("service.pub");
  config.public_key_id = 0x5EC7;
  client_ = cloud::CreateCloudClient(config);
  ozo::ref_ptr<IVynSessionEncryptor> encryptor;
  ASSERT_EQ(client_->async_sender().As(encryptor), ozo::rcOk);
  cloud_->SetEncryptor(encryptor.get());
  CreateSender();

  const std::string payload = "one encrypted statistic";
  ASSERT_EQ(buff_->SendBuff(kEncryptedStatisticId, ozo::types::ByteRange(payload)), ozo::rcOk);

  Statistics envelope = ReceivedEnvelope();
  EXPECT_EQ(envelope.statId_, kEncryptedStatisticId);
  ASSERT_EQ(envelope.flags_, kPayloadEncrypted);
  EXPECT_EQ(envelope.rsaKeyId_, 0x5EC7u);
  std::vector<uint8_t> plain =
      cloud::DecryptPayload(cloud::RsaKey::LoadPrivate(dir.NarrowPath("service.key")),
                            envelope.buffer_, envelope.aesKeyEncryptedWithRsa_);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), payload);
}

}  // namespace
}  // namespace vyn
