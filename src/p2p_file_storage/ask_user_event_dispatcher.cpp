/*
 * Hands out the class factory kept in the dispatcher class's factory slot.
 */
#include "p2p_file_storage/ask_user_event_dispatcher.h"

#include "ozo/class_factory_slot.h"

namespace vyn {

ozo::IObjectFactory* AskUserEventDispatcherFactory() {
  return ozo::ClassFactorySlot<PersistentConfirmedAskUserEventDispactcher>::Get();
}

}  // namespace vyn
