// Generic event dispatcher: a subscription interface whose sinks receive every event in turn.
//
// A subscription interface names its sink interface as `Events` and a fan-out template
// `FanOut<D>` that implements each event of `Events` by returning `D::Fire`.
#ifndef OZO_HELPERS_EVENT_DISPATCHER_H_
#define OZO_HELPERS_EVENT_DISPATCHER_H_

#include <mutex>
#include <utility>

#include "host/allocator.h"
#include "host/service_locator.h"
#include "ozo/boundary.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "ozo/rtl/objbase.h"
#include "ozo/types/containers.h"

namespace ozo_helpers {

// Implements `Subscription`: the sinks in subscription order, no sink twice. Each operation is
// one boundary: an exception (memory for the sink list, a sink that raises) is answered with
// the code of ResultFromException.
template <class Subscription>
class EventDispatcherEx : public Subscription {
 public:
  using Events = typename Subscription::Events;

  // Appends `sink` unless it is already subscribed; a null sink is refused.
  ozo::ResultCode Subscribe(Events* sink) override {
    try {
      if (sink == nullptr) {
        return ozo::rcInvalidArgument;
      }
      std::lock_guard guard(lock_);
      for (const ozo::ref_ptr<Events>& subscriber : subscribers_) {
        if (subscriber.get() == sink) {
          return ozo::rcOk;
        }
      }
      subscribers_.emplace_back(sink);
      return ozo::rcOk;
    } catch (...) {
      return ozo::ResultFromException(locator_, "EventDispatcherEx::Subscribe");
    }
  }

  // Removes the first entry equal to `sink`, keeping the order of the others.
  ozo::ResultCode Unsubscribe(Events* sink) override {
    try {
      ozo::ref_ptr<Events> removed;
      std::lock_guard guard(lock_);
      for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
        if (it->get() == sink) {
          removed = std::move(*it);
          subscribers_.erase(it);
          break;
        }
      }
      return ozo::rcOk;
    } catch (...) {
      return ozo::ResultFromException(locator_, "EventDispatcherEx::Unsubscribe");
    }
  }

  // Calls `event` with `args` on every sink in subscription order, under the lock; the sinks'
  // results are ignored. rcOk, or the boundary's code when an exception ends the fan-out.
  template <class... Params, class... Args>
  ozo::ResultCode Fire(ozo::ResultCode (Events::*event)(Params...), Args&&... args) {
    try {
      std::lock_guard guard(lock_);
      for (size_t i = 0; i < subscribers_.size(); ++i) {
        ozo::ref_ptr<Events> sink = subscribers_[i];
        (sink.get()->*event)(args...);
      }
      return ozo::rcOk;
    } catch (...) {
      return ozo::ResultFromException(locator_, "EventDispatcherEx::Fire");
    }
  }

 protected:
  // Called by the complete object once its strategy holds the services: the locator traces
  // the boundaries (kept by the strategy, so not counted here), the allocator gives the sink
  // list its memory.
  void Attach(ozo::IServiceLocator* locator, ozo::IAllocator* allocator) noexcept {
    locator_ = locator;
    subscribers_ = Sinks(typename Sinks::allocator_type(allocator));
  }

 private:
  using Sinks = ozo::types::vector_t<ozo::ref_ptr<Events>>;

  Sinks subscribers_;
  std::recursive_mutex lock_;  // a critical section: the owning thread may enter again
  ozo::IServiceLocator* locator_ = nullptr;
};

// A complete dispatcher object: the subscription side, the events side that fans out, and the
// kept locator, allocator and tracer.
template <class Subscription>
class EventDispatcherExImpl
    : public EventDispatcherEx<Subscription>,
      public Subscription::template FanOut<EventDispatcherExImpl<Subscription>>,
      public ozo::ObjectRootEx<ozo::StoreServiceStrategy> {
 public:
  using Events = typename Subscription::Events;
  using Interfaces = ozo::Interfaces<ozo::Entry<Subscription, ozo::IObject, Subscription>,
                                     ozo::Entry<Events, Events>>;

  // Keeps the locator, allocator and tracer; the sink list draws from that allocator.
  explicit EventDispatcherExImpl(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {
    this->Attach(Locator(), Allocator().get());
  }
};

}  // namespace ozo_helpers

#endif  // OZO_HELPERS_EVENT_DISPATCHER_H_
