// One run of the module on the reference host: the host services of a configuration, the
// persistent queues of its data root, the cloud client, and the module's send policy, queue
// sender, P2P sender, ask-user event dispatcher and P2P file storage, which the locator creates
// through the module's class factories on their first request. The storage send task runs
// under the reference host's task manager once a command asks for it.
//
//   ModuleHost host(module, config, embedded.endpoint);
//   auto sender = host.CreateStatSender();
//   ...                         // sender->SendNamed(record, u"Stat")
//   sender.reset();
//   ozo::ResultCode rc = host.RunStoragePassNow();  // one upload pass of the cache, its result
//   host.Shutdown();            // the send task, the module objects, the cloud client, the queues
#ifndef VYNHOST_MODULE_HOST_H_
#define VYNHOST_MODULE_HOST_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cloud/cloud_client.h"
#include "host/service_locator.h"
#include "ozo/hex_text.h"
#include "ozo/io.h"
#include "refhost/config/host_config.h"
#include "refhost/reference_host.h"
#include "refhost/tasks/host_task_manager.h"
#include "vyn/stat_sender.h"
#include "vynclnt/queue_factory.h"
#include "vynhost/client_config.h"
#include "vynhost/module_library.h"

namespace vynhost {

// The module host cannot be built; the message says why.
class ModuleHostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModuleHost {
 public:
  // Builds the reference host of `config`, opens the queues under its data root, starts the
  // cloud client of `config` (CloudClientConfigOf; `embedded` is the service without a
  // service_url) and offers everything on the locator, together with the module's send policy,
  // queue sender, P2P sender, ask-user event dispatcher and P2P file storage. Raises
  // ModuleHostError (the queues are in use, the module lacks a class, no service to reach) and what
  // the reference host and the cloud client raise.
  ModuleHost(const ModuleLibrary& module, const refhost::HostConfig& config,
             const EmbeddedEndpoint& embedded,
             const refhost::ReferenceHost::TracerDecorator& decorate = {},
             const refhost::ReferenceHost::TimerDecorator& decorate_timer = {});
  // Shuts down.
  ~ModuleHost();
  ModuleHost(const ModuleHost&) = delete;
  ModuleHost& operator=(const ModuleHost&) = delete;

  // A new statistics sender of the module (its other interfaces come by QueryInterface);
  // raises ModuleHostError when it cannot be created.
  ozo::ref_ptr<vyn::IVynStatSenderEx> CreateStatSender() const;
  // The service or module object I (registered under the second GetService word `word`) from
  // the locator; raises ModuleHostError when there is none.
  template <class I>
  ozo::ref_ptr<I> Require(const char* what, uint32_t word = 0) const {
    ozo::ref_ptr<I> service;
    ozo::ResultCode rc = ozo::GetService(locator(), service, word);
    if (ozo::Failed(rc) || !service) {
      throw ModuleHostError(std::string("the host cannot offer ") + what + " (result " +
                            ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
    }
    return service;
  }

  // A stream of the host's file factory reading the file at `path`; raises std::runtime_error
  // when it is missing, not a regular file or cannot be opened.
  ozo::ref_ptr<ozo::IIO> OpenFile(const std::string& path) const;

  // The locator of the run; valid until Shutdown, like the accessors below.
  refhost::HostLocator* locator() const { return host_->locator(); }
  // The reference host.
  refhost::ReferenceHost& host() const { return *host_; }
  // The cloud client's membership, permission and status answers.
  cloud::SwitchableChecks& checks() const { return *client_->checks(); }
  // The base URL of the service the cloud client reaches.
  const std::string& service_url() const { return service_url_; }
  // The queue factory of the data root.
  ozo::IQueueFactory* queues() const { return queues_.get(); }

  // The task manager of the module's storage send task (refhost/tasks/host_task_manager.h),
  // built on the first call: it creates the task through the module's class factory and from
  // then on starts an upload pass of the P2P file storage every `storage_pass_period` seconds
  // of the configuration (never when it is 0), never while a pass is running, and writes each
  // pass's result to the host trace ("vynhost\tstorage send task: run N ended: result 0x...").
  // Commands use it to run passes on demand (RunNow, StartRun) or to wait for periodic ones
  // (WaitForRuns). Raises ModuleHostError after Shutdown or when the module offers no storage
  // send task. The manager lives as long as the module host; after Shutdown it starts nothing
  // and answers rcInvalidState.
  refhost::HostTaskManager& storage_tasks();
  // One upload pass of the P2P file storage now, through the task manager: waits for a pass in
  // progress to end, runs one and waits for it. Returns the pass's result: rcOk, the storage's
  // failure code (SendAllFiles), the locator's code when the storage cannot be created (the
  // trace says why), or rcInvalidState when the host is shutting down (ModuleHostError once it
  // is shut down). Same as storage_tasks().RunNow(); it blocks for as long as the pass's
  // network exchanges take.
  ozo::ResultCode RunStoragePassNow();

  // Stops the storage send task (waiting for a pass in progress), releases the module objects
  // (the queue sender stores its pending records, the send policy saves its counters), then
  // stops the cloud client and closes the queues. Objects the caller got from the locator must
  // be released before. A second call does nothing.
  void Shutdown();

 private:
  const ModuleLibrary& module_;
  std::unique_ptr<refhost::ReferenceHost> host_;
  ozo::ref_ptr<ozo::IQueueFactory> queues_;
  std::unique_ptr<cloud::CloudClient> client_;
  std::string service_url_;
  uint32_t storage_pass_period_;
  std::mutex tasks_lock_;  // guards storage_tasks_ and stopped_
  std::unique_ptr<refhost::HostTaskManager> storage_tasks_;
  // Where the trace goes, as a failure names it ("the trace in <file>").
  std::string trace_place_;
  bool stopped_ = false;
};

}  // namespace vynhost

#endif  // VYNHOST_MODULE_HOST_H_
