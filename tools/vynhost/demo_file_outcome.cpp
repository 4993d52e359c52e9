/*
 * Names store results for reports and messages, and sums up a file's stores and the whole file
 * road as yes-or-no answers.
 */
#include "tools/vynhost/demo_file_outcome.h"

#include <algorithm>

namespace vynhost {

const char* StoreResultName(StoreResult result) {
  switch (result) {
    case StoreResult::kStored:
      return "stored";
    case StoreResult::kAlreadyCached:
      return "already_cached";
    case StoreResult::kRefusedByPolicy:
      return "refused_by_policy";
    case StoreResult::kTooLarge:
      return "too_large";
    case StoreResult::kDropped:
      return "dropped";
    case StoreResult::kFailed:
      return "failed";
  }
  return "unknown";
}

bool FileOutcome::Stored() const {
  // Looks at every store, not just the last: stored followed by already_cached still counts as
  // stored.
  return std::find(stores.begin(), stores.end(), StoreResult::kStored) != stores.end();
}

bool FileRoadReport::Verified() const {
  bool passes_ok = std::all_of(passes.begin(), passes.end(),
                               [](const PassRecord& p) { return ozo::Succeeded(p.pass.result); });
  bool files_ok =
      std::all_of(files.begin(), files.end(), [](const FileOutcome& f) { return f.fault.empty(); });
  // all_of holds for an empty list, so without the last condition a road on which no pass ran
  // could still verify.
  return restart.kept && complete && passes_ok && files_ok && !passes.empty();
}

}  // namespace vynhost
