/*
 * Drives the sender through its two public interfaces against fake host services and checks what
 * reaches the cloud client, the queue sender, the policy and the tracer. A test first sets policy
 * entries with Allow or Stream and removes or replaces services, then creates the sender, because
 * most services and the scrambling key are picked up during construction. After a send it decodes
 * the captured envelope with the real serializer and compares the fields. The fixture's policy is
 * asked one question at a time, so these tests follow the paths with a null route.
 */
#include "StatSender/vyn_stat_sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "StatSender/stat_scrambler.h"
#include "ozo/module_lock.h"
#include "ozo/record.h"
#include "tests/support/stat_sender/stat_sender_fixture.h"

namespace vyn {
namespace {

using ozo::types::byte_range_t;
using ozo::types::wstring_t;
using vyn_test::CloudRequest;
using vyn_test::PolicyEntry;

// A statistic record of the tests.
struct Probe {
  uint32_t value = 0;
  wstring_t label;
};
OZO_RECORD(Probe, 0x7E57A001, "Probe",
           ozo::Field(&Probe::value, "value", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Probe::label, "label", ozo::kTypeWideString, ozo::kFlagNone));

// Must equal the type id given to OZO_RECORD above, since the sender takes the statistic id from
// there. In decimal, as the error lines print it, this is 2119671809.
constexpr uint32_t kProbeId = 0x7E57A001;

// The range points into `bytes`, so the vector has to outlive the send; the tests keep it in a
// local variable.
byte_range_t RangeOf(const std::vector<uint8_t>& bytes) {
  return ozo::types::ByteRange(bytes);
}

// The text of each line at `level` after the module's "vynhlp\t[file:line] " prefix (lines
// without that prefix whole).
std::vector<std::string> Messages(const vyn_test::RecordingTracer& tracer, int32_t level) {
  std::vector<std::string> messages;
  for (const std::string& text : tracer.Texts(level)) {
    // The prefix counts just at the very start of the line. Failure lines such as
    // "vynhlp\tVynStatSender::Send() ..." have no bracket after the tab and therefore stay whole.
    size_t end = text.rfind("vynhlp\t[", 0) == 0 ? text.find("] ") : std::string::npos;
    // Adding 2 skips the "] " itself: "vynhlp\t[a.cpp:1] Text" becomes "Text".
    messages.push_back(end == std::string::npos ? text : text.substr(end + 2));
  }
  return messages;
}

// Adds to the shared fixture an encryptor and the sender itself, held through both of its
// interfaces. SetUp does not create the sender, so that each test can first arrange the host it
// needs.
class VynStatSenderTest : public vyn_test::StatSenderFixture {
 protected:
  void SetUp() override {
    StatSenderFixture::SetUp();
    // The encryptor is attached to the cloud client because the sender looks for it as another
    // interface of its async sender.
    cloud_->SetEncryptor(encryptor_.get());
  }
  void TearDown() override {
    // Both references go before the fixture takes down the host, so the sender is destroyed while
    // its services still exist.
    sender_.reset();
    buff_.reset();
    cloud_->SetEncryptor(nullptr);
    StatSenderFixture::TearDown();
  }

  // Creates the sender through its class factory; the result of CreateInstance.
  ozo::ResultCode Create() {
    ozo::ResultCode rc = VynStatSenderFactory()->CreateInstance(locator(), IVynStatSenderEx::kId,
                                                                sender_.put_void());
    // The second interface is asked for after success alone; on failure sender_ is null and must
    // not be used.
    if (rc == ozo::rcOk) {
      EXPECT_EQ(sender_.get()->QueryInterface(IVynStatSenderBuff2::kId, buff_.put_void()),
                ozo::rcOk);
    }
    return rc;
  }
  // Creates the sender and fails the test when that fails.
  void CreateOrFail() { ASSERT_EQ(Create(), ozo::rcOk); }

  // Lets the policy pass statistic `key` (membership rcOk) with `service`.
  void Allow(const std::u16string& key, const std::string& service = {}) {
    // The empty braces at the end leave the stream unset, so an allowed statistic goes out as a
    // direct request.
    policy_->Set(key, PolicyEntry{ozo::rcOk, service, {}});
  }
  // Makes statistic `key` belong to stream `stream_id`.
  void Stream(const std::u16string& key, const std::u16string& stream_id, uint8_t overflow_policy,
              bool disabled = false) {
    PolicyEntry entry;
    entry.stream.id.assign(stream_id.data(), stream_id.size());
    // The limit of 64 is an arbitrary value that the queue test expects to see arrive unchanged.
    entry.stream.sizeLimit = 64;
    entry.stream.overflowPolicy = overflow_policy;
    // A service of its own for the stream, different from the default "S".
    entry.stream.service.assign(1, 'Q');
    entry.stream.disabled = disabled;
    policy_->Set(key, std::move(entry));
  }

