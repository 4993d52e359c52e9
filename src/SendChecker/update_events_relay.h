// UpdateEventsRelay<T>: an updater::IUpdateEvents embedded in its owner T that passes OnUpdate on
// to the owner. Subscribed instead of the owner itself, it keeps the update source's reference
// from holding the owner alive: the owner unsubscribes it in its final release.
//
//   ozo::AutoObject<UpdateEventsRelay<Owner>> relay_;  // a member: no reference counting
//   relay_.Bind(this);                                  // then subscribe &relay_
#ifndef SENDCHECKER_UPDATE_EVENTS_RELAY_H_
#define SENDCHECKER_UPDATE_EVENTS_RELAY_H_

#include "host/update_events.h"
#include "ozo/interface_table.h"
#include "ozo/rtl/objbase.h"

namespace vyn {

template <class T>
class UpdateEventsRelay : public ozo::ObjectRootEx<ozo::NoServiceStrategy>,
                          public updater::IUpdateEvents {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<updater::IUpdateEvents, ozo::IObject, updater::IUpdateEvents>>;

  // Passes the events on to `owner`, which must outlive the subscription.
  void Bind(T* owner) { owner_ = owner; }

  // The owner's answers; rcNotInitialized while nothing is bound. The owner's operations do
  // not throw.
  ozo::ResultCode OnUpdateStarted(const ozo::types::wstring_t& component) override {
    return owner_ != nullptr ? owner_->OnUpdateStarted(component) : ozo::rcNotInitialized;
  }
  ozo::ResultCode OnUpdate(const updater::UpdateInfo& info) override {
    return owner_ != nullptr ? owner_->OnUpdate(info) : ozo::rcNotInitialized;
  }
  ozo::ResultCode OnUpdateFailed(const ozo::types::wstring_t& component,
                                 ozo::ResultCode code) override {
    return owner_ != nullptr ? owner_->OnUpdateFailed(component, code) : ozo::rcNotInitialized;
  }

 private:
  T* owner_ = nullptr;
};

}  // namespace vyn

#endif  // SENDCHECKER_UPDATE_EVENTS_RELAY_H_
