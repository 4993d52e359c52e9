// What the persistent queues of a queue factory hold, read without changing them: every item is
// handed out by a consumer, looked at and rolled back.
#ifndef TOOLS_VYNHOST_QUEUE_LISTING_H_
#define TOOLS_VYNHOST_QUEUE_LISTING_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/binary_serializer.h"
#include "vynclnt/queue_factory.h"

namespace vynhost {

// The owner, consumer and manager name of the queue sender's queues.
inline constexpr char kQueueOwner[] = "vynclnt";

// One item of a queue.
struct QueueItemInfo {
  // Its size and its first bytes.
  size_t size = 0;
  std::vector<uint8_t> head;
  // The statistic id and payload form when the item is a Statistics envelope.
  std::optional<uint32_t> stat_id;
  std::optional<uint32_t> form;
};

// One queue of the owner "vynclnt" (the queue sender's).
struct QueueInfo {
  std::string name;
  uint64_t items = 0;
  uint64_t bytes = 0;
  // The items, oldest first.
  std::vector<QueueItemInfo> item_list;
};

// Lists the queue sender's queues in `factory`, keeping the first `head_bytes` of each item.
// `serializer` (may be null) reads items as Statistics envelopes. Raises std::runtime_error
// when the queues cannot be read.
std::vector<QueueInfo> ListQueues(ozo::IQueueFactory* factory, size_t head_bytes,
                                  ozo::IBinarySerializer* serializer);

// The description of one item of `bytes`: its size, its first `head_bytes` and, when
// `serializer` (may be null) reads it as a Statistics envelope, its statistic id and form.
QueueItemInfo DescribeItem(ozo::types::byte_range_t bytes, size_t head_bytes,
                           ozo::IBinarySerializer* serializer);

// The totals over `queues`.
QueueInfo QueueTotals(const std::vector<QueueInfo>& queues);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_QUEUE_LISTING_H_
