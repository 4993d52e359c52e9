// Generic event dispatcher: a subscription interface whose sinks receive every event in turn.
//
// A subscription interface names its sink interface as `Events` and a fan-out template
// `FanOut<D>` that implements each event of `Events` by calling `D::Fire`.
#ifndef OZO_HELPERS_EVENT_DISPATCHER_H_
#define OZO_HELPERS_EVENT_DISPATCHER_H_

#include <mutex>
#include <vector>

#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "ozo/rtl/objbase.h"

namespace ozo_helpers {

// Implements `Subscription`: the sinks in subscription order, no sink twice.
template <class Subscription>
class EventDispatcherEx : public Subscription {
 public:
  using Events = typename Subscription::Events;

  // Appends `sink` unless it is already subscribed; a null sink is refused.
  ozo::ResultCode Subscribe(Events* sink) override {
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
  }

  // Removes the first entry equal to `sink`, keeping the order of the others.
  ozo::ResultCode Unsubscribe(Events* sink) override {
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
  }

  // Calls `event` with `args` on every sink in subscription order, under the lock; the sinks'
  // results are ignored.
  template <class... Params, class... Args>
  void Fire(ozo::ResultCode (Events::*event)(Params...), Args&&... args) {
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < subscribers_.size(); ++i) {
      ozo::ref_ptr<Events> sink = subscribers_[i];
      (sink.get()->*event)(args...);
    }
  }

 private:
  std::vector<ozo::ref_ptr<Events>> subscribers_;
  std::recursive_mutex lock_;  // a critical section: the owning thread may enter again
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
  using Interfaces =
      ozo::Interfaces<ozo::Entry<Subscription, ozo::IObject, Subscription>,
                      ozo::Entry<Events, Events>>;

  explicit EventDispatcherExImpl(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}
};

}  // namespace ozo_helpers

#endif  // OZO_HELPERS_EVENT_DISPATCHER_H_
