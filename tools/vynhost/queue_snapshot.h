// What the persistent queues under a data root hold, read from their database without changing
// it: the file is opened read-only, so a damaged database is reported and left as it is (only
// the host that owns the queues recovers it, when it opens them), and a host that uses the
// queues meanwhile is not disturbed.
#ifndef TOOLS_VYNHOST_QUEUE_SNAPSHOT_H_
#define TOOLS_VYNHOST_QUEUE_SNAPSHOT_H_

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/binary_serializer.h"
#include "tools/vynhost/queue_listing.h"

namespace vynhost {

// The queue database cannot be read as one; the message says which file and why.
class QueueDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The queue sender's queues in the database file `database`, in bytewise order of their names,
// each item oldest first with its first `head_bytes`; `serializer` (may be null) reads items as
// Statistics envelopes. Raises QueueDatabaseError when the file is not a queue database, fails
// its integrity check or holds another schema version.
std::vector<QueueInfo> ReadQueueSnapshot(const std::string& database, size_t head_bytes,
                                         ozo::IBinarySerializer* serializer);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_QUEUE_SNAPSHOT_H_
