/*
 * Builds and tears down one run of the module. The constructor goes from the reference host to the
 * queues and the cloud client, then registers their services and the module's class factories on
 * the locator, through which later requests are served. Shutdown undoes this in an order that
 * keeps each part alive while others still use it. The storage task manager is built on demand,
 * and tasks_lock_ with stopped_ settles the race between that and Shutdown. Failures to obtain a
 * factory or service become ModuleHostError with the result code in hexadecimal.
 */
#include "vynhost/module_host.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "cloud/queue_factory_impl.h"
#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "host/file_factory.h"
#include "host/update_events.h"
#include "ozo/text.h"
#include "vyn/ask_user_events.h"
#include "vyn/ask_user_object_manager.h"
#include "vyn/cat_file_sender.h"
#include "vyn/class_ids.h"
#include "vyn/p2p_construct.h"
#include "vyn/p2p_file_sender.h"
#include "vyn/p2p_sender.h"
#include "vyn/p2p_storage_control.h"
#include "vyn/persistent_p2p_sender.h"
#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/pqueue_sender_construct.h"
#include "vyn/send_info_updater.h"
#include "vyn/stat_info_provider.h"
#include "vyn/vyn_checker.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/permission_provider.h"
#include "vynclnt/status_checker.h"
#include "vynclnt/sync_serializable_sender.h"
#include "vynhost/regular_file.h"

