// The ask-user event dispatcher (class id 0x0F09CF1C): passes the storage's ask-user events on
// to any number of subscribers.
#ifndef P2P_FILE_STORAGE_ASK_USER_EVENT_DISPATCHER_H_
#define P2P_FILE_STORAGE_ASK_USER_EVENT_DISPATCHER_H_

#include "ozo/helpers/event_dispatcher.h"
#include "ozo/object_factory.h"
#include "vyn/ask_user_events.h"

namespace vyn {

class PersistentConfirmedAskUserEventDispactcher
    : public ozo_helpers::EventDispatcherExImpl<IPersistentConfirmedAskUserEventsSubscription> {
 public:
  using EventDispatcherExImpl::EventDispatcherExImpl;
};

// The class factory, built on first request.
ozo::IObjectFactory* AskUserEventDispatcherFactory();

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_ASK_USER_EVENT_DISPATCHER_H_
