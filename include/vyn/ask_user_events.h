// Events of cached objects that wait for the user's confirmation, and their subscription.
#ifndef VYN_ASK_USER_EVENTS_H_
#define VYN_ASK_USER_EVENTS_H_

#include <cstdint>

#include "ozo/object.h"

namespace vyn {

// Sink of ask-user events; the argument is the object's 16-byte MD5 digest, valid during the call.
struct IPersistentConfirmedAskUserEvents : ozo::IEvents {
  static constexpr ozo::InterfaceId kId = 0x15A563BD;

  // A cached object waits for the user's confirmation.
  virtual ozo::ResultCode OnObjectAdded(const uint8_t* md5) = 0;
  // An announced object has left the cache.
  virtual ozo::ResultCode OnObjectRemoved(const uint8_t* md5) = 0;

 protected:
  ~IPersistentConfirmedAskUserEvents() = default;
};

// Implements every ask-user event of a dispatcher D by D::Fire, answering what it answers.
template <class D>
struct AskUserEventsFanOut : IPersistentConfirmedAskUserEvents {
  ozo::ResultCode OnObjectAdded(const uint8_t* md5) override {
    return static_cast<D*>(this)->Fire(&IPersistentConfirmedAskUserEvents::OnObjectAdded, md5);
  }
  ozo::ResultCode OnObjectRemoved(const uint8_t* md5) override {
    return static_cast<D*>(this)->Fire(&IPersistentConfirmedAskUserEvents::OnObjectRemoved, md5);
  }

 protected:
  ~AskUserEventsFanOut() = default;
};

// Registers sinks of ask-user events.
struct IPersistentConfirmedAskUserEventsSubscription : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x31A6D1B3;
  using Events = IPersistentConfirmedAskUserEvents;
  template <class D>
  using FanOut = AskUserEventsFanOut<D>;

  // Adds `sink` once; rcOk.
  virtual ozo::ResultCode Subscribe(IPersistentConfirmedAskUserEvents* sink) = 0;
  // Removes `sink`; rcOk, also when it is not subscribed.
  virtual ozo::ResultCode Unsubscribe(IPersistentConfirmedAskUserEvents* sink) = 0;

 protected:
  ~IPersistentConfirmedAskUserEventsSubscription() = default;
};

}  // namespace vyn

#endif  // VYN_ASK_USER_EVENTS_H_
