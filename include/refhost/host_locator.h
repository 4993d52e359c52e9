// The reference host's service locator: host services by interface id and second word, and
// module objects that are created on their first request and then served like host services.
//
//   auto locator = ozo::MakeHostObject<refhost::HostLocator>();
//   locator->AddService<ozo::IAllocator>(allocator);
//   locator->AddModuleClass({IVynChecker::kId, IVynCheckerEx::kId}, send_checker_factory);
//   ...
//   locator->Shutdown();  // module objects first, newest first, then the host services
//
// A module object is created outside the locator's lock, so its construction may ask the
// locator for other module objects. Requests that would wait for each other in a circle (an
// object that needs itself, directly or through others) fail with rcInvalidState instead of
// hanging. A creation that fails is tried again at the next request.
//
// Requests for host services and for module objects already created take no lock: they read an
// immutable table of what is offered, which every addition and creation replaces under the lock
// (the tables replaced are kept until Shutdown). Shutdown publishes a table without what it is
// about to release and waits for the requests still reading an older one before it releases.
#ifndef REFHOST_HOST_LOCATOR_H_
#define REFHOST_HOST_LOCATOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "host/service_locator.h"
#include "ozo/interface_table.h"
#include "ozo/object_factory.h"

namespace refhost {

class HostLocator : public ozo::IServiceLocator {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IServiceLocator, ozo::IObject, ozo::IServiceLocator>>;

  // Creates a module object with the given locator and stores its IObject reference in `out`.
  using Creator = std::function<ozo::ResultCode(ozo::IServiceLocator* locator,
                                                ozo::ref_ptr<ozo::IObject>& out)>;

  // An empty locator.
  HostLocator();
  ~HostLocator();

  // Offers `service` as interface I under `word`; raises std::invalid_argument when the id and
  // word are taken or `service` is null, std::logic_error after Shutdown.
  template <class I>
  void AddService(const ozo::ref_ptr<I>& service, uint32_t word = 0) {
    AddServiceRaw(I::kId, word, service.get(), service.get());
  }
  // Offers an untyped interface pointer; `holder` is the same object seen as IObject.
  void AddServiceRaw(ozo::InterfaceId id, uint32_t word, ozo::IObject* holder, void* pointer);

  // Offers the interfaces `ids` (second word 0) of one module object that `creator` makes on
  // the first request for any of them; each id is then answered by QueryInterface on it.
  // Raises like AddService when an id is taken or `ids` is empty.
  void AddModuleObject(std::vector<ozo::InterfaceId> ids, Creator creator);
  // AddModuleObject whose creator is `factory`->CreateInstance(locator, IObject, out).
  void AddModuleClass(std::vector<ozo::InterfaceId> ids, ozo::ref_ptr<ozo::IObjectFactory> factory);

  // Waits for creations in progress, releases the module objects newest first (the locator
  // still answers host services and the remaining objects meanwhile, but creates nothing),
  // then the host services in reverse order of registration and the creators. Afterwards every
  // request fails with rcInvalidState. Call it once the host stops; a second call does nothing.
  // Must not be called from a creator or from a module object's operation.
  void Shutdown();

  // Number of module objects created and not yet released by Shutdown.
  size_t LiveModuleObjects() const;
  // Number of requests waiting for a module object that another thread is creating.
  size_t WaitingRequests() const;

  // A host service, else a module object (created on its first request); rcNotFound when
  // there is neither, rcInvalidState after Shutdown.
  ozo::ResultCode GetService(ozo::InterfaceId id, uint32_t word, void** out) override;

 private:
  // One interface pointer held with one reference.
  struct Held {
    ozo::ref_ptr<ozo::IObject> holder;
    void* pointer = nullptr;
  };
  enum class LazyState { kIdle, kCreating, kReady };
  struct LazyObject {
    std::vector<ozo::InterfaceId> ids;
    Creator creator;
    LazyState state = LazyState::kIdle;
    std::thread::id creating_thread;
    ozo::ResultCode last_failure = ozo::rcOk;
    ozo::ref_ptr<ozo::IObject> object;
    // The QueryInterface answer of each id: the view, or the failure code with no view.
    std::map<ozo::InterfaceId, std::pair<ozo::ResultCode, Held>> views;
  };
  enum class Phase { kRunning, kReleasingModules, kStopped };
  using Key = std::pair<ozo::InterfaceId, uint32_t>;
  // What requests read without the lock: every answer that needs no creation, by key.
  struct Table;

  // The answer of the published table to a request for `key`: true when it has one, stored in
  // `rc` and `out`.
  bool ReadTable(const Key& key, void** out, ozo::ResultCode* rc);
  // Publishes a table of the host services and the created module objects (none when `stopped`);
  // called under the lock.
  void Publish(bool stopped);
  // Waits until no request reads a table published before the last Publish.
  void AwaitReaders() const;

  // Hands out one more reference of `held`.
  static ozo::ResultCode Give(const Held& held, void** out);
  // True when waiting for `object` from this thread would close a circle of waits.
  bool WouldDeadlock(const LazyObject& object) const;
  // Raises when `key` is taken or the locator is stopped; called under the lock.
  void CheckFree(const Key& key) const;
  // What a failed request writes to the trace.
  enum class Failure { kNone, kCircular, kCreation };
  // Serves `object` on this thread, creating it when needed; called with `lock` held.
  ozo::ResultCode ServeModuleObject(std::unique_lock<std::mutex>& lock, LazyObject& object,
                                    ozo::InterfaceId id, void** out, Failure& failure);
  // Creates `object` outside the lock; called with `lock` held and returns with it held.
  ozo::ResultCode Create(std::unique_lock<std::mutex>& lock, LazyObject& object);
  // Writes a level-300 line about `failure` through the host tracer, if there is one.
  void TraceFailure(Failure failure, ozo::InterfaceId id, ozo::ResultCode code);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Phase phase_ = Phase::kRunning;
  size_t creating_ = 0;
  std::map<Key, Held> services_;
  std::vector<Key> registration_order_;
  std::vector<std::unique_ptr<LazyObject>> module_objects_;
  std::map<ozo::InterfaceId, LazyObject*> module_ids_;
  std::vector<LazyObject*> creation_order_;
  std::map<std::thread::id, const LazyObject*> waiting_;
  std::atomic<const Table*> table_;
  // Requests reading a table now.
  mutable std::atomic<int64_t> readers_{0};
  // The tables replaced, freed once Shutdown has seen their readers finish.
  std::vector<std::unique_ptr<const Table>> retired_;
};

}  // namespace refhost

#endif  // REFHOST_HOST_LOCATOR_H_