  // The envelope carried by `bytes`, decoded with the real serializer.
  Statistics Decode(const std::vector<uint8_t>& bytes) {
    Statistics envelope;
    // A decoding failure is recorded but does not stop the test; the envelope is then returned as
    // far as it was filled.
    EXPECT_EQ(vyn_test::DecodeRecord(*serializer_, bytes, envelope), ozo::rcOk) << "no envelope";
    return envelope;
  }
  // The only request the cloud client got, decoded.
  Statistics OnlyEnvelope() {
    auto requests = cloud_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    // Guards the index: with no request the count check above has failed already, and an empty
    // envelope lets the test end normally.
    return requests.empty() ? Statistics{} : Decode(requests[0].data);
  }

  ozo::ref_ptr<ozo::HostObject<vyn_test::FixedEncryptor>> encryptor_ =
      ozo::MakeHostObject<vyn_test::FixedEncryptor>();
  ozo::ref_ptr<IVynStatSenderEx> sender_;
  ozo::ref_ptr<IVynStatSenderBuff2> buff_;
};

// Construction

TEST_F(VynStatSenderTest, MissingRequiredServiceFailsConstructionWithItsMessage) {
  struct Case {
    ozo::InterfaceId id;
    const char* message;
  };
  // Listed in the order in which FinalConstruct asks for them. Each round removes one, so the
  // message shows which request failed.
  const Case cases[] = {
      {ozo::IAsyncBufferSender::kId, "Can not get vyn::IAsyncSerializableSender"},
      {ozo::ISyncBufferSender::kId, "Can not get vyn::ISyncSerializableSender"},
      {ozo::IBinarySerializer::kId, "Can not get ozo::IBinarySerializer"},
      {IVynPersistentStream::kId, "Can not get IVynPersistentStream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Builds the host anew, since the service removed in the round before would otherwise be
    // reported again in place of this one.
    SetUp();
    locator()->Remove(c.id);
    tracer()->Clear();
    // Taken before the attempt: an equal count afterwards shows that the half-built object was
    // destroyed.
    const int32_t live = ozo::ModuleLockCount().load();
    EXPECT_EQ(Create(), ozo::rcNotFound);
    EXPECT_EQ(sender_, nullptr);
    EXPECT_EQ(ozo::ModuleLockCount().load(), live);
    auto lines = tracer()->Texts(ozo::kTraceError);
    // One line comes from the boundary around FinalConstruct and one from the creation that gave
    // up because of it.
    ASSERT_EQ(lines.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves out the source position that follows
    // "At ".
    EXPECT_EQ(
        lines[0].rfind(std::string("vynhlp\tVynStatSender::FinalConstruct() SystemException - ") +
                           c.message + ": 0x8000004c (Not found). At ",
                       0),
        0u)
        << lines[0];
    EXPECT_EQ(lines[1], "Failed to construct object; result = 8000004c");
  }
}

TEST_F(VynStatSenderTest, OptionalServicesMissingAreTracedAndConstructionGoesOn) {
  // Both changes come before creation because FinalConstruct looks for these services once.
  locator()->Remove(IPQueueSender::kId);
  cloud_->SetEncryptor(nullptr);
  CreateOrFail();
  // The queue sender is looked for before the scrambling key is read, so its line is the first one
  // at this level.
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceDetail).front(),
            "IPQueueSender interface is not available!");
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceError),
            std::vector<std::string>{"IVynSessionEncryptor is not available!"});
}

TEST_F(VynStatSenderTest, AllServicesPresentConstructsWithoutFailureLines) {
  CreateOrFail();
  EXPECT_TRUE(tracer()->Texts(ozo::kTraceError).empty());
  // One lock for one object, although sender_ and buff_ both refer to it.
  EXPECT_EQ(ozo::ModuleLockCount().load(), 1);
}

TEST_F(VynStatSenderTest, HostWithoutTracerCanCreateASenderThatNeedsNoLine) {
  // Construction has nothing to report here, so the missing tracer is not noticed. A send does
  // trace and would fail.
  WithoutTracer();
  CreateOrFail();
  // Put back so that the fixture is whole again for TearDown.
  locator()->Add<ozo::ITracer>(tracer());
}

TEST_F(VynStatSenderTest, InterfaceTableHasTwoSubObjectsSharingOneCount) {
  CreateOrFail();
  void* identity = nullptr;
  // Id 0 asks for the identity interface. Asked through buff_, it must still give the pointer of
  // the first sub-object, which lets callers compare objects.
  ASSERT_EQ(buff_->QueryInterface(0, &identity), ozo::rcOk);
  EXPECT_EQ(identity, static_cast<void*>(static_cast<IVynStatSenderEx*>(sender_.get())));
  // A successful query adds a reference, which is given back at once to keep the counts below
  // exact.
  static_cast<ozo::IObject*>(identity)->Release();
  for (ozo::InterfaceId id : {IVynStatSender::kId, IVynStatSenderEx::kId}) {
    void* out = nullptr;
    ASSERT_EQ(buff_->QueryInterface(id, &out), ozo::rcOk);
    EXPECT_EQ(out, identity);
    static_cast<ozo::IObject*>(out)->Release();
  }
  // The same check in the other direction: from the first sub-object to the second.
  for (ozo::InterfaceId id : {IVynStatSenderBuff::kId, IVynStatSenderBuff2::kId}) {
    void* out = nullptr;
    ASSERT_EQ(sender_->QueryInterface(id, &out), ozo::rcOk);
    EXPECT_EQ(out, static_cast<void*>(buff_.get()));
    static_cast<ozo::IObject*>(out)->Release();
  }
  // Three are sender_, buff_ and the reference added here.
  EXPECT_EQ(sender_->AddRef(), 3u) << "sender_ and buff_ hold one count together";
  // Released through the other interface on purpose: the answer 2 shows that both work on the same
  // count.
  EXPECT_EQ(buff_->Release(), 2u);
  // Starts as a non-null value so that the check below proves the refused query wrote null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(sender_->QueryInterface(IVynPersistentStream::kId, &out), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
}

