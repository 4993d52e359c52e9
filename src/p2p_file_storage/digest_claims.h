// Claims on object digests: while one thread works on the cache file of a digest (storing it, or
// deleting the file of a removed entry), another thread that claims the same digest waits. So a
// store never interleaves with another store or a file deletion of the same object: two
// concurrent stores of new content leave one entry, and a removal never deletes the file that a
// store of the same content has just written. A thread holds at most one claim at a time, and
// takes it before the storage's files lock.
#ifndef P2P_FILE_STORAGE_DIGEST_CLAIMS_H_
#define P2P_FILE_STORAGE_DIGEST_CLAIMS_H_

#include <condition_variable>
#include <mutex>
#include <vector>

#include "p2p_file_storage/catalog_records.h"

namespace vyn {

class DigestClaims {
 public:
  // Holds the claim on one digest for its scope.
  class Hold {
   public:
    // Waits until nobody claims `md5`, then claims it.
    Hold(DigestClaims& claims, const Md5& md5);
    // Gives the claim up and wakes the threads waiting for it.
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    DigestClaims& claims_;
    const Md5 md5_;
  };

 private:
  std::mutex lock_;
  std::condition_variable released_;
  // The claimed digests; few at a time (one per thread working on a file).
  std::vector<Md5> claimed_;
};

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_DIGEST_CLAIMS_H_
