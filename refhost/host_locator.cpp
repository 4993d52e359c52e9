/*
 * Answers service requests by id and word from two sources: services registered ready made and
 * module objects created on first request. GetService first tries a published table without the
 * lock; a miss goes on under mutex_, where ServeModuleObject returns, awaits or creates the
 * object. Publish swaps in a new table and keeps the old one, as a reader may still be in it.
 * Shutdown releases the module objects in reverse order of creation, then the services in reverse
 * order of registration.
 */
#include "refhost/host_locator.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "host/tracer.h"
#include "ozo/boundary.h"
#include "ozo/trace.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

std::string HexId(ozo::InterfaceId id) {
  std::ostringstream text;
  text << "0x" << std::hex << id;
  return text.str();
}

}  // namespace

// A snapshot that is not changed once published, which is why readers need no lock. holder is a
// plain pointer: the references in services_ and in the objects' views keep it alive, so they may
// go only when no reader is left in a table.
struct HostLocator::Table {
  struct Entry {
    Key key;
    ozo::ResultCode answer = ozo::rcOk;
    ozo::IObject* holder = nullptr;
    void* pointer = nullptr;
  };
  // Sorted by key.
  std::vector<Entry> entries;
  bool stopped = false;

  // The entry of `key`, or null.
  const Entry* Find(const Key& key) const {
    auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                  [](const Entry& entry, const Key& k) { return entry.key < k; });
    return found != entries.end() && found->key == key ? &*found : nullptr;
  }
};

HostLocator::HostLocator() : table_(new Table) {}

HostLocator::~HostLocator() {
  Shutdown();
  delete table_.load();
}

bool HostLocator::ReadTable(const Key& key, void** out, ozo::ResultCode* rc) {
  // Counted before the table is read, so that Shutdown, which publishes first and counts after,
  // either sees this request or is seen by it.
  readers_.fetch_add(1);
  const Table* table = table_.load();
  bool answered = true;
  if (table->stopped) {
    *rc = ozo::rcInvalidState;
  } else if (const Table::Entry* entry = table->Find(key); entry == nullptr) {
    // A miss does not mean rcNotFound: a module object not yet created has no entry, and
    // GetService looks further under the lock.
    answered = false;
  } else if (ozo::Failed(entry->answer)) {
    *rc = entry->answer;
  } else {
    entry->holder->AddRef();
    *out = entry->pointer;
    *rc = ozo::rcOk;
  }
  // Comes after the AddRef, and the release order makes that visible to AwaitReaders, so Shutdown
  // cannot release the holder in between.
  readers_.fetch_sub(1, std::memory_order_release);
  return answered;
}

void HostLocator::Publish(bool stopped) {
  auto table = std::make_unique<Table>();
  table->stopped = stopped;
  if (!stopped) {
    for (const auto& [key, held] : services_) {
      table->entries.push_back({key, ozo::rcOk, held.holder.get(), held.pointer});
    }
    for (const LazyObject* object : creation_order_) {
      for (const auto& [id, view] : object->views) {
        // Module objects answer for word 0 alone. An id that the object refused is entered with
        // its failing code, so repeated requests get that code without the lock.
        table->entries.push_back(
            {{id, 0}, view.first, view.second.holder.get(), view.second.pointer});
      }
    }
    std::sort(table->entries.begin(), table->entries.end(),
              [](const Table::Entry& a, const Table::Entry& b) { return a.key < b.key; });
  }
  retired_.push_back(std::unique_ptr<const Table>(table_.exchange(table.release())));
}

// Of use only after a Publish: requests counted later read the new table, so a count of 0 means
// that no one uses an older one.
void HostLocator::AwaitReaders() const {
  while (readers_.load() != 0) {
    std::this_thread::yield();
  }
}

void HostLocator::CheckFree(const Key& key) const {
  if (phase_ != Phase::kRunning) {
    throw std::logic_error("HostLocator: no service can be added after Shutdown");
  }
  if (services_.count(key) != 0 || (key.second == 0 && module_ids_.count(key.first) != 0)) {
    throw std::invalid_argument("HostLocator: service " + HexId(key.first) + " word " +
                                HexId(key.second) + " is offered already");
  }
}

void HostLocator::AddServiceRaw(ozo::InterfaceId id, uint32_t word, ozo::IObject* holder,
                                void* pointer) {
  if (holder == nullptr || pointer == nullptr) {
    throw std::invalid_argument("HostLocator: null service " + HexId(id));
  }
  std::lock_guard guard(mutex_);
  CheckFree({id, word});
  services_[{id, word}] = Held{ozo::ref_ptr<ozo::IObject>(holder), pointer};
  registration_order_.push_back({id, word});
  Publish(false);
}

