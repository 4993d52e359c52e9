// The statistics sender with the real send policy, read from a settings file in a temporary
// folder by the reference host's storage services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host_object.h"
#include "ozo/record.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/stat_sender/stat_policy_host.h"
#include "vyn/statistics_envelope.h"

namespace vyn {
namespace {

using ozo::types::byte_range_t;
using vyn_test::CloudRequest;

struct Reading {
  uint32_t level = 0;
};
// A send without a name is looked up by the record's type id, so this id has to match the
// "0x7e57a003" item in Settings().
OZO_RECORD(Reading, 0x7E57A003, "Reading",
           ozo::Field(&Reading::level, "level", ozo::kTypeInt32, ozo::kFlagNone));

// An empty service leaves the sender to use "S". A stream id that is not empty makes the statistic
// persistent: it goes to the queue sender instead of the cloud.
StatisticItem Item(const char16_t* id, bool check_vyn, const char* service = "",
                   const char16_t* stream_id = u"") {
  StatisticItem item;
  item.id = id;
  item.probability = 100;
  item.checkVyn = check_vyn;
  item.service = service;
  item.streamId = stream_id;
  return item;
}

// The size limit reaches the queue with each record; the overflow policy decides whether a queue
// failure disables the stream.
StatisticStreamItem StreamItem(const char16_t* id, uint32_t overflow_policy) {
  StatisticStreamItem stream;
  stream.id = id;
  stream.sizeLimit = 16;
  stream.overflowPolicy = overflow_policy;
  stream.service = "Q";
  return stream;
}

// Ids are matched as text. "0x7b" is how a numeric send of 123 is found and "0x7e57a003" is the
// type id of Reading, both in lower-case hexadecimal. The stream ids of the last two items must
// equal the ids in streamItems. The tests below rely on these exact spellings.
StatisticSettings Settings() {
  StatisticSettings settings;
  settings.items.push_back(Item(u"Open stat", false, "OpenService"));
  settings.items.push_back(Item(u"Members stat", true, "MemberService"));
  settings.items.push_back(Item(u"0x7b", false));
  settings.items.push_back(Item(u"0x7e57a003", false));
  settings.items.push_back(Item(u"Streamed", false, "", u"stream-A"));
  settings.items.push_back(Item(u"Loose stream", false, "", u"stream-B"));
  settings.streamItems.push_back(StreamItem(u"stream-A", 1));
  settings.streamItems.push_back(StreamItem(u"stream-B", 7));
  return settings;
}

// The messages of the module's lines at `level`, after their "vynhlp\t[file:line] " prefix.
std::vector<std::string> Messages(const vyn_test::RecordingTracer& tracer, int32_t level) {
  std::vector<std::string> messages;
  for (const std::string& text : tracer.Texts(level)) {
    // rfind at position 0 tests for the prefix without searching further. The first "] " ends it,
    // so "vynhlp\t[a.cpp:10] text" gives "text"; a line without the prefix or the bracket is kept
    // whole.
    size_t end = text.rfind("vynhlp\t[", 0) == 0 ? text.find("] ") : std::string::npos;
    messages.push_back(end == std::string::npos ? text : text.substr(end + 2));
  }
  return messages;
}

class StatSenderPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender_ = host_.CreateSender();
    ASSERT_NE(sender_, nullptr);
    ASSERT_EQ(sender_.As(buff_), ozo::rcOk);
    // Drops whatever creating the sender has traced, so that tests comparing the whole list of
    // lines see only their own sends.
    tracer_->Clear();
  }

  // Compares whole messages after the prefix is cut off, so a changed source line number does not
  // break a test but a changed word does.
  bool Traced(int32_t level, const std::string& message) const {
    for (const std::string& line : Messages(*tracer_, level)) {
      if (line == message) {
        return true;
      }
    }
    return false;
  }

  const std::vector<uint8_t> payload_ = {1, 2, 3};
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  // Declared after tracer_ because its initializer uses it, and members are built in declaration
  // order. The sender references come later still, so they are released before the host goes away.
  vyn_test::StatPolicyHost host_{Settings(), tracer_};
  ozo::ref_ptr<IVynStatSenderEx> sender_;
  ozo::ref_ptr<IVynStatSenderBuff2> buff_;
};

// An unknown statistic is refused with the same message as a user who is not a member, and the
// caller still sees rcOk. The only sign of the drop is the trace line, which gives the id in
// decimal: 2119671811 is 0x7E57A003, the type id of Reading.
TEST_F(StatSenderPolicyTest, StatisticsThePolicyDoesNotKnowAreDroppedWithRcOk) {
  Reading reading;
  EXPECT_EQ(sender_->SendNamed(ozo::MakeSerObjRef(reading), u"Nobody"), ozo::rcOk);
  EXPECT_EQ(buff_->SendBuff(999, ozo::types::ByteRange(payload_)), ozo::rcOk);
  EXPECT_EQ(buff_->SendNamedChecked(5, ozo::types::ByteRange(payload_), u"open stat"), ozo::rcOk)
      << "ids differing in letter case are different statistics";
  EXPECT_TRUE(host_.cloud()->Requests().empty());
  EXPECT_EQ(Messages(*tracer_, ozo::kTraceError),
            (std::vector<std::string>{
                "Can not send statistic id = 2119671811. User is not a member of VYN",
                "Can not send statistic id = 999. User is not a member of VYN",
                "Can not send statistic id = 5. User is not a member of VYN"}));
}

