// What became of the files of `vynhost demo`'s file road: each store of a file, the P2P
// sender's Send beside a licence file, the catalog across the restart, the offers and what the
// user's side did, the upload passes and what the service holds.
#ifndef TOOLS_VYNHOST_DEMO_FILE_OUTCOME_H_
#define TOOLS_VYNHOST_DEMO_FILE_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vynhost/demo_files.h"
#include "tools/vynhost/demo_user_side.h"
#include "tools/vynhost/upload_pass_driver.h"

namespace vynhost {

// What one SendInfo of a file came to.
enum class StoreResult {
  kStored,
  kAlreadyCached,
  kRefusedByPolicy,
  kTooLarge,
  kDropped,
  kFailed,
};

// "stored", "already_cached", "refused_by_policy", "too_large", "dropped", "failed".
const char* StoreResultName(StoreResult result);

// One demo file and what became of it.
struct FileOutcome {
  const DemoFile* file = nullptr;
  std::string path;
  // The MD5 digest of the file on disk, 32 lower-case hexadecimal digits.
  std::string md5;
  FileFate expected = FileFate::kUploaded;
  // Each store of the file, in order, with its reason when it was not stored (the policy's,
  // the size limit, the checker's verdict, the failure).
  std::vector<StoreResult> stores;
  std::string refusal;
  // Its catalog state while no module ran ("automatic", "waiting", "offered"); empty when the
  // catalog did not list it.
  std::string state_at_rest;
  // The P2P sender's Send of a file beside a licence file: "skipped" (rcFalse), "prohibited"
  // (the user does not take part in VYN), "offered" (rcOk) or "failed (result)"; empty for the
  // others. And whether the service held the file right after it.
  std::string direct_send;
  bool direct_send_reached_service = false;
  // The storage offered it to the user's side (OnObjectAdded), at storing or in a pass.
  bool offered_at_store = false;
  bool offered_in_pass = false;
  // What the user's side did with it, when it was offered in a pass.
  std::optional<UserReview> review;
  // OnObjectRemoved was published for it.
  bool withdrawn = false;
  // After the passes the storage no longer knows it.
  bool left_cache = false;
  // The service holds some of the file; it holds it complete; the MD5 digest of the content it
  // keeps.
  bool service_knows = false;
  bool service_holds = false;
  std::string service_md5;
  // The blocks it reached the service in; 0 when it came whole.
  uint64_t service_blocks = 0;
  // Why it did not end where the rules say; empty when it did.
  std::string fault;

  // Whether the cache took it at one of its stores.
  bool Stored() const;
};

// The cache across the restart.
struct CacheRestart {
  // What the catalog file listed while no module ran, the cache files beside it, and how many
  // of those objects the storage of the second run knew at its start.
  size_t catalog_entries = 0;
  size_t cache_files = 0;
  size_t known_after = 0;
  // Exactly the files stored in the first run were listed, each with its cache file, and the
  // second run's storage knew every one.
  bool kept = false;
};

// One upload pass.
struct PassRecord {
  UploadPassResult pass;
  // The demo's objects the storage knew before and after it.
  size_t cached_before = 0;
  size_t cached_after = 0;
  // Uploads the module began (SendFileInBlocks) and objects it offered to the user's side.
  size_t uploads = 0;
  size_t offered = 0;
};

struct FileRoadReport {
  // The largest file the storage accepts, as CanSendInfo tells it.
  uint32_t file_limit = 0;
  // The send policy is expected to let the storage's statistic go (member and permitted).
  bool storing_allowed = true;
  CacheRestart restart;
  std::vector<PassRecord> passes;
  std::vector<FileOutcome> files;
  // Every upload arrived at the service before the deadline.
  bool complete = true;

  // Every file ended where the rules say, the restart kept the cache, every pass succeeded and
  // the uploads arrived in time.
  bool Verified() const;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_FILE_OUTCOME_H_