void HostLocator::AddModuleObject(std::vector<ozo::InterfaceId> ids, Creator creator) {
  if (ids.empty() || !creator) {
    throw std::invalid_argument("HostLocator: a module object needs ids and a creator");
  }
  auto object = std::make_unique<LazyObject>();
  object->ids = std::move(ids);
  object->creator = std::move(creator);
  std::lock_guard guard(mutex_);
  // All ids are checked before the first is entered, so a throw leaves the locator unchanged.
  for (size_t i = 0; i < object->ids.size(); ++i) {
    CheckFree({object->ids[i], 0});
    for (size_t j = 0; j < i; ++j) {
      if (object->ids[j] == object->ids[i]) {
        throw std::invalid_argument("HostLocator: id " + HexId(object->ids[i]) +
                                    " is listed twice");
      }
    }
  }
  for (ozo::InterfaceId id : object->ids) {
    module_ids_[id] = object.get();
  }
  // No Publish here: until the object is created, the table has nothing to serve for it.
  module_objects_.push_back(std::move(object));
}

void HostLocator::AddModuleClass(std::vector<ozo::InterfaceId> ids,
                                 ozo::ref_ptr<ozo::IObjectFactory> factory) {
  if (!factory) {
    throw std::invalid_argument("HostLocator: null class factory");
  }
  AddModuleObject(std::move(ids), [factory = std::move(factory)](ozo::IServiceLocator* locator,
                                                                 ozo::ref_ptr<ozo::IObject>& out) {
    return factory->CreateInstance(locator, ozo::IObject::kId, out.put_void());
  });
}

ozo::ResultCode HostLocator::Give(const Held& held, void** out) {
  held.holder->AddRef();
  *out = held.pointer;
  return ozo::rcOk;
}

// Follows who waits for whom, with mutex_ held. Example: thread A creates X and asks for Y, which
// B is creating while it waits for X. The steps lead from Y to B, to X and back to A, the calling
// thread. A creator that asks for its own object is found in the first step.
bool HostLocator::WouldDeadlock(const LazyObject& object) const {
  const std::thread::id me = std::this_thread::get_id();
  const LazyObject* target = &object;
  // Each step follows a different waiting thread, so a chain longer than that closes no circle
  // through this thread.
  for (size_t step = 0; step <= waiting_.size(); ++step) {
    if (target->state != LazyState::kCreating) {
      return false;
    }
    if (target->creating_thread == me) {
      return true;
    }
    auto next = waiting_.find(target->creating_thread);
    if (next == waiting_.end()) {
      return false;
    }
    target = next->second;
  }
  return false;
}

// Entered and left with the lock held, but runs the creator without it, since a creator may call
// GetService for what it needs. Meanwhile kCreating keeps other threads from starting a second
// creation.
ozo::ResultCode HostLocator::Create(std::unique_lock<std::mutex>& lock, LazyObject& object) {
  object.state = LazyState::kCreating;
  object.creating_thread = std::this_thread::get_id();
  ++creating_;
  lock.unlock();

  ozo::ref_ptr<ozo::IObject> created;
  ozo::ResultCode rc =
      ozo::Boundary(ResultFromCurrentException, [&] { return object.creator(this, created); });
  if (ozo::Succeeded(rc) && !created) {
    rc = ozo::rcUnexpected;
  }
  std::map<ozo::InterfaceId, std::pair<ozo::ResultCode, Held>> views;
  if (ozo::Succeeded(rc)) {
    // Each id is asked for once and its answer kept, so one refused id does not fail the others.
    for (ozo::InterfaceId id : object.ids) {
      Held view;
      ozo::ResultCode answer = created->QueryInterface(id, &view.pointer);
      if (ozo::Succeeded(answer) && view.pointer != nullptr) {
        // Every interface derives from IObject alone, so the view is its own IObject.
        view.holder = ozo::ref_ptr<ozo::IObject>::Adopt(static_cast<ozo::IObject*>(view.pointer));
      } else if (ozo::Succeeded(answer)) {
        answer = ozo::rcInterfaceNotSupported;
      }
      views[id] = {answer, std::move(view)};
    }
  }

  lock.lock();
  --creating_;
  if (ozo::Failed(rc)) {
    // Back to kIdle, so a later request tries again; the threads waiting now take last_failure
    // instead.
    object.state = LazyState::kIdle;
    object.last_failure = rc;
  } else {
    object.object = std::move(created);
    object.views = std::move(views);
    object.state = LazyState::kReady;
    creation_order_.push_back(&object);
    Publish(false);
  }
  // Wakes both the requests waiting for this object and a Shutdown waiting for creating_ to reach
  // 0.
  changed_.notify_all();
  return rc;
}

