/*
 * Reads the queue sender's queues through the queue interfaces and describes their items.
 * ListQueues gets the names from a manager, and ReadQueue goes through each queue with an ack
 * consumer and passes the items to DescribeItem. Items stay handed out until the queue has been
 * read to its end and are then rolled back, so the listing consumes nothing.
 */
#include "tools/vynhost/queue_listing.h"

#include <algorithm>
#include <stdexcept>

#include "ozo/hex_text.h"
#include "vyn/statistics_envelope.h"

namespace vynhost {
namespace {

void Check(ozo::ResultCode rc, const std::string& what) {
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot " + what + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
}

// Reads `item` as a Statistics envelope into `info`; leaves it alone when it is none.
void ReadEnvelope(ozo::IBinarySerializer* serializer, const ozo::types::byte_range_t& item,
                  QueueItemInfo& info) {
  // The envelope is a local, so a read that fails halfway leaves info as it was.
  vyn::Statistics envelope;
  ozo::SerObjRef target = ozo::MakeSerObjRef(envelope);
  if (ozo::Succeeded(serializer->Deserialize(item.begin(), item.size(), &target, nullptr))) {
    info.stat_id = envelope.statId_;
    info.form = envelope.flags_;
  }
}

// The items of `queue`, each handed out and rolled back again.
QueueInfo ReadQueue(ozo::IQueueFactory* factory, const std::string& queue, size_t head_bytes,
                    ozo::IBinarySerializer* serializer) {
  QueueInfo info;
  info.name = queue;
  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  ozo::ResultCode rc = factory->CreateAckConsumer(kQueueOwner, queue.c_str(), consumer.put());
  if (rc == ozo::rcNotFound) {
    return info;  // removed meanwhile
  }
  Check(rc, "read the queue " + queue);
  std::vector<uint64_t> tokens;
  ozo::ResultCode next = ozo::rcOk;
  while (true) {
    ozo::types::byte_range_t item;
    uint64_t token = 0;
    next = consumer->GetNext(item, token);
    if (next != ozo::rcOk) {
      break;
    }
    tokens.push_back(token);
    ++info.items;
    info.bytes += item.size();
    info.item_list.push_back(DescribeItem(item, head_bytes, serializer));
  }
  // The rollback waits for the end of the loop, because an item given back earlier could be handed
  // out again by the next GetNext. It comes before the error check below, so a read that fails
  // midway still returns the items it took.
  for (uint64_t token : tokens) {
    consumer->Rollback(token);
  }
  // These two codes are the ordinary ends of the loop. Another failing code means the counts are
  // incomplete, so it raises instead of returning them.
  if (next != ozo::rcFalse && next != ozo::rcNotFound) {
    Check(next, "read the queue " + queue);
  }
  return info;
}

}  // namespace

std::vector<QueueInfo> ListQueues(ozo::IQueueFactory* factory, size_t head_bytes,
                                  ozo::IBinarySerializer* serializer) {
  ozo::ref_ptr<ozo::IQueueManager> manager;
  Check(factory->CreateQueueManager(kQueueOwner, manager.put()), "open the queue manager");
  ozo::types::vector_t<ozo::types::string_t> names;
  Check(manager->EnumerateQueues(names), "list the queues");
  std::vector<QueueInfo> queues;
  for (const ozo::types::string_t& name : names) {
    queues.push_back(ReadQueue(factory, std::string(name), head_bytes, serializer));
  }
  return queues;
}

QueueItemInfo DescribeItem(ozo::types::byte_range_t bytes, size_t head_bytes,
                           ozo::IBinarySerializer* serializer) {
  QueueItemInfo info;
  info.size = bytes.size();
  // The smaller bound keeps the copy inside the item: 16 head bytes of a 5-byte item give 5, and
  // head_bytes = 0 gives an empty head.
  info.head.assign(bytes.begin(), bytes.begin() + std::min(head_bytes, bytes.size()));
  if (serializer != nullptr) {
    ReadEnvelope(serializer, bytes, info);
  }
  return info;
}

QueueInfo QueueTotals(const std::vector<QueueInfo>& queues) {
  // The name and the item list of the totals stay empty.
  QueueInfo totals;
  for (const QueueInfo& queue : queues) {
    totals.items += queue.items;
    totals.bytes += queue.bytes;
  }
  return totals;
}

}  // namespace vynhost
