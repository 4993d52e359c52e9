#include "tests/support/stat_sender/stat_policy_host.h"

#include <filesystem>

#include "SendChecker/send_checker.h"
#include "StatSender/vyn_stat_sender.h"
#include "host/storage_serializer.h"
#include "host/xml_storage_factory.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/config/host_environment.h"
#include "refhost/config/settings_writer.h"
#include "refhost/locks/host_named_lock_factory.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "vyn/send_info_updater.h"
#include "vyn/vyn_checker.h"

namespace vyn_test {
StatPolicyHost::StatPolicyHost(const vyn::StatisticSettings& settings,
                               ozo::ref_ptr<ozo::ITracer> tracer,
                               std::map<std::string, std::string> variables)
    : locator_(ozo::MakeHostObject<vynhost::HostLocator>()),
      allocator_(ozo::MakeHostObject<vynhost::HostAllocator>()),
      cloud_(ozo::MakeHostObject<RecordingCloudClient>()),
      queue_(ozo::MakeHostObject<RecordingQueueSender>()),
      checks_(ozo::MakeHostObject<vynclnt::SwitchableChecks>(true, true, true)) {
  const std::string data_folder = folder_.NarrowPath("data");
  std::filesystem::create_directories(data_folder);
  variables["DataRoot"] = folder_.path();
  variables["Data"] = data_folder;
  auto registry = ozo::MakeHostObject<vynhost::HostRecordRegistry>();
  ozo::ref_ptr<ozo::IAllocator> allocator(allocator_.get());
  locator_->AddService<ozo::IAllocator>(allocator);
  locator_->AddService<ozo::ITracer>(tracer);
  locator_->AddService<ozo::IEnvironment>(
      ozo::MakeHostObject<vynhost::HostEnvironment>(std::move(variables)));
  locator_->AddService<ozo::INamedLockFactory>(
      ozo::MakeHostObject<vynhost::HostNamedLockFactory>(folder_.NarrowPath("locks")));
  locator_->AddService<ozo::IStructMetaInfoRegistry>(registry);
  locator_->AddService<ozo::IBinarySerializer>(
      ozo::MakeHostObject<vynhost::HostBinarySerializer>(registry, allocator));
  locator_->AddService<ozo::IXmlStorageFactory>(
      ozo::MakeHostObject<vynhost::HostXmlStorageFactory>());
  locator_->AddService<ozo::IStorageSerializer>(
      ozo::MakeHostObject<vynhost::HostStorageSerializer>(registry, allocator, tracer));
  vynhost::WriteSettingsFile(locator(), data_folder + "/vyn_helper.xml", settings);

  locator_->AddService<ozo::IAsyncBufferSender>(cloud_);
  locator_->AddService<ozo::ISyncBufferSender>(cloud_);
  locator_->AddService<vyn::IPQueueSender>(queue_);
  locator_->AddService<vyn::IVynMembershipCheck>(checks_);
  locator_->AddService<vyn::IVynPermissionProvider>(checks_);
  locator_->AddModuleClass(
      {vyn::IVynChecker::kId, vyn::IVynCheckerEx::kId, vyn::IVynSendInfoUpdater::kId,
       vyn::IVynStatInfoProvider::kId, vyn::IVynPersistentStream::kId, updater::IUpdateEvents::kId},
      vyn::SendCheckerFactory());
}

StatPolicyHost::~StatPolicyHost() {
  locator_->Shutdown();
}

ozo::ref_ptr<vyn::IVynStatSenderEx> StatPolicyHost::CreateSender() {
  ozo::ref_ptr<vyn::IVynStatSenderEx> sender;
  vyn::VynStatSenderFactory()->CreateInstance(locator(), vyn::IVynStatSenderEx::kId,
                                              sender.put_void());
  return sender;
}

ozo::ref_ptr<vyn::IVynPersistentStream> StatPolicyHost::Policy() {
  return ozo::QueryService<vyn::IVynPersistentStream>(locator());
}

}  // namespace vyn_test