// Loops until the state gives an answer: after a successful creation or wait, the next round finds
// kReady. failure is set by the thread that meets the circle or ran the creator, so threads that
// just waited do not trace the same failure again.
ozo::ResultCode HostLocator::ServeModuleObject(std::unique_lock<std::mutex>& lock,
                                               LazyObject& object, ozo::InterfaceId id, void** out,
                                               Failure& failure) {
  for (;;) {
    switch (object.state) {
      case LazyState::kReady: {
        const auto& [answer, view] = object.views.at(id);
        return ozo::Failed(answer) ? answer : Give(view, out);
      }
      case LazyState::kCreating: {
        if (WouldDeadlock(object)) {
          failure = Failure::kCircular;
          return ozo::rcInvalidState;
        }
        const std::thread::id me = std::this_thread::get_id();
        waiting_[me] = &object;
        changed_.wait(lock, [&object] { return object.state != LazyState::kCreating; });
        waiting_.erase(me);
        if (object.state == LazyState::kIdle) {
          return object.last_failure;
        }
        break;
      }
      case LazyState::kIdle: {
        // Nothing new is created once Shutdown has begun, so its release loop sees no objects
        // added.
        if (phase_ != Phase::kRunning) {
          return ozo::rcInvalidState;
        }
        ozo::ResultCode rc = Create(lock, object);
        if (ozo::Failed(rc)) {
          failure = Failure::kCreation;
          return rc;
        }
        break;
      }
    }
  }
}

ozo::ResultCode HostLocator::GetService(ozo::InterfaceId id, uint32_t word, void** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  Failure failure = Failure::kNone;
  ozo::ResultCode rc = ozo::rcNotFound;
  if (ReadTable({id, word}, out, &rc)) {
    return rc;
  }
  {
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::kStopped) {
      return ozo::rcInvalidState;
    }
    auto service = services_.find({id, word});
    // Looked up again, as the service may have been added after the table was read.
    if (service != services_.end()) {
      return Give(service->second, out);
    }
    if (word == 0) {
      auto module_object = module_ids_.find(id);
      if (module_object != module_ids_.end()) {
        rc = ServeModuleObject(lock, *module_object->second, id, out, failure);
      }
    }
  }
  // Outside the block above, because TraceFailure locks mutex_ itself.
  if (failure != Failure::kNone) {
    TraceFailure(failure, id, rc);
  }
  return rc;
}

void HostLocator::TraceFailure(Failure failure, ozo::InterfaceId id, ozo::ResultCode code) {
  ozo::ref_ptr<ozo::ITracer> tracer;
  {
    std::lock_guard guard(mutex_);
    // Only registered services are looked up, so tracing a failure cannot start another creation.
    auto service = services_.find({ozo::ITracer::kId, 0});
    if (service == services_.end()) {
      return;
    }
    tracer = ozo::ref_ptr<ozo::ITracer>(static_cast<ozo::ITracer*>(service->second.pointer));
  }
  if (failure == Failure::kCircular) {
    OZO_TRACE_LINE(tracer, ozo::kTraceError)
        << "vynhost\tHostLocator: service " << HexId(id)
        << " is requested while it is being created (circular dependency)";
  } else {
    OZO_TRACE_LINE(tracer, ozo::kTraceError)
        << "vynhost\tHostLocator: creating the module object of service " << HexId(id)
        << " failed, result " << ozo::hex << static_cast<uint32_t>(code);
  }
}

void HostLocator::Shutdown() {
  std::unique_lock lock(mutex_);
  if (phase_ != Phase::kRunning) {
    return;
  }
  phase_ = Phase::kReleasingModules;
  // The wait gives up mutex_, so running creators can finish; their requests for objects not yet
  // created now fail with rcInvalidState.
  changed_.wait(lock, [this] { return creating_ == 0; });
  while (!creation_order_.empty()) {
    // The last created goes first: if B was created after A, A is still served while B is
    // released, and B may depend on it.
    LazyObject* object = creation_order_.back();
    creation_order_.pop_back();
    auto views = std::move(object->views);
    object->views.clear();
    ozo::ref_ptr<ozo::IObject> created = std::move(object->object);
    object->state = LazyState::kIdle;
    // For a request that waited for this object and wakes only now: it finds kIdle and returns
    // this code.
    object->last_failure = ozo::rcInvalidState;
    Publish(false);
    lock.unlock();
    // The new table no longer names the object, but a reader of an older one may still be about to
    // call AddRef on it, so the release waits.
    AwaitReaders();
    // The views first, then the object: the object's own reference is the last one the
    // locator gives up, so its final release may still ask for the services around it.
    views.clear();
    created.reset();
    lock.lock();
  }

  phase_ = Phase::kStopped;
  Publish(true);
  // The holders, creators and old tables are moved out under the lock and let go after it, so none
  // of their destructors runs with mutex_ held.
  std::vector<Held> released;
  released.reserve(registration_order_.size());
  for (auto key = registration_order_.rbegin(); key != registration_order_.rend(); ++key) {
    released.push_back(std::move(services_.at(*key)));
  }
  services_.clear();
  registration_order_.clear();
  module_ids_.clear();
  auto module_objects = std::move(module_objects_);
  module_objects_.clear();
  auto retired = std::move(retired_);
  retired_.clear();
  lock.unlock();
  AwaitReaders();
  retired.clear();
  for (Held& held : released) {
    held.holder.reset();
  }
  module_objects.clear();
}

size_t HostLocator::LiveModuleObjects() const {
  std::lock_guard guard(mutex_);
  return creation_order_.size();
}

size_t HostLocator::WaitingRequests() const {
  std::lock_guard guard(mutex_);
  return waiting_.size();
}

}  // namespace refhost