// The envelope

TEST_F(VynStatSenderTest, EmptyPayloadGoesOutWithoutFlagsEvenForTheEncryptedStatistic) {
  // The keys are the ids in hexadecimal: 123 is 0x7b, and 0x1b94b70b belongs to
  // kEncryptedStatisticId.
  Allow(u"0x7b");
  Allow(u"0x1b94b70b");
  CreateOrFail();
  const std::vector<uint8_t> none;
  ASSERT_EQ(buff_->SendBuff(123, RangeOf(none)), ozo::rcOk);
  ASSERT_EQ(buff_->SendBuff(kEncryptedStatisticId, RangeOf(none)), ozo::rcOk);
  auto requests = cloud_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    Statistics envelope = Decode(requests[i].data);
    EXPECT_EQ(envelope.statId_, i == 0 ? 123u : kEncryptedStatisticId);
    // An empty payload leaves FillEnvelope before either flag is set, and this holds for both ids.
    EXPECT_EQ(envelope.flags_, kPayloadNone);
    EXPECT_TRUE(envelope.buffer_.empty());
    EXPECT_TRUE(envelope.aesKeyEncryptedWithRsa_.empty());
    EXPECT_EQ(envelope.rsaKeyId_, 0u);
  }
  // Emptiness is tested before the id, so the encryptor is not reached.
  EXPECT_EQ(encryptor_->Calls(), 0);
}

TEST_F(VynStatSenderTest, PayloadsAreScrambledWithTheDefaultKey) {
  Allow(u"0x7b");
  CreateOrFail();
  // Holds each byte value from 0 to 255 once; the other payload is a single byte.
  std::vector<uint8_t> long_payload(256);
  for (size_t i = 0; i < long_payload.size(); ++i) {
    long_payload[i] = static_cast<uint8_t>(i);
  }
  for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{0x3C}, long_payload}) {
    SCOPED_TRACE(payload.size());
    ASSERT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcOk);
    Statistics envelope = Decode(cloud_->Requests().back().data);
    EXPECT_EQ(envelope.statId_, 123u);
    EXPECT_EQ(envelope.flags_, kPayloadScrambled);
    std::vector<uint8_t> expected = payload;
    // The expectation uses the same function as the sender, so it shows that the right key and
    // bytes went in. The transformation itself is pinned by the XOR check after the loop.
    ScrambleStatistic(expected, kDefaultStatScrambleKey);
    EXPECT_EQ(std::vector<uint8_t>(envelope.buffer_.begin(), envelope.buffer_.end()), expected);
    EXPECT_TRUE(envelope.aesKeyEncryptedWithRsa_.empty());
  }
  // The one-byte payload was sent first, so the front request holds it, and its byte must be 0x3C
  // XOR the default key.
  EXPECT_EQ(Decode(cloud_->Requests().front().data).buffer_[0], 0x3C ^ kDefaultStatScrambleKey);
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceDetail).back(),
            "Send Statistic 0x7b for service 'S' to VYN by VynStatSender::SendBuff...");
  EXPECT_EQ(encryptor_->Calls(), 0) << "only one statistic is encrypted";
}

TEST_F(VynStatSenderTest, EncryptedStatisticCarriesTheEncryptorsOutputs) {
  Allow(u"0x1b94b70b");
  CreateOrFail();
  const std::vector<uint8_t> payload = {1, 2, 3};
  ASSERT_EQ(buff_->SendBuff(kEncryptedStatisticId, RangeOf(payload)), ozo::rcOk);
  Statistics envelope = OnlyEnvelope();
  EXPECT_EQ(envelope.statId_, kEncryptedStatisticId);
  EXPECT_EQ(envelope.flags_, kPayloadEncrypted);
  // The fake encryptor reverses the payload, so {1, 2, 3} comes out as {3, 2, 1}. Its fixed key
  // bytes and key id make it visible that each output landed in its own field.
  EXPECT_EQ(envelope.buffer_, (ozo::types::bytes_t{3, 2, 1}));
  EXPECT_EQ(envelope.aesKeyEncryptedWithRsa_, (ozo::types::bytes_t{0xEE, 0xEE}));
  EXPECT_EQ(envelope.rsaKeyId_, 77u);
}

