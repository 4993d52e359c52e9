// A host with the real send policy, for the statistics sender's tests and benchmark: the
// reference host in a fresh temporary folder with the settings file written there, the policy
// and the sender as module objects of its locator, the cloud client and the queue sender as the
// recording stand-ins of stat_sender_fakes.h, and the cloud client's switchable checks.
//
//   vyn_test::StatPolicyHost host(settings, tracer);
//   auto sender = host.CreateSender();
//   sender->SendNamed(record, u"Stat");  ... host.cloud()->Requests() ...
#ifndef TESTS_SUPPORT_STAT_SENDER_STAT_POLICY_HOST_H_
#define TESTS_SUPPORT_STAT_SENDER_STAT_POLICY_HOST_H_

#include "SendChecker/policy_settings.h"
#include "cloud/switchable_checks.h"
#include "host/host_object.h"
#include "refhost/host_allocator.h"
#include "refhost/host_locator.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_reference_host.h"
#include "tests/support/stat_sender/stat_sender_fakes.h"
#include "vyn/persistent_stream.h"
#include "vyn/stat_sender.h"

namespace vyn_test {

class StatPolicyHost {
 public:
  // Builds the host offering `tracer` and writes `settings` as its plain settings file. Raises
  // std::runtime_error when the folder, the host or the settings file cannot be made.
  StatPolicyHost(const vyn::StatisticSettings& settings, ozo::ref_ptr<ozo::ITracer> tracer);
  StatPolicyHost(const StatPolicyHost&) = delete;
  StatPolicyHost& operator=(const StatPolicyHost&) = delete;

  // A new statistics sender on the host; null when its creation fails.
  ozo::ref_ptr<vyn::IVynStatSenderEx> CreateSender();
  // The send policy (created on its first request).
  ozo::ref_ptr<vyn::IVynPersistentStream> Policy();

  // The services of the host.
  ozo::HostObject<refhost::HostLocator>* locator() const { return host_.locator(); }
  // The allocator, whose live blocks show leaks.
  ozo::HostObject<refhost::HostAllocator>* allocator() const { return host_.allocator(); }
  // The recording cloud client and queue sender, and the membership the policy asks.
  HostObjectRef<RecordingCloudClient> cloud() const { return cloud_; }
  HostObjectRef<RecordingQueueSender> queue() const { return queue_; }
  ozo::HostObject<cloud::SwitchableChecks>* checks() const { return checks_.get(); }

 private:
  // The folder goes after the host, whose destructor shuts the locator down.
  TempDir folder_;
  TestReferenceHost host_;
  HostObjectRef<RecordingCloudClient> cloud_;
  HostObjectRef<RecordingQueueSender> queue_;
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> checks_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_STAT_SENDER_STAT_POLICY_HOST_H_
