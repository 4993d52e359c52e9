/*
 * Assembles a host in which the send policy is real and its surroundings are recorded or
 * switchable. The constructor writes the settings file, then registers the service objects and the
 * policy's factory with the locator. CreateSender and Policy both work through that locator, so
 * the sender and the test meet the same services.
 */
#include "tests/support/stat_sender/stat_policy_host.h"

#include <utility>

#include "SendChecker/send_checker.h"
#include "StatSender/vyn_stat_sender.h"
#include "refhost/config/settings_writer.h"
#include "vyn/send_info_updater.h"
#include "vyn/vyn_checker.h"

namespace vyn_test {

StatPolicyHost::StatPolicyHost(const vyn::StatisticSettings& settings,
                               ozo::ref_ptr<ozo::ITracer> tracer)
    : host_(folder_.path(), std::move(tracer)),
      cloud_(ozo::MakeHostObject<RecordingCloudClient>()),
      queue_(ozo::MakeHostObject<RecordingQueueSender>()),
      checks_(ozo::MakeHostObject<cloud::SwitchableChecks>(true, true, true)) {
  refhost::WriteSettingsFile(locator(), folder_.NarrowPath("vyn_helper.xml"), settings);
  // One object is registered under both sender interfaces, so synchronous and asynchronous
  // requests end up in a single recorded list.
  locator()->AddService<ozo::IAsyncBufferSender>(cloud_);
  locator()->AddService<ozo::ISyncBufferSender>(cloud_);
  locator()->AddService<vyn::IPQueueSender>(queue_);
  locator()->AddService<vyn::IVynMembershipCheck>(checks_);
  locator()->AddService<vyn::IVynPermissionProvider>(checks_);
  // Registers one factory for six interface ids; the policy is created when one is requested,
  // after the settings file and the services are in place.
  locator()->AddModuleClass(
      {vyn::IVynChecker::kId, vyn::IVynCheckerEx::kId, vyn::IVynSendInfoUpdater::kId,
       vyn::IVynStatInfoProvider::kId, vyn::IVynPersistentStream::kId, updater::IUpdateEvents::kId},
      vyn::SendCheckerFactory());
}

ozo::ref_ptr<vyn::IVynStatSenderEx> StatPolicyHost::CreateSender() {
  ozo::ref_ptr<vyn::IVynStatSenderEx> sender;
  // The result code is dropped: a failed creation shows only as a null sender.
  vyn::VynStatSenderFactory()->CreateInstance(locator(), vyn::IVynStatSenderEx::kId,
                                              sender.put_void());
  return sender;
}

ozo::ref_ptr<vyn::IVynPersistentStream> StatPolicyHost::Policy() {
  return ozo::QueryService<vyn::IVynPersistentStream>(locator());
}

}  // namespace vyn_test
