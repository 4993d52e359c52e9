/*
 * Judges one file of the demo by working out what its expected fate demands and comparing that
 * with the recorded outcome, stage by stage from its stores to the service's copy. Each comparison
 * goes through one helper that keeps the first mismatch, so the order of the checks decides which
 * fault is named. An empty result means that no check failed.
 */
#include "tools/vynhost/demo_file_check.h"

#include <vector>

namespace vynhost {
namespace {

// "stored, already_cached"; "nothing" for none.
std::string StoresText(const std::vector<StoreResult>& stores) {
  std::string text;
  for (StoreResult result : stores) {
    text += (text.empty() ? "" : ", ") + std::string(StoreResultName(result));
  }
  return text.empty() ? "nothing" : text;
}

// What the stores of a file whose fate is `fate` come to; `twice`: it is stored again after
// the restart, when the cache knows it already if the first store took it.
std::vector<StoreResult> ExpectedStores(FileFate fate, bool twice) {
  // A fate not named in this chain comes out as kRefusedByPolicy, so a new FileFate with another
  // result needs its own branch.
  StoreResult first = fate == FileFate::kUploaded || fate == FileFate::kReviewed
                          ? StoreResult::kStored
                      : fate == FileFate::kTooLarge ? StoreResult::kTooLarge
                      : fate == FileFate::kDropped  ? StoreResult::kDropped
                                                    : StoreResult::kRefusedByPolicy;
  std::vector<StoreResult> stores{first};
  // Only a stored file is known to the cache the second time; other results repeat. kUploaded
  // stored twice gives stored, already_cached, and kTooLarge gives too_large, too_large.
  if (twice) {
    stores.push_back(first == StoreResult::kStored ? StoreResult::kAlreadyCached : first);
  }
  return stores;
}

}  // namespace

std::string FileFault(const FileOutcome& outcome, bool member) {
  const DemoFile& file = *outcome.file;
  std::string fault;
  // Later mismatches are ignored, but their texts are built all the same, since arguments are
  // evaluated before the call; whatever a text reads must therefore exist even when the check
  // holds.
  auto expect = [&fault](bool holds, const std::string& what) {
    if (!holds && fault.empty()) {
      fault = what;
    }
  };
  std::vector<StoreResult> stores = ExpectedStores(outcome.expected, file.stored_twice);
  expect(outcome.stores == stores,
         "its stores came to " + StoresText(outcome.stores) + ", not " + StoresText(stores) +
             (outcome.refusal.empty() ? "" : " (" + outcome.refusal + ")"));
  if (file.beside_licence) {
    // Send checks membership first, then the licence file beside the file.
    std::string wanted = member ? "skipped" : "prohibited";
    expect(outcome.direct_send == wanted, "the P2P sender's Send beside " +
                                              std::string(kDemoLicenceName) + " came to " +
                                              outcome.direct_send + ", not " + wanted);
    expect(!outcome.direct_send_reached_service,
           "the service held it after the P2P sender's Send passed it over");
  }
  const bool cached =
      outcome.expected == FileFate::kUploaded || outcome.expected == FileFate::kReviewed;
  // Both of these fates pass through the cache and must have left it by the end; files of other
  // fates must have no catalog state at all.
  if (cached) {
    std::string state = file.confirmation ? "waiting" : "automatic";
    expect(outcome.state_at_rest == state, "the catalog listed it as \"" + outcome.state_at_rest +
                                               "\" across the restart, not \"" + state + "\"");
    expect(outcome.left_cache, "it is still in the cache after the passes");
  } else {
    expect(outcome.state_at_rest.empty(), "the catalog listed it across the restart");
  }
  if (outcome.expected == FileFate::kReviewed) {
    expect(!outcome.offered_at_store, "it was offered when it was stored, not by a pass");
    expect(outcome.offered_in_pass, "no pass offered it to the user's side");
    // An optional without a value must not be dereferenced, and the texts below read the review
    // even when the checks hold.
    if (outcome.review) {
      const UserReview& review = *outcome.review;
      expect(review.listed, "GetObjectList did not list it while it was offered");
      expect(review.info == file.name && review.size == file.size,
             "GetObjectInfo described it as \"" + review.info + "\" of " +
                 std::to_string(review.size) + " bytes");
      expect(review.body_bytes == file.size && review.body_md5 == outcome.md5,
             "its body read back (" + std::to_string(review.body_bytes) + " bytes, MD5 " +
                 review.body_md5 + ") is not the file");
      expect(review.removed, "the storage still knows it after RemoveObject");
    }
    expect(outcome.withdrawn, "its removal was not published (OnObjectRemoved)");
  } else {
    expect(!outcome.offered_at_store && !outcome.offered_in_pass,
           "it was offered to the user's side");
  }
  // An uploaded file must be complete at the service, whereas for the other fates even a partly
  // received one is a fault.
  if (outcome.expected == FileFate::kUploaded) {
    expect(outcome.service_holds, "the service does not hold it complete");
    expect(!outcome.service_holds || outcome.service_md5 == outcome.md5,
           "the service's copy has MD5 " + outcome.service_md5);
  } else {
    expect(!outcome.service_knows, "the service holds some of it, yet it must not be uploaded");
  }
  return fault;
}

}  // namespace vynhost
