/*
 * Moves the send policy's counters between memory and a storage node. A save writes and flushes
 * them under a temporary name first, and only then swaps that node in for the old one. Loading
 * tries the regular name and then the temporary one. Both functions return nothing, so the tracer
 * is the only place where a failure shows up.
 */
#include "SendChecker/counters_store.h"

#include <utility>

#include "ozo/ser_obj_ref.h"
#include "ozo/trace.h"

namespace vyn {

void LoadCounters(ozo::IPersistentStorage* storage, ozo::IStorageSerializer* serializer,
                  const ozo::ref_ptr<ozo::ITracer>& tracer, PolicyCounters& counters) {
  ozo::ref_ptr<ozo::IStorageNode> node;
  // Without the node, a save that stopped between dropping it and renaming the new one left
  // the counters under the new name.
  if (ozo::Failed(storage->GetNode(kCountersNodeName, node.put())) &&
      ozo::Failed(storage->GetNode(kCountersNewNodeName, node.put()))) {
    VYN_TRACE(tracer, ozo::kTraceDetail)
        << "SEND_CHECKER_NODE_NAME root node is not present in pstorage";
    return;
  }
  StatisticStorage loaded;
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<StatisticStorage>();
  ozo::SerObjRef target{&loaded, meta, nullptr};
  ozo::ResultCode rc = serializer->Deserialize(node.get(), &target, meta);
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceDetail)
        << "SendChecker::LoadPersistentData can not load persistent data. May be it's the "
           "first use. Error = "
        << ozo::GetResultCodeMessage(rc);
  }
  // Runs after a failed Deserialize too, so entries that were read before or beside the damage
  // keep their amounts and seeds.
  counters.Assign(std::move(loaded));
}

void SaveCounters(ozo::IPersistentStorage* storage, ozo::IStorageSerializer* serializer,
                  const ozo::ref_ptr<ozo::ITracer>& tracer, const StatisticStorage& counters) {
  // A node left by a save that was interrupted holds nothing that is still needed.
  storage->RemoveNode(kCountersNewNodeName);
  ozo::ref_ptr<ozo::IStorageNode> node;
  if (ozo::Failed(storage->AddNode(kCountersNewNodeName, node.put()))) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "Can not add SEND_CHECKER_NODE_NAME root node in pstorage";
    return;
  }
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<StatisticStorage>();
  // SerObjRef is also what Deserialize writes through, so it takes a non-const pointer even for
  // this reading use.
  ozo::SerObjRef record{const_cast<StatisticStorage*>(&counters), meta, nullptr};
  ozo::ResultCode rc = serializer->Serialize(node.get(), &record, meta);
  // Lets go of the node before it is removed or renamed by name below.
  node.reset();
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "SendChecker::SavePersistentData can not serialize persistent data! Error = "
        << ozo::GetResultCodeMessage(rc);
    storage->RemoveNode(kCountersNewNodeName);
    return;
  }
  // The new counters are durable before the saved ones go.
  rc = storage->Flush();
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "SendChecker::SavePersistentData can not flush persistent data! Error = "
        << ozo::GetResultCodeMessage(rc);
    storage->RemoveNode(kCountersNewNodeName);
    return;
  }
  // The result is ignored because a first save has no old node to remove.
  storage->RemoveNode(kCountersNodeName);
  if (ozo::Failed(storage->RenameNode(kCountersNewNodeName, kCountersNodeName))) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "Can not rename new SEND_CHECKER_NODE_NAME root node in pstorage";
    // The new node stays: the old one is gone by now, and LoadCounters falls back to this name.
    return;
  }
  rc = storage->Flush();
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer, ozo::kTraceError)
        << "SendChecker::SavePersistentData can not flush persistent data! Error = "
        << ozo::GetResultCodeMessage(rc);
  }
}

}  // namespace vyn
