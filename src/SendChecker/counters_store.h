// The send policy's counters in the host's persistent storage: node "send_checker_root".
#ifndef SENDCHECKER_COUNTERS_STORE_H_
#define SENDCHECKER_COUNTERS_STORE_H_

#include "SendChecker/policy_counters.h"
#include "host/persistent_storage.h"
#include "host/storage_serializer.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace vyn {

// Name of the node that holds the counters.
inline constexpr const char* kCountersNodeName = "send_checker_root";
// Name under which new counters are written before they replace the node.
inline constexpr const char* kCountersNewNodeName = "send_checker_root.saving";

// Reads the counters node (or, without it, the node of an interrupted save) into `counters`.
// A missing node leaves them empty; an unreadable one leaves what could be read. Both are
// traced.
void LoadCounters(ozo::IPersistentStorage* storage, ozo::IStorageSerializer* serializer,
                  const ozo::ref_ptr<ozo::ITracer>& tracer, PolicyCounters& counters);

// Writes `counters` to the counters node without ever dropping the saved ones first: they are
// written and flushed under kCountersNewNodeName, which then replaces the node and is flushed
// again. Any failure is traced and leaves the node that was saved before readable.
void SaveCounters(ozo::IPersistentStorage* storage, ozo::IStorageSerializer* serializer,
                  const ozo::ref_ptr<ozo::ITracer>& tracer, const StatisticStorage& counters);

}  // namespace vyn

#endif  // SENDCHECKER_COUNTERS_STORE_H_
