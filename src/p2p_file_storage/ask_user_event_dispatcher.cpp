#include "p2p_file_storage/ask_user_event_dispatcher.h"

#include "module/class_factory_slot.h"

namespace vyn {

ozo::IObjectFactory* AskUserEventDispatcherFactory() {
  return ClassFactorySlot<PersistentConfirmedAskUserEventDispactcher>::Get();
}

}  // namespace vyn