namespace vynhost {
namespace {

// The class factory of `class_id` from the module; raises when the module has none.
ozo::ref_ptr<ozo::IObjectFactory> ModuleFactory(const ModuleLibrary& module,
                                                ozo::IServiceLocator* locator,
                                                ozo::ClassId class_id, const char* name) {
  ozo::IObjectFactory* factory = nullptr;
  ozo::ResultCode rc = module.GetObjectFactory(locator, class_id, &factory);
  // A success code with a null factory is refused too, so the result in the message can be a
  // success code.
  if (ozo::Failed(rc) || factory == nullptr) {
    throw ModuleHostError(std::string("the module offers no ") + name + " (result " +
                          ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  return ozo::ref_ptr<ozo::IObjectFactory>::Adopt(factory);
}

// The queue factory of `data_root`; raises with the reason when the queues cannot be opened.
ozo::ref_ptr<ozo::IQueueFactory> OpenQueues(const std::string& data_root,
                                            ozo::ref_ptr<ozo::ITracer> tracer) {
  ozo::ref_ptr<ozo::IQueueFactory> queues;
  ozo::ResultCode rc = cloud::CreateQueueFactory(data_root, queues, std::move(tracer));
  // Tested before the general failure, which would otherwise report this case by number only.
  if (rc == ozo::rcLocked) {
    throw ModuleHostError("the persistent queues under " + data_root +
                          " are in use by another host");
  }
  if (ozo::Failed(rc) || !queues) {
    throw ModuleHostError("cannot open the persistent queues under " + data_root + " (result " +
                          ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  return queues;
}

}  // namespace

ModuleHost::ModuleHost(const ModuleLibrary& module, const refhost::HostConfig& config,
                       const EmbeddedEndpoint& embedded,
                       const refhost::ReferenceHost::TracerDecorator& decorate,
                       const refhost::ReferenceHost::TimerDecorator& decorate_timer)
    : module_(module), storage_pass_period_(config.storage_pass_period) {
  cloud::CloudClientConfig client = CloudClientConfigOf(config, embedded);
  // Checked before the host and queues are built, so a run without a service fails without opening
  // the data root's queues.
  if (client.base_url.empty()) {
    throw ModuleHostError(
        "no service to send to: service_url is empty and no embedded service runs");
  }
  service_url_ = client.base_url;
  // Worded to fit into a sentence: trace_file "host.log" without trace_echo gives "the trace in
  // host.log"; with trace_echo, or without a file, it is just "the trace".
  trace_place_ = config.trace_file.empty() || config.trace_echo
                     ? std::string("the trace")
                     : "the trace in " + config.trace_file;
  // The host comes first because locator() reads through host_, and the queues and the client both
  // take the tracer found there. If a later step throws, ~ModuleHost does not run; the members
  // built so far are destroyed in reverse order of declaration: client, queues, host.
  host_ = std::make_unique<refhost::ReferenceHost>(config, decorate, decorate_timer);
  ozo::ref_ptr<ozo::ITracer> tracer = ozo::QueryService<ozo::ITracer>(locator());
  queues_ = OpenQueues(config.data_root, tracer);
  client_ = cloud::CreateCloudClient(client, tracer);

  refhost::HostLocator* services = locator();
  services->AddService<ozo::IQueueFactory>(queues_);
  services->AddService<ozo::IAsyncBufferSender>(client_->async_sender());
  services->AddService<ozo::ISyncBufferSender>(client_->sync_sender());
  // Precedes the registration of the record sender below, which writes and reads records with this
  // serializer.
  client_->UseRecordSerializer(ozo::QueryService<ozo::IBinarySerializer>(services),
                               ozo::QueryService<ozo::IAllocator>(services));
  services->AddService<vyn::ISyncSerializableSender>(client_->sync_serializable_sender());
  // One object is registered for membership, permission and status.
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> checks = client_->checks();
  services->AddService<vyn::IVynMembershipCheck>(checks);
  services->AddService<vyn::IVynPermissionProvider>(checks);
  services->AddService<vyn::IVynStatusChecker>(checks);

  // Each list names the interfaces for which the locator turns to one module class. ModuleFactory
  // runs right here, so a module that lacks a class fails the construction and not some later
  // request.
  services->AddModuleClass(
      {vyn::IVynChecker::kId, vyn::IVynCheckerEx::kId, vyn::IVynSendInfoUpdater::kId,
       vyn::IVynStatInfoProvider::kId, vyn::IVynPersistentStream::kId, updater::IUpdateEvents::kId},
      ModuleFactory(module_, services, vyn::kSendCheckerClassId, "send policy"));
  services->AddModuleClass(
      {vyn::IPQueueSender::kId, vyn::IPQueueSenderConstruct::kId},
      ModuleFactory(module_, services, vyn::kPQueueSenderImplClassId, "queue sender"));
  services->AddModuleClass({vyn::IP2PSender::kId, vyn::IP2PFileSender::kId,
                            vyn::ICatFileSender::kId, vyn::IP2pConstruct::kId},
                           ModuleFactory(module_, services, vyn::kP2PImplClassId, "P2P sender"));
  services->AddModuleClass({vyn::IPersistentConfirmedAskUserEvents::kId,
                            vyn::IPersistentConfirmedAskUserEventsSubscription::kId},
                           ModuleFactory(module_, services, vyn::kAskUserEventDispatcherClassId,
                                         "ask-user event dispatcher"));
  services->AddModuleClass(
      {vyn::IPersistentP2PSender::kId, vyn::IPersistentP2PFileWithInfoSender::kId,
       vyn::IPersistentConfirmedAskUserObjectManager::kId, vyn::IP2PStorageControl::kId},
      ModuleFactory(module_, services, vyn::kP2PFileStorageImplClassId, "P2P file storage"));
}

ModuleHost::~ModuleHost() {
  Shutdown();
}

ozo::ref_ptr<vyn::IVynStatSenderEx> ModuleHost::CreateStatSender() const {
  // Goes to the module's factory directly instead of asking the locator for a registered object,
  // so each call makes its own request for an instance.
  ozo::ref_ptr<ozo::IObjectFactory> factory =
      ModuleFactory(module_, locator(), vyn::kVynStatSenderClassId, "statistics sender");
  ozo::ref_ptr<vyn::IVynStatSenderEx> sender;
  ozo::ResultCode rc =
      factory->CreateInstance(locator(), vyn::IVynStatSenderEx::kId, sender.put_void());
  if (ozo::Failed(rc) || !sender) {
    throw ModuleHostError("cannot create the statistics sender (result " +
                          ozo::HexNumber(static_cast<uint32_t>(rc)) + "; " + trace_place_ +
                          " says why)");
  }
  return sender;
}

ozo::ref_ptr<ozo::IIO> ModuleHost::OpenFile(const std::string& path) const {
  RequireRegularFile(path);
  // Makes the path independent of the working directory and drops dot segments: "in/./a.bin" under
  // /work becomes "/work/in/a.bin".
  std::u16string wide = ozo::FromUtf8(std::filesystem::absolute(path).lexically_normal().string());
  ozo::ref_ptr<ozo::IIO> stream;
  ozo::ResultCode rc =
      Require<ozo::IFileFactory>("a file factory", ozo::kFileFactoryServiceWord)
          ->CreateFileIO(wide.c_str(), ozo::kFileRead, ozo::kFileRead, 4, 0, stream.put());
  if (ozo::Failed(rc) || !stream) {
    throw std::runtime_error("cannot open " + path + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  return stream;
}

refhost::HostTaskManager& ModuleHost::storage_tasks() {
  // Held through the construction, so that two first callers share one manager and Shutdown either
  // sees the finished manager or has already set stopped_.
  std::lock_guard lock(tasks_lock_);
  if (stopped_) {
    throw ModuleHostError("the module host is shut down: no storage send task");
  }
  if (!storage_tasks_) {
    try {
      storage_tasks_ = std::make_unique<refhost::HostTaskManager>(
          locator(),
          ModuleFactory(module_, locator(), vyn::kP2PFileStorageAiTaskImplClassId,
                        "storage send task"),
          "storage send task", storage_pass_period_);
    } catch (const ModuleHostError&) {
      // ModuleHostError is itself a runtime_error; without this handler the next one would catch
      // it and build a new exception from its text.
      throw;
    } catch (const std::runtime_error& e) {
      throw ModuleHostError(e.what());
    }
  }
  return *storage_tasks_;
}

ozo::ResultCode ModuleHost::RunStoragePassNow() {
  // The lock is already released when RunNow starts, so a long pass blocks neither other callers
  // of storage_tasks() nor the start of Shutdown.
  return storage_tasks().RunNow();
}

void ModuleHost::Shutdown() {
  // The pointer is read under the lock but used after it: stopping the task can wait for a whole
  // pass, and storage_tasks() should refuse callers at once meanwhile.
  refhost::HostTaskManager* tasks = nullptr;
  {
    std::lock_guard lock(tasks_lock_);
    if (stopped_) {
      return;
    }
    // Set before anything is stopped, so no manager can be created from here on, and the
    // destructor's call after an explicit Shutdown returns immediately.
    stopped_ = true;
    tasks = storage_tasks_.get();
  }
  // The task uses the storage through the locator: it stops before the module objects go. The
  // manager itself stays until the destructor, so that a RunNow racing this call is answered.
  if (tasks != nullptr) {
    tasks->Shutdown();
  }
  // The module objects go while the client and queues still exist, because the queue sender stores
  // its pending records on release. The host goes last, as it owns the locator used here.
  locator()->Shutdown();
  client_->Shutdown();
  queues_.reset();
  host_.reset();
}

}  // namespace vynhost