// The same sender first drops and then sends the statistic, so a change of membership takes effect
// without creating a new one. The refused send returns rcOk as well; the single request at the end
// is the second send.
TEST_F(StatSenderPolicyTest, MembershipOfTheUserDecidesForCheckedStatistics) {
  host_.checks()->SetMember(false);
  EXPECT_EQ(buff_->SendNamedBuff(1, ozo::types::ByteRange(payload_), u"Members stat"), ozo::rcOk);
  EXPECT_TRUE(host_.cloud()->Requests().empty());
  EXPECT_TRUE(
      Traced(ozo::kTraceError, "Can not send statistic id = 1. User is not a member of VYN"));

  host_.checks()->SetMember(true);
  EXPECT_EQ(buff_->SendNamedBuff(2, ozo::types::ByteRange(payload_), u"Members stat"), ozo::rcOk);
  auto requests = host_.cloud()->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].service, "MemberService");
}

// The four sends cover a record with a name, a record found by its type id, a buffer found by its
// number (123 is "0x7b") and a buffer given that id as a name. Only the first item has a service
// of its own.
TEST_F(StatSenderPolicyTest, ServicesComeFromTheSettingsFileOrDefaultToS) {
  Reading reading;
  reading.level = 4;
  ASSERT_EQ(sender_->SendNamed(ozo::MakeSerObjRef(reading), u"Open stat"), ozo::rcOk);
  ASSERT_EQ(sender_->Send(ozo::MakeSerObjRef(reading)), ozo::rcOk);
  ASSERT_EQ(buff_->SendBuff(123, ozo::types::ByteRange(payload_)), ozo::rcOk);
  ASSERT_EQ(buff_->SendNamedBuff(123, ozo::types::ByteRange(payload_), u"0x7b"), ozo::rcOk);
  auto requests = host_.cloud()->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].service, "OpenService");
  EXPECT_EQ(requests[1].service, "S");
  EXPECT_EQ(requests[2].service, "S");
  EXPECT_EQ(requests[3].service, "S");
  EXPECT_TRUE(Traced(ozo::kTraceDetail, "Can not find service for named statistic 0x7b Using 'S'"));
  EXPECT_TRUE(Traced(ozo::kTraceDetail,
                     "Send Statistic 0x7e57a003 named as Open stat for service OpenService to VYN "
                     "by VynStatSender::SendNamed..."));
}

// Overflow policy 1 travels with the record as disable_on_failure, and the stream's limit of 16 as
// size_limit.
TEST_F(StatSenderPolicyTest, PersistentStatisticGoesToTheQueueSenderAndNothingDirect) {
  ASSERT_EQ(buff_->SendNamedChecked(8, ozo::types::ByteRange(payload_), u"Streamed"), ozo::rcOk);
  EXPECT_TRUE(host_.cloud()->Requests().empty());
  auto records = host_.queue()->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stream_id, u"stream-A");
  EXPECT_TRUE(records[0].disable_on_failure);
  EXPECT_EQ(records[0].size_limit, 16u);
}

TEST_F(StatSenderPolicyTest, QueueFailureDisablesAStreamWithOverflowPolicyOneForGood) {
  host_.queue()->SetResult(ozo::rcOutOfSpace);
  // The queue's failure code is returned to the caller unchanged, unlike a drop by policy, which
  // gives rcOk.
  EXPECT_EQ(buff_->SendNamedBuff(8, ozo::types::ByteRange(payload_), u"Streamed"),
            ozo::rcOutOfSpace);
  StreamInfo info;
  ASSERT_EQ(host_.Policy()->GetStreamInfo(u"stream-A", info), ozo::rcOk);
  EXPECT_TRUE(info.disabled);

  // The queue works again from here on, so the empty record list below can only come from the
  // disabled stream. The failed first send leaves no record either.
  host_.queue()->SetResult(ozo::rcOk);
  tracer_->Clear();
  EXPECT_EQ(buff_->SendNamedBuff(9, ozo::types::ByteRange(payload_), u"Streamed"), ozo::rcOk);
  EXPECT_TRUE(host_.queue()->Records().empty());
  EXPECT_TRUE(host_.cloud()->Requests().empty());
  EXPECT_TRUE(tracer_->Texts(ozo::kTraceError).empty()) << "dropped silently";
}

// The settings give this stream policy 7, which the policy object reports as 0: a value other than
// 1 does not survive as it was written. The failure is still returned, but the stream stays
// enabled and the next send is queued.
TEST_F(StatSenderPolicyTest, OverflowPolicyOtherThanOneNeverDisables) {
  host_.queue()->SetResult(ozo::rcOutOfSpace);
  EXPECT_EQ(buff_->SendNamedBuff(8, ozo::types::ByteRange(payload_), u"Loose stream"),
            ozo::rcOutOfSpace);
  StreamInfo info;
  ASSERT_EQ(host_.Policy()->GetStreamInfo(u"stream-B", info), ozo::rcOk);
  EXPECT_EQ(info.overflowPolicy, 0);
  EXPECT_FALSE(info.disabled);
  host_.queue()->SetResult(ozo::rcOk);
  EXPECT_EQ(buff_->SendNamedBuff(9, ozo::types::ByteRange(payload_), u"Loose stream"), ozo::rcOk);
  // One record, not two: the send that failed was not recorded.
  EXPECT_EQ(host_.queue()->Records().size(), 1u);
}

}  // namespace
}  // namespace vyn
