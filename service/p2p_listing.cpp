/*
 * Builds one JSON entry per stored object in the order given, adding the key fields that only
 * catalogs or masks have, and wraps the array with its count.
 */
#include "service/p2p_listing.h"

#include "ozo/hex_text.h"
#include "service/json_text.h"
#include "service/statistics_listing.h"

namespace vynd {

std::string P2PListingJson(const std::vector<P2PObjectInfo>& objects) {
  JsonDocument list = JsonDocument::array();
  for (const P2PObjectInfo& object : objects) {
    JsonDocument item = {
        {"id", object.id},
        {"kind", P2PObjectKindName(object.key.kind)},
        {"md5", ozo::HexOfBytes(object.key.md5.data(), object.key.md5.size())},
    };
    if (object.key.kind == P2PObjectKind::kCatalog) {
      item["original_md5"] =
          ozo::HexOfBytes(object.key.original_md5.data(), object.key.original_md5.size());
    }
    if (object.key.kind == P2PObjectKind::kMask) {
      item["mask_type"] = object.key.mask_type;
    }
    item["size"] = object.size;
    // A block size of 0 with a non-zero size means it is not known yet, shown as null; an empty
    // object keeps its real 0. Size 500 with block size 0 gives null, size 0 gives 0.
    item["block_size"] = object.block_size != 0 || object.size == 0
                             ? JsonDocument(object.block_size)
                             : JsonDocument(nullptr);
    item["blocks_held"] = object.blocks_held;
    item["blocks_total"] =
        object.blocks_total != 0 ? JsonDocument(object.blocks_total) : JsonDocument(nullptr);
    item["complete"] = object.complete;
    item["md5_verified"] = object.md5_verified;
    item["form"] = object.encrypted ? "encrypted" : "plain";
    item["time"] = UtcTimeText(object.updated_ms);
    item["time_ms"] = object.updated_ms;
    list.push_back(std::move(item));
  }
  return JsonText({{"count", objects.size()}, {"objects", std::move(list)}});
}

}  // namespace vynd