TEST_F(VynStatSenderTest, EncryptedStatisticIsScrambledWithoutAnEncryptor) {
  Allow(u"0x1b94b70b");
  // Removed before creation; a sender that already exists would keep the encryptor it found.
  cloud_->SetEncryptor(nullptr);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1, 2, 3};
  ASSERT_EQ(buff_->SendBuff(kEncryptedStatisticId, RangeOf(payload)), ozo::rcOk);
  Statistics envelope = OnlyEnvelope();
  // The flag has to tell what was really done to the bytes, and not what is usual for this id.
  EXPECT_EQ(envelope.flags_, kPayloadScrambled);
  std::vector<uint8_t> expected = payload;
  ScrambleStatistic(expected, kDefaultStatScrambleKey);
  EXPECT_EQ(std::vector<uint8_t>(envelope.buffer_.begin(), envelope.buffer_.end()), expected);
  // Stays 0 because no encryption filled it.
  EXPECT_EQ(envelope.rsaKeyId_, 0u);
}

TEST_F(VynStatSenderTest, FailingEncryptionSendsNothingAndAnswersItsCode) {
  Allow(u"0x1b94b70b");
  encryptor_->SetResult(ozo::rcUnspecifiedError);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1, 2, 3};
  // The encryptor's code arrives unchanged, while a failing serializer is answered with
  // rcUnspecifiedError whatever its code was.
  EXPECT_EQ(buff_->SendBuff(kEncryptedStatisticId, RangeOf(payload)), ozo::rcUnspecifiedError);
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(
      tracer()->Contains("vynhlp\tVynStatSender::SendBuff() SystemException - Can not "
                         "encrypt Statistic data: 0x8000004b (Unspecified error)"));
}

TEST_F(VynStatSenderTest, ScrambleKeyComesFromTheHostEnvironment) {
  struct Case {
    const char* value;  // null: the variable is not defined
    uint8_t key;
    int32_t level;  // level of the line about the key, 0 for none
  };
  // Covers hexadecimal and decimal text, an undefined variable, the first number too large for a
  // byte, and text that is no number. An undefined variable is normal and traced as a detail; an
  // unusable value is an error.
  const Case cases[] = {
      {"0x3c", 0x3C, 0},
      {"17", 17, 0},
      {nullptr, kDefaultStatScrambleKey, ozo::kTraceDetail},
      {"256", kDefaultStatScrambleKey, ozo::kTraceError},
      {"secret", kDefaultStatScrambleKey, ozo::kTraceError},
  };
  Allow(u"0x7b");
  const std::vector<uint8_t> payload = {0x10, 0x20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(not defined)");
    std::map<std::string, std::string> variables;
    if (c.value != nullptr) {
      variables["VynStatScrambleKey"] = c.value;
    }
    SetVariables(variables);
    tracer()->Clear();
    // Both references are dropped so that a new sender is created, which reads the variable again.
    sender_.reset();
    buff_.reset();
    CreateOrFail();
    ASSERT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcOk);
    Statistics envelope = Decode(cloud_->Requests().back().data);
    // Scrambling is an XOR, so applying it again with the same key restores the payload. Getting
    // `payload` back proves that the sender used c.key.
    ScrambleStatistic(envelope.buffer_, c.key);
    EXPECT_EQ(std::vector<uint8_t>(envelope.buffer_.begin(), envelope.buffer_.end()), payload);
    bool traced = tracer()->Contains("VynStatScrambleKey");
    // A usable value leaves no line; each fallback to the default leaves one.
    EXPECT_EQ(traced, c.level != 0);
    if (c.level == ozo::kTraceError) {
      EXPECT_EQ(Messages(*tracer(), ozo::kTraceError),
                std::vector<std::string>{"VynStatScrambleKey is not a number from 0 to 255; the "
                                         "default statistics scrambling key is used"});
      EXPECT_FALSE(tracer()->Contains(c.value)) << "the value is not traced";
    }
  }
}

TEST_F(VynStatSenderTest, NoEnvironmentUsesTheDefaultKey) {
  // Differs from an undefined variable: here the service that would be asked is missing, and the
  // trace line says so.
  locator()->Remove(ozo::IEnvironment::kId);
  Allow(u"0x7b");
  CreateOrFail();
  EXPECT_TRUE(tracer()->Contains(
      "ozo::IEnvironment is not available; the default statistics scrambling key is used"));
  const std::vector<uint8_t> payload = {0x55};
  ASSERT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcOk);
  EXPECT_EQ(OnlyEnvelope().buffer_[0], 0x55 ^ kDefaultStatScrambleKey);
}

// Records

