/*
 * Reads one offered object back through the storage and then removes it, filling a UserReview that
 * the caller can compare with what was offered. The list lookup, description and body reads run
 * before RemoveObject, because the last lookup expects the object to be gone. Only a failed
 * storage call throws; a missing list entry or a short body just shows in the result.
 */
#include "tools/vynhost/demo_user_side.h"

#include <algorithm>
#include <stdexcept>

#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "service/md5_hash.h"
#include "vyn/p2p_storage_control.h"

namespace vynhost {
namespace {

// Bytes asked for per GetObjectBody call.
constexpr uint32_t kBodyChunk = uint32_t{1} << 20;

void Check(ozo::ResultCode rc, const char* what) {
  if (ozo::Failed(rc)) {
    throw std::runtime_error(std::string("the user's side cannot ") + what + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
}

}  // namespace

UserReview ReviewOffer(const ModuleHost& host, const vyn::ObjectDigest& md5) {
  auto manager =
      host.Require<vyn::IPersistentConfirmedAskUserObjectManager>("the module's P2P file storage");
  UserReview review;
  ozo::types::vector_t<vyn::ObjectDigest> offered;
  Check(manager->GetObjectList(offered), "list the offered objects");
  review.listed = std::find(offered.begin(), offered.end(), md5) != offered.end();

  vyn::AskUserObjectInfo info;
  Check(manager->GetObjectInfo(md5.data(), &info), "describe the offered object");
  review.info = ozo::ToUtf8(std::u16string_view(info.objInfo.data(), info.objInfo.size()));
  review.size = info.fileSize;

  vynd::Md5Hash hash;
  // The bytes received so far are the next offset, so an object of 2.5 MiB is read at 0, 1 MiB and
  // 2 MiB when the chunks come back full.
  while (review.body_bytes < info.fileSize) {
    ozo::types::bytes_t chunk;
    Check(manager->GetObjectBody(md5.data(), review.body_bytes, kBodyChunk, chunk),
          "read the offered object's body");
    // Without this stop an empty chunk would repeat the same offset forever; body_bytes then stays
    // below size.
    if (chunk.empty()) {
      break;
    }
    hash.Update(std::span<const uint8_t>(chunk.data(), chunk.size()));
    review.body_bytes += chunk.size();
  }
  vynd::Md5Digest digest = hash.Finish();
  review.body_md5 = ozo::HexOfBytes(digest.data(), digest.size());

  Check(host.Require<vyn::IP2PStorageControl>("the module's P2P file storage")
            ->RemoveObject(md5.data()),
        "remove the offered object");
  vyn::AskUserObjectInfo after;
  // Not passed to Check, since rcNotFound is the wanted answer here.
  review.removed = manager->GetObjectInfo(md5.data(), &after) == ozo::rcNotFound;
  return review;
}

}  // namespace vynhost
