// The listing of the P2P store: "GET /v1/p2p/objects" answers every object the store holds,
// complete or in part, oldest first, as one JSON object (docs/service.md shows it).
#ifndef SERVICE_P2P_LISTING_H_
#define SERVICE_P2P_LISTING_H_

#include <string>
#include <vector>

#include "service/p2p_store.h"

namespace vynd {

// The JSON answer listing `objects`.
std::string P2PListingJson(const std::vector<P2PObjectInfo>& objects);

}  // namespace vynd

#endif  // SERVICE_P2P_LISTING_H_
