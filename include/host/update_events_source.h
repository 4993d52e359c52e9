// Where sinks subscribe to the host updater's notifications (host/update_events.h).
#ifndef HOST_UPDATE_EVENTS_SOURCE_H_
#define HOST_UPDATE_EVENTS_SOURCE_H_

#include "host/update_events.h"
#include "ozo/object.h"

namespace ozo {

// Thread safe. The source keeps no reference to its sinks (a subscriber typically unsubscribes
// while it is being released, which a reference held by the source would never let happen): a
// sink must be unsubscribed before it is destroyed.
struct IUpdateEventsSource : IObject {
  static constexpr InterfaceId kId = 0xF0B820EC;

  // Slot 3: subscribes `sink`; rcAlreadyDone when it is subscribed already, rcInvalidArgument
  // for null.
  virtual ResultCode Subscribe(updater::IUpdateEvents* sink) = 0;
  // Slot 4: unsubscribes `sink`. When it returns, the sink is not called any more: a call in
  // progress on another thread has ended (called from the sink's own notification, it returns
  // at once and no later notification reaches the sink). rcNotFound when it is not subscribed.
  virtual ResultCode Unsubscribe(updater::IUpdateEvents* sink) = 0;

 protected:
  ~IUpdateEventsSource() = default;
};

}  // namespace ozo

#endif  // HOST_UPDATE_EVENTS_SOURCE_H_
