/*
 * Serialises work per digest with one mutex, one condition variable and a list of claimed digests
 * that is searched linearly.
 */
#include "p2p_file_storage/digest_claims.h"

#include <algorithm>

namespace vyn {

DigestClaims::Hold::Hold(DigestClaims& claims, const Md5& md5) : claims_(claims), md5_(md5) {
  std::unique_lock lock(claims_.lock_);
  claims_.released_.wait(lock, [&] {
    return std::find(claims_.claimed_.begin(), claims_.claimed_.end(), md5_) ==
           claims_.claimed_.end();
  });
  claims_.claimed_.push_back(md5_);
}

DigestClaims::Hold::~Hold() {
  {
    std::lock_guard lock(claims_.lock_);
    claims_.claimed_.erase(std::find(claims_.claimed_.begin(), claims_.claimed_.end(), md5_));
  }
  // Wakes all waiters, since each may be waiting for a different digest.
  claims_.released_.notify_all();
}

}  // namespace vyn
