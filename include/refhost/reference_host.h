// The reference host as one piece: every service of host/ built from one configuration and
// offered on one locator, for the CLI's commands.
//
//   refhost::ReferenceHost host(config);
//   factory->CreateInstance(host.locator(), IVynChecker::kId, out);
//   ...                                  // the destructor shuts the locator down
#ifndef REFHOST_REFERENCE_HOST_H_
#define REFHOST_REFERENCE_HOST_H_

#include <functional>

#include "host/host_object.h"
#include "host/timer.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "refhost/config/host_config.h"
#include "refhost/config/host_environment.h"
#include "refhost/host_allocator.h"
#include "refhost/host_locator.h"
#include "refhost/host_tracer.h"
#include "refhost/persistent/host_persistent_storage.h"
#include "refhost/update_events/host_update_events.h"

namespace refhost {

// The tracer of `config`: to trace_file (echoed to standard error with trace_echo), or to
// standard error when there is no file. Raises std::system_error when the file cannot be opened.
ozo::ref_ptr<ozo::HostObject<HostTracer>> MakeHostTracer(const HostConfig& config);

class ReferenceHost {
 public:
  // Receives the tracer built from the configuration and returns the tracer to offer instead
  // (for example one that wraps it).
  using TracerDecorator = std::function<ozo::ref_ptr<ozo::ITracer>(ozo::ref_ptr<ozo::ITracer>)>;
  // Receives the host's timer and returns the timer to offer instead (for example one that
  // watches the runs of its sinks).
  using TimerDecorator = std::function<ozo::ref_ptr<ozo::ITimer>(ozo::ref_ptr<ozo::ITimer>)>;

  // File name of the persistent storage's document in the data root.
  static constexpr char kPersistentStorageFile[] = "persistent_storage.xml";

  // Builds the services of `config` and offers them on a new locator. Raises what the services
  // raise: std::system_error for a trace file or folder that cannot be opened or created,
  // std::runtime_error for a persistent storage document that cannot be read.
  explicit ReferenceHost(const HostConfig& config, const TracerDecorator& decorate = {},
                         const TimerDecorator& decorate_timer = {});
  // Shuts the locator down: module objects first, then the host services.
  ~ReferenceHost();
  ReferenceHost(const ReferenceHost&) = delete;
  ReferenceHost& operator=(const ReferenceHost&) = delete;

  // The locator with every service.
  ozo::HostObject<HostLocator>* locator() const { return locator_.get(); }
  // The allocator, whose live blocks show leaks.
  ozo::HostObject<HostAllocator>* allocator() const { return allocator_.get(); }
  // The tracer built from the configuration.
  ozo::HostObject<HostTracer>* tracer() const { return tracer_.get(); }
  // The environment service.
  ozo::HostObject<HostEnvironment>* environment() const { return environment_.get(); }
  // The persistent storage.
  ozo::HostObject<HostPersistentStorage>* persistent_storage() const { return storage_.get(); }
  // The update notifications; they watch nothing until Watch is called.
  ozo::HostObject<HostUpdateEvents>* updates() const { return updates_.get(); }

 private:
  ozo::ref_ptr<ozo::HostObject<HostLocator>> locator_;
  ozo::ref_ptr<ozo::HostObject<HostAllocator>> allocator_;
  ozo::ref_ptr<ozo::HostObject<HostTracer>> tracer_;
  ozo::ref_ptr<ozo::HostObject<HostEnvironment>> environment_;
  ozo::ref_ptr<ozo::HostObject<HostPersistentStorage>> storage_;
  ozo::ref_ptr<ozo::HostObject<HostUpdateEvents>> updates_;
};

}  // namespace refhost

#endif  // REFHOST_REFERENCE_HOST_H_
