/*
 * Turns an object kind into the word the listing shows and content file names begin with.
 */
#include "service/p2p_request.h"

namespace vynd {

const char* P2PObjectKindName(P2PObjectKind kind) {
  switch (kind) {
    case P2PObjectKind::kFile:
      return "file";
    case P2PObjectKind::kCatalog:
      return "catalog";
    case P2PObjectKind::kMask:
      return "mask";
  }
  return "unknown";
}

}  // namespace vynd