TEST_F(VynStatSenderTest, SendSerializesTheRecordUnderItsTypeId) {
  // The key is the type id of Probe in lower-case hexadecimal, as the sender builds it for an
  // unnamed record.
  Allow(u"0x7e57a001");
  CreateOrFail();
  Probe probe;
  probe.value = 42;
  probe.label = u"probe";
  ASSERT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcOk);
  Statistics envelope = OnlyEnvelope();
  EXPECT_EQ(envelope.statId_, kProbeId);
  EXPECT_EQ(envelope.flags_, kPayloadScrambled);
  // Undoes the scrambling, so that the payload can be decoded as the record it was made from.
  ScrambleStatistic(envelope.buffer_, kDefaultStatScrambleKey);
  Probe decoded;
  ASSERT_EQ(vyn_test::DecodeRecord(*serializer_, envelope.buffer_, decoded), ozo::rcOk);
  EXPECT_EQ(decoded.value, 42u);
  EXPECT_EQ(decoded.label, u"probe");
  EXPECT_EQ(cloud_->Requests()[0].service, "S");
  // One question for one send, asked with the hexadecimal key.
  EXPECT_EQ(policy_->MembershipQueries(), std::vector<std::u16string>{u"0x7e57a001"});
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceDetail).back(),
            "Send Statistic 0x7e57a001 for service 'S' to VYN by VynStatSender::Send...");
}

TEST_F(VynStatSenderTest, SendNamedUsesTheNameAsKeyAndThePolicysService) {
  Allow(u"Probe stat", "Stats2");
  CreateOrFail();
  Probe probe;
  ASSERT_EQ(sender_->SendNamed(ozo::MakeSerObjRef(probe), u"Probe stat"), ozo::rcOk);
  // The envelope still carries the type id; the name serves as the policy key and for finding the
  // service.
  EXPECT_EQ(OnlyEnvelope().statId_, kProbeId);
  EXPECT_EQ(cloud_->Requests()[0].service, "Stats2");
  // The policy is asked by the name alone, so an entry under the hexadecimal id would have no
  // effect here.
  EXPECT_EQ(policy_->MembershipQueries(), std::vector<std::u16string>{u"Probe stat"});
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceDetail).back(),
            "Send Statistic 0x7e57a001 named as Probe stat for service Stats2 to VYN by "
            "VynStatSender::SendNamed...");
}

TEST_F(VynStatSenderTest, RecordThatCannotBeSerializedFailsAndSendsNothing) {
  Allow(u"0x7e57a001");
  locator()->Add<ozo::IBinarySerializer>(
      ozo::MakeHostObject<vyn_test::FailingSerializer>(serializer_, 1, ozo::rcInvalidType));
  CreateOrFail();
  Probe probe;
  // The serializer's rcInvalidType is not passed on; callers see rcUnspecifiedError for either
  // serialization step.
  EXPECT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcUnspecifiedError);
  EXPECT_TRUE(cloud_->Requests().empty());
  auto lines = Messages(*tracer(), ozo::kTraceError);
  // The first line names the statistic and the second comes from the boundary that caught the
  // exception.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Can not serialize statistic with id = 2119671809");
  EXPECT_EQ(lines[1].rfind("vynhlp\tVynStatSender::Send() SystemException - Can not serialize "
                           "statistic: 0x8000004b (Unspecified error). At ",
                           0),
            0u)
      << lines[1];
}

TEST_F(VynStatSenderTest, EnvelopeThatCannotBeSerializedFailsAndFreesThePayload) {
  Allow(u"Probe stat");
  locator()->Add<ozo::IBinarySerializer>(
      ozo::MakeHostObject<vyn_test::FailingSerializer>(serializer_, 2, ozo::rcOutOfMemory));
  CreateOrFail();
  Probe probe;
  probe.label = u"a label long enough to need memory of its own";
  // Counted after creation, so that a difference can come from the send alone.
  const int live = allocator()->LiveBlocks();
  EXPECT_EQ(sender_->SendNamed(ozo::MakeSerObjRef(probe), u"Probe stat"), ozo::rcUnspecifiedError);
  EXPECT_TRUE(cloud_->Requests().empty());
  auto lines = Messages(*tracer(), ozo::kTraceError);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Can not serialize statistic shell structue for id = 2119671809");
  EXPECT_EQ(lines[1].rfind("vynhlp\tVynStatSender::SendNamed() SystemException - Can not "
                           "serialize statistic",
                           0),
            0u);
  EXPECT_EQ(allocator()->LiveBlocks(), live) << "the record's bytes went back to the allocator";
}

