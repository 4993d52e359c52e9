// The statistics sender's unit test host: the reference host (its binary serializer among its
// services) with the recording cloud client, the scripted policy and the recording queue sender
// of stat_sender_fakes.h offered over it.
//
//   class MyTest : public vyn_test::StatSenderFixture {};
//   TEST_F(MyTest, X) { policy_->Set(u"0x7b", {}); ... cloud_->Requests() ... }
#ifndef TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FIXTURE_H_
#define TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FIXTURE_H_

#include "host/binary_serializer.h"
#include "tests/support/refhost/reference_host_fixture.h"
#include "tests/support/stat_sender/stat_sender_fakes.h"

namespace vyn_test {

class StatSenderFixture : public ReferenceHostFixture {
 protected:
  // Offers the stand-ins and the host's serializer, again after a test removed some.
  void SetUp() override;

  // The host's binary serializer, which the sender finds and which decodes what it sent.
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_ =
      ozo::QueryService<ozo::IBinarySerializer>(host_.locator());
  HostObjectRef<RecordingCloudClient> cloud_ = ozo::MakeHostObject<RecordingCloudClient>();
  HostObjectRef<ScriptedPolicy> policy_ = ozo::MakeHostObject<ScriptedPolicy>();
  HostObjectRef<RecordingQueueSender> queue_ = ozo::MakeHostObject<RecordingQueueSender>();
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FIXTURE_H_
