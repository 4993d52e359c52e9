/*
 * Answers class-id lookups from one constant array that pairs an id with the function handing out
 * its factory. The search and the span given to callers read that same array, so both see the same
 * entries in the same order. A lookup calls only the function of the entry it matched.
 */
#include "module/class_table.h"

#include "SendChecker/send_checker.h"
#include "StatSender/vyn_stat_sender.h"
#include "p2p_file_storage/ask_user_event_dispatcher.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "p2p_file_storage_task/p2p_file_storage_ai_task_impl.h"
#include "p2p_sender/p2p_impl.h"
#include "pqueue_sender/pqueue_sender_impl.h"
#include "vyn/class_ids.h"

namespace vyn {
namespace {

constexpr ClassTableEntry kClassTable[] = {
    {kSendCheckerClassId, &SendCheckerFactory},
    {kVynStatSenderClassId, &VynStatSenderFactory},
    {kP2PImplClassId, &P2PSenderFactory},
    {kPQueueSenderImplClassId, &PQueueSenderFactory},
    {kP2PFileStorageImplClassId, &P2PFileStorageFactory},
    {kAskUserEventDispatcherClassId, &AskUserEventDispatcherFactory},
    {kP2PFileStorageAiTaskImplClassId, &P2PFileStorageAiTaskFactory},
};

}  // namespace

std::span<const ClassTableEntry> ClassTable() {
  return kClassTable;
}

ozo::IObjectFactory* FindClassFactory(ozo::ClassId class_id) {
  for (const ClassTableEntry& entry : kClassTable) {
    if (entry.id == class_id) {
      // A matching entry without a function gives null, the same answer as an unknown id.
      return entry.factory != nullptr ? entry.factory() : nullptr;
    }
  }
  return nullptr;
}

}  // namespace vyn