TEST_F(VynStatSenderTest, ReferenceWithoutRecordIsRefused) {
  CreateOrFail();
  // An empty reference has neither record nor type description.
  EXPECT_EQ(sender_->Send(ozo::SerObjRef{}), ozo::rcInvalidArgument);
  Probe probe;
  // A record without its type description is refused too, because the statistic id is read from
  // there.
  EXPECT_EQ(sender_->SendNamed(ozo::SerObjRef{&probe, nullptr, nullptr}, u"x"),
            ozo::rcInvalidArgument);
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(VynStatSenderTest, CallersCompanionIsReleasedOnEveryPath) {
  Allow(u"0x7e57a001");
  CreateOrFail();
  // Used here just as an object with a reference count; its encryption plays no part.
  auto companion = ozo::MakeHostObject<vyn_test::FixedEncryptor>();
  Probe probe;
  ozo::SerObjRef ok_ref{&probe, ozo::RecordMeta<Probe>(), companion.get()};
  ASSERT_EQ(sender_->Send(ok_ref), ozo::rcOk);
  ozo::SerObjRef refused_ref{&probe, ozo::RecordMeta<Probe>(), companion.get()};
  // The name is unknown to the policy, so this send takes the path on which the statistic is
  // dropped and still answers rcOk.
  ASSERT_EQ(sender_->SendNamed(refused_ref, u"unknown"), ozo::rcOk);
  // Clears the test's own references to the companion, so that anything left over would come from
  // the sender.
  ok_ref = {};
  refused_ref = {};
  // AddRef answers the new count: one for `companion` and one for this call make 2.
  EXPECT_EQ(companion->AddRef(), 2u) << "only the test's own reference is left";
  companion->Release();
}

// Policy

TEST_F(VynStatSenderTest, StatisticThePolicyRefusesIsDroppedWithRcOk) {
  // rcFalse is an answer other than rcOk, and the sender lets a statistic pass with exactly rcOk.
  policy_->Set(u"Members only", PolicyEntry{ozo::rcFalse, "Stats2", {}});
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // No entry exists for 0x1c8, so an unknown statistic is treated like a refused one.
  EXPECT_EQ(buff_->SendBuff(0x1C8, RangeOf(payload)), ozo::rcOk) << "unknown key";
  EXPECT_EQ(buff_->SendNamedBuff(0x1C9, RangeOf(payload), u"Members only"), ozo::rcOk);
  // The checked variant does not tell the caller about the drop either; the trace line is the only
  // sign of it.
  EXPECT_EQ(buff_->SendNamedChecked(0x1CA, RangeOf(payload), u"Members only"), ozo::rcOk);
  Probe probe;
  EXPECT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcOk);
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(queue_->Records().empty());
  // The ids are printed in decimal: 0x1C8 is 456, and the last one is the type id of Probe.
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceError),
            (std::vector<std::string>{
                "Can not send statistic id = 456. User is not a member of VYN",
                "Can not send statistic id = 457. User is not a member of VYN",
                "Can not send statistic id = 458. User is not a member of VYN",
                "Can not send statistic id = 2119671809. User is not a member of VYN"}));
}

TEST_F(VynStatSenderTest, PolicyKeysOfUnnamedStatisticsAreLowerCaseHexadecimal) {
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // The smallest id, one that needs a letter, a mixed one, and the largest with all eight digits.
  for (uint32_t id : {0u, 0xAu, 0x1B94B70Bu, 0xFFFFFFFFu}) {
    // The result does not matter: none of these ids is allowed, but the policy records the key
    // before refusing it.
    buff_->SendBuff(id, RangeOf(payload));
  }
  EXPECT_EQ(policy_->MembershipQueries(),
            (std::vector<std::u16string>{u"0x0", u"0xa", u"0x1b94b70b", u"0xffffffff"}));
}

TEST_F(VynStatSenderTest, NamedStatisticWithoutServiceGoesToS) {
  Allow(u"No service");
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  ASSERT_EQ(buff_->SendNamedBuff(7, RangeOf(payload), u"No service"), ozo::rcOk);
  EXPECT_EQ(cloud_->Requests().at(0).service, "S");
  auto lines = Messages(*tracer(), ozo::kTraceDetail);
  ASSERT_GE(lines.size(), 2u);
  // Second to last because the service is looked up before the line about sending is traced.
  EXPECT_EQ(lines[lines.size() - 2],
            "Can not find service for named statistic No service Using 'S'");
  EXPECT_EQ(lines.back(),
            "Send Statistic 0x7 named as No service for service S to VYN by "
            "VynStatSender::SendNamedBuff...");
}

TEST_F(VynStatSenderTest, WithoutStatInfoProviderNamedStatisticsGoToS) {
  Allow(u"Named", "Elsewhere");
  // The provider is looked up during the send and not in FinalConstruct, so the sender can be
  // created without it.
  locator()->Remove(IVynStatInfoProvider::kId);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  ASSERT_EQ(buff_->SendNamedBuff(7, RangeOf(payload), u"Named"), ozo::rcOk);
  // "Elsewhere" is not used, since there is nobody left to ask for it.
  EXPECT_EQ(cloud_->Requests().at(0).service, "S");
  // The leading "] " ties the match to the start of the message, right after the source position.
  EXPECT_TRUE(tracer()->Contains("] vyn::IVynStatInfoProvider is not supported"));
}

// Persistent streams

