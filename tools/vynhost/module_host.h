// One run of the module on the reference host: the host services of a configuration, the
// persistent queues of its data root, the cloud client, and the module's send policy, queue
// sender, P2P sender, ask-user event dispatcher and P2P file storage, which the locator creates
// through the module's class factories on their first request.
//
//   ModuleHost host(module, config, embedded.endpoint);
//   auto sender = host.CreateStatSender();
//   ...                         // sender->SendNamed(record, u"Stat")
//   sender.reset();
//   host.Shutdown();            // module objects, then the cloud client, then the queues
#ifndef TOOLS_VYNHOST_MODULE_HOST_H_
#define TOOLS_VYNHOST_MODULE_HOST_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "cloud/cloud_client.h"
#include "host/service_locator.h"
#include "ozo/hex_text.h"
#include "refhost/config/host_config.h"
#include "refhost/reference_host.h"
#include "tools/vynhost/client_config.h"
#include "tools/vynhost/module_library.h"
#include "vyn/stat_sender.h"
#include "vynclnt/queue_factory.h"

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

  // Releases the module objects (the queue sender stores its pending records, the send policy
  // saves its counters), then stops the cloud client and closes the queues. Objects the caller
  // got from the locator must be released before. A second call does nothing.
  void Shutdown();

 private:
  const ModuleLibrary& module_;
  std::unique_ptr<refhost::ReferenceHost> host_;
  ozo::ref_ptr<ozo::IQueueFactory> queues_;
  std::unique_ptr<cloud::CloudClient> client_;
  std::string service_url_;
  // Where the trace goes, as a failure names it ("the trace in <file>").
  std::string trace_place_;
  bool stopped_ = false;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_MODULE_HOST_H_
