// A host with the real send policy, for the statistics sender's tests and benchmark: the
// reference host's locator, allocator, environment, named locks, record registry, binary and
// storage serializers and XML storage; the settings file written into a fresh temporary data
// folder; the policy and the sender as module objects of the locator; the cloud client and the
// queue sender as the recording stand-ins of stat_sender_fakes.h.
//
//   vyn_test::StatPolicyHost host(settings, tracer);
//   auto sender = host.CreateSender();
//   sender->SendNamed(record, u"Stat");  ... host.cloud()->Requests() ...
#ifndef STATSENDER_STAT_POLICY_HOST_H_
#define STATSENDER_STAT_POLICY_HOST_H_

#include <map>
#include <string>

#include "SendChecker/policy_settings.h"
#include "cloud/switchable_checks.h"
#include "host/host_object.h"
#include "refhost/host_allocator.h"
#include "refhost/host_locator.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/stat_sender/stat_sender_fakes.h"
#include "vyn/persistent_stream.h"
#include "vyn/stat_sender.h"

namespace vyn_test {

class StatPolicyHost {
 public:
  // Builds the host with `tracer` and the environment variables Data, DataRoot and
  // `variables`, and writes `settings` as its plain settings file. Raises std::runtime_error
  // when the folder or the settings file cannot be made.
  StatPolicyHost(const vyn::StatisticSettings& settings, ozo::ref_ptr<ozo::ITracer> tracer,
                 std::map<std::string, std::string> variables = {});
  // Shuts the host down (module objects first) and removes the folder.
  ~StatPolicyHost();
  StatPolicyHost(const StatPolicyHost&) = delete;
  StatPolicyHost& operator=(const StatPolicyHost&) = delete;

  // A new statistics sender on the host; null when its creation fails.
  ozo::ref_ptr<vyn::IVynStatSenderEx> CreateSender();
  // The send policy (created on its first request).
  ozo::ref_ptr<vyn::IVynPersistentStream> Policy();

  // The services of the host.
  ozo::HostObject<vynhost::HostLocator>* locator() const { return locator_.get(); }
  // The allocator, whose live blocks show leaks.
  ozo::HostObject<vynhost::HostAllocator>* allocator() const { return allocator_.get(); }
  // The recording cloud client and queue sender, and the membership the policy asks.
  HostObjectRef<RecordingCloudClient> cloud() const { return cloud_; }
  HostObjectRef<RecordingQueueSender> queue() const { return queue_; }
  ozo::HostObject<vynclnt::SwitchableChecks>* checks() const { return checks_.get(); }

 private:
  TempDir folder_;
  HostObjectRef<vynhost::HostLocator> locator_;
  HostObjectRef<vynhost::HostAllocator> allocator_;
  HostObjectRef<RecordingCloudClient> cloud_;
  HostObjectRef<RecordingQueueSender> queue_;
  ozo::ref_ptr<ozo::HostObject<vynclnt::SwitchableChecks>> checks_;
};

}  // namespace vyn_test

#endif  // STATSENDER_STAT_POLICY_HOST_H_