TEST_F(VynStatSenderTest, PersistentStatisticGoesToTheQueueSenderOnceAndNothingDirect) {
  Stream(u"Streamed", u"stream-1", 1);
  CreateOrFail();
  const std::vector<uint8_t> payload = {9, 9, 9};
  ASSERT_EQ(buff_->SendNamedBuff(11, RangeOf(payload), u"Streamed"), ozo::rcOk);
  // The checked send goes to the stream as well, so it makes no synchronous request.
  ASSERT_EQ(buff_->SendNamedChecked(12, RangeOf(payload), u"Streamed"), ozo::rcOk);
  EXPECT_TRUE(cloud_->Requests().empty());
  auto records = queue_->Records();
  ASSERT_EQ(records.size(), 2u);
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].stream_id, u"stream-1");
    // Follows from overflow policy 1, as the limit of 64 follows from Stream.
    EXPECT_TRUE(records[i].disable_on_failure);
    EXPECT_EQ(records[i].size_limit, 64u);
    Statistics envelope = Decode(records[i].data);
    // The ids 11 and 12 also show that the order of the sends is kept and that neither was queued
    // twice.
    EXPECT_EQ(envelope.statId_, 11u + i);
    EXPECT_EQ(envelope.flags_, kPayloadScrambled);
  }
}

TEST_F(VynStatSenderTest, StreamWithOverflowPolicyZeroIsHandedOverWithoutDisabling) {
  Stream(u"Streamed", u"stream-0", 0);
  queue_->SetResult(ozo::rcInvalidState);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // The queue sender's own code reaches the caller.
  EXPECT_EQ(buff_->SendNamedBuff(1, RangeOf(payload), u"Streamed"), ozo::rcInvalidState);
  // With overflow policy 0 the stream stays enabled, so a later send can try again.
  EXPECT_TRUE(policy_->Disabled().empty());
  // A queue failure must not turn into a direct request.
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(tracer()->Contains(
      "vynhlp\tVynStatSender::SendNamedBuff() SystemException - IPQueueSender::Send error: "
      "0x8000006a (Invalid state)"));
}

TEST_F(VynStatSenderTest, DisabledStreamDropsTheStatisticSilently) {
  Stream(u"Streamed", u"stream-1", 1, true);
  CreateOrFail();
  // Forgets the lines of the construction, so the check at the end covers the send alone.
  tracer()->Clear();
  const std::vector<uint8_t> payload = {1};
  // The drop counts as success, and no error line is written for it.
  EXPECT_EQ(buff_->SendNamedBuff(1, RangeOf(payload), u"Streamed"), ozo::rcOk);
  EXPECT_TRUE(queue_->Records().empty());
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(tracer()->Texts(ozo::kTraceError).empty());
}

TEST_F(VynStatSenderTest, FailingQueueSenderDisablesAStreamWithOverflowPolicyOne) {
  Stream(u"Streamed", u"stream-1", 1);
  queue_->SetResult(ozo::rcOutOfSpace);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // The failure is still answered although the stream was disabled because of it.
  EXPECT_EQ(buff_->SendNamedBuff(1, RangeOf(payload), u"Streamed"), ozo::rcOutOfSpace);
  EXPECT_EQ(policy_->Disabled(), std::vector<std::u16string>{u"stream-1"});
  // The queue sender would accept records again, so the empty queue below can be explained by the
  // disabled stream alone.
  queue_->SetResult(ozo::rcOk);
  EXPECT_EQ(buff_->SendNamedBuff(2, RangeOf(payload), u"Streamed"), ozo::rcOk);
  EXPECT_TRUE(queue_->Records().empty()) << "the disabled stream takes nothing more";
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(VynStatSenderTest, PersistentStatisticWithoutQueueSenderFailsAndDisables) {
  Stream(u"Streamed", u"stream-1", 1);
  // Removed before creation, where the sender looks for it once.
  locator()->Remove(IPQueueSender::kId);
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // This failure is raised by the sender itself, and it disables the stream just as a failed Send
  // would.
  EXPECT_EQ(buff_->SendNamedBuff(1, RangeOf(payload), u"Streamed"), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(policy_->Disabled(), std::vector<std::u16string>{u"stream-1"});
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(
      tracer()->Contains("SystemException - IPQueueSender interface is not available in "
                         "SendPersistentStatistic!: 0x80000001"));
}

// Direct sends

TEST_F(VynStatSenderTest, SendNamedCheckedWaitsForTheSynchronousRequest) {
  Allow(u"Checked", "Sync service");
  CreateOrFail();
  // Holds the synchronous request open until ReleaseSync, which makes the waiting observable.
  cloud_->HoldSync();
  const std::vector<uint8_t> payload = {4, 5};
  std::atomic<bool> done{false};
  // Starts with a code the test does not expect, so a result that was not written would show.
  ozo::ResultCode rc = ozo::rcUnexpected;
  std::thread caller([&] {
    rc = buff_->SendNamedChecked(3, RangeOf(payload), u"Checked");
    done = true;
  });
  // Waits until the request has really begun; otherwise the check below could pass before the
  // thread had started its send.
  ASSERT_TRUE(cloud_->WaitSyncEntered());
  EXPECT_FALSE(done.load()) << "returned before the service answered";
  cloud_->ReleaseSync();
  // After the join `rc` can be read without a race; while the thread runs, only `done` may be
  // looked at.
  caller.join();
  EXPECT_EQ(rc, ozo::rcOk);
  auto requests = cloud_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].sync);
  EXPECT_EQ(requests[0].service, "Sync service");
  // The sender passes null for the session and the options.
  EXPECT_FALSE(requests[0].had_session);
  EXPECT_FALSE(requests[0].had_options);
  EXPECT_EQ(Decode(requests[0].data).statId_, 3u);
  EXPECT_EQ(Messages(*tracer(), ozo::kTraceDetail).back(),
            "Send Statistic 0x3 named as Checked for service Sync service to VYN by "
            "VynStatSender::SendNamedChecked...");
}

