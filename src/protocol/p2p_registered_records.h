// The P2P records that the sender object registers with the host's structure registry for its
// lifetime, so that the host binary serializer can create the response records named by type ids
// inside a ResponseContainer: every request and response record except RequestHeader, which is
// only ever written and is passed with its descriptor directly.
#ifndef PROTOCOL_P2P_REGISTERED_RECORDS_H_
#define PROTOCOL_P2P_REGISTERED_RECORDS_H_

#include <span>

#include "ozo/meta_info.h"

// The 22 record blocks in the order in which they are registered, and unregistered by type id.
std::span<const ozo::StructMetaInfo* const> RegisteredP2PRecords();

#endif  // PROTOCOL_P2P_REGISTERED_RECORDS_H_