TEST_F(VynStatSenderTest, TheOtherFourOperationsNeverWait) {
  Allow(u"0x7b");
  Allow(u"0x7e57a001");
  Allow(u"Named", "N");
  CreateOrFail();
  // With synchronous requests held, a method that used one would hang here and not return.
  cloud_->HoldSync();
  const std::vector<uint8_t> payload = {1};
  Probe probe;
  EXPECT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcOk);
  EXPECT_EQ(sender_->SendNamed(ozo::MakeSerObjRef(probe), u"Named"), ozo::rcOk);
  EXPECT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcOk);
  EXPECT_EQ(buff_->SendNamedBuff(5, RangeOf(payload), u"Named"), ozo::rcOk);
  auto requests = cloud_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const CloudRequest& request : requests) {
    EXPECT_FALSE(request.sync);
    // A callback would mean that somebody waits for the answer; a direct asynchronous send is over
    // once the client accepts it.
    EXPECT_FALSE(request.had_callback) << "no answer is awaited";
    EXPECT_FALSE(request.had_session);
    EXPECT_FALSE(request.had_options);
  }
  cloud_->ReleaseSync();
}

TEST_F(VynStatSenderTest, RefusedRequestsAnswerTheCloudClientsCode) {
  Allow(u"Named", "N");
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  // The two kinds of request have separate results, so each failure is set just before the method
  // that meets it.
  cloud_->SetAsyncResult(ozo::rcInvalidSize);
  EXPECT_EQ(buff_->SendNamedBuff(1, RangeOf(payload), u"Named"), ozo::rcInvalidSize);
  EXPECT_TRUE(
      tracer()->Contains("vynhlp\tVynStatSender::SendNamedBuff() SystemException - "
                         "MakeAsyncRequest failed: 0x8000005c (Invalid size)"));
  cloud_->SetSyncResult(ozo::rcNotReady);
  EXPECT_EQ(buff_->SendNamedChecked(1, RangeOf(payload), u"Named"), ozo::rcNotReady);
  EXPECT_TRUE(
      tracer()->Contains("vynhlp\tVynStatSender::SendNamedChecked() SystemException - "
                         "MakeSyncRequest failed: 0x80000063 (Not ready)"));
}

TEST_F(VynStatSenderTest, MalformedByteRangeIsRefused) {
  CreateOrFail();
  const std::vector<uint8_t> payload = {1, 2};
  // The end lies two bytes before the begin.
  byte_range_t backwards{payload.data() + 2, payload.data()};
  EXPECT_EQ(buff_->SendBuff(1, backwards), ozo::rcInvalidArgument);
  // Null compares lower than the end, so this range passes the order test and is caught by the one
  // for a missing begin.
  byte_range_t no_begin{nullptr, payload.data()};
  EXPECT_EQ(buff_->SendNamedBuff(1, no_begin, u"x"), ozo::rcInvalidArgument);
  // The range is checked ahead of the policy question, so neither call left a trace there.
  EXPECT_TRUE(policy_->MembershipQueries().empty());
  EXPECT_TRUE(cloud_->Requests().empty());
}

// Missing host services during a send

TEST_F(VynStatSenderTest, WithoutAllocatorOrTracerNothingIsSent) {
  Allow(u"0x7b");
  Allow(u"0x7e57a001");
  CreateOrFail();
  const std::vector<uint8_t> payload = {1};
  Probe probe;

  // The sends trace a line before they deliver, so a tracer missing at that moment fails them.
  WithoutTracer();
  EXPECT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcUnspecifiedError);
  EXPECT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcUnspecifiedError);
  EXPECT_TRUE(cloud_->Requests().empty());
  // Restored first, so that the failures below come from the allocator alone.
  locator()->Add<ozo::ITracer>(tracer());

  tracer()->Clear();
  WithoutAllocator();
  // Send needs the allocator at once for the record's bytes, SendBuff later for the envelope; both
  // end with the same code and send nothing.
  EXPECT_EQ(sender_->Send(ozo::MakeSerObjRef(probe)), ozo::rcUnspecifiedError);
  EXPECT_EQ(buff_->SendBuff(123, RangeOf(payload)), ozo::rcUnspecifiedError);
  EXPECT_TRUE(cloud_->Requests().empty());
  EXPECT_TRUE(
      tracer()->Contains("vynhlp\tVynStatSender::SendBuff() ozo::Exception RuntimeError - "
                         "GetAllocator error: can't get interface"));
  locator()->Add<ozo::IAllocator>(allocator());
}

}  // namespace
}  // namespace vyn
