/*
 * Turns a finished file road report into JSON for programs and into a table with explanatory lines
 * for people. Both forms read the same outcomes and share LeftByUpload, so they agree on which
 * files count as uploaded. The text helpers each build one table column from an outcome; nothing
 * here changes the report or asks the module or service again. The report should come from
 * DemoFileRoad::Report, since the check column and the verified flags rest on the faults filled in
 * there.
 */
#include "tools/vynhost/demo_files_report.h"

#include <cstdio>
#include <string>

#include "ozo/hex_text.h"

namespace vynhost {
namespace {

// Digits of an MD5 digest the table shows.
constexpr size_t kShortDigest = 8;

// Empty text means that there is nothing to tell, and a default-constructed JSON value is null, so
// readers can tell absence from a real string.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// The STORED column: "yes", "yes, then cached", "no (too large)".
std::string StoredText(const FileOutcome& outcome) {
  std::string text;
  for (StoreResult result : outcome.stores) {
    std::string one = result == StoreResult::kStored            ? "yes"
                      : result == StoreResult::kAlreadyCached   ? "cached"
                      : result == StoreResult::kTooLarge        ? "no (too large)"
                      : result == StoreResult::kDropped         ? "no (dropped)"
                      : result == StoreResult::kRefusedByPolicy ? "no (policy)"
                                                                : "FAILED";
    // A later result equal to the first one is shortened: stored twice gives "yes, then again",
    // while stored and then found in the cache gives "yes, then cached". The test for empty text
    // keeps the first result from matching itself.
    if (!text.empty() && result == outcome.stores.front()) {
      one = "again";
    }
    text += (text.empty() ? "" : ", then ") + one;
  }
  // Taken from the catalog between the runs, so it tells that the object was waiting at the
  // restart, not that it still is.
  if (outcome.state_at_rest == "waiting") {
    text += " (waits)";
  }
  return text.empty() ? "-" : text;
}

std::string ServiceText(const FileOutcome& outcome) {
  if (!outcome.service_knows) {
    return "no";
  }
  if (!outcome.service_holds) {
    return "in part";
  }
  // Digests are compared only for complete content, since a file held in part would differ without
  // anything being wrong with the bytes that arrived.
  return outcome.service_md5 == outcome.md5 ? "yes, MD5 equal" : "yes, MD5 DIFFERS";
}

std::string CheckText(const FileOutcome& outcome) {
  // A fault outranks the expected fate, so the texts below are reached only by files that ended as
  // the rules say and can be worded from the expectation alone.
  if (!outcome.fault.empty()) {
    return "FAILED: " + outcome.fault;
  }
  switch (outcome.expected) {
    case FileFate::kReviewed:
      return "ok (read back and removed by the user)";
    case FileFate::kUploaded:
      // Tested before the block count, so a file beside a licence file gets this text even if it
      // was uploaded in blocks.
      if (outcome.file->beside_licence) {
        return "ok (Send passed it over, the pass uploaded it)";
      }
      // The count is 0 for a file that came whole, and a single block is not worth a remark
      // either, so both give a plain "ok".
      return outcome.service_blocks > 1
                 ? "ok (uploaded in " + std::to_string(outcome.service_blocks) + " blocks)"
                 : "ok";
    case FileFate::kTooLarge:
      return "ok (not stored: too large)";
    case FileFate::kDropped:
      return "ok (not stored: the checker drops it)";
    case FileFate::kRefusedByPolicy:
      return "ok (not stored: the policy refuses)";
  }
  // Reached only by a value outside the enumeration; a new FileFate needs its own case above to
  // get a fitting text.
  return "ok";
}

const char* YesNo(bool answer) {
  return answer ? "yes" : "no";
}

}  // namespace

// The upload is inferred: a stored file that is gone from the cache without a review must have
// left by a pass. Stored() is needed because left_cache is also true for files never stored. It
// does not say that the file arrived, so "uploaded" can be true in the JSON while "service_holds"
// is false.
bool LeftByUpload(const FileOutcome& outcome) {
  return outcome.Stored() && outcome.left_cache && !outcome.review;
}

// The ordered JSON type keeps the keys in the order written here, so moving a line changes the
// output.
nlohmann::ordered_json FileRoadJson(const FileRoadReport& report) {
  nlohmann::ordered_json passes = nlohmann::ordered_json::array();
  for (const PassRecord& pass : report.passes) {
    passes.push_back({{"result", ozo::HexNumber(static_cast<uint32_t>(pass.pass.result))},
                      {"runner", pass.pass.runner},
                      {"run", pass.pass.run},
                      {"cached_before", pass.cached_before},
                      {"cached_after", pass.cached_after},
                      {"uploads", pass.uploads},
                      {"offered", pass.offered}});
  }
  nlohmann::ordered_json objects = nlohmann::ordered_json::array();
  for (const FileOutcome& outcome : report.files) {
    // Made an array explicitly, so a file without any store gives an empty list instead of null.
    nlohmann::ordered_json stores = nlohmann::ordered_json::array();
    for (StoreResult result : outcome.stores) {
      stores.push_back(StoreResultName(result));
    }
    // Stays null unless the user's side reviewed the file, which sets "no review" apart from a
    // review whose fields are false or zero.
    nlohmann::ordered_json review;
    if (outcome.review) {
      review = {{"listed", outcome.review->listed},     {"info", outcome.review->info},
                {"size", outcome.review->size},         {"body_bytes", outcome.review->body_bytes},
                {"body_md5", outcome.review->body_md5}, {"removed", outcome.review->removed}};
    }
    // An offer made in a pass wins over one made at storing, so a file offered both ways is listed
    // as "pass".
    const char* offered_by = outcome.offered_in_pass    ? "pass"
                             : outcome.offered_at_store ? "store"
                                                        : nullptr;
    // Braced pairs that each start with a string become one JSON object; an entry of another shape
    // would turn the whole list into an array.
    objects.push_back({
        {"name", outcome.file->name},
        {"path", outcome.path},
        {"size", outcome.file->size},
        {"md5", outcome.md5},
        {"confirmation", outcome.file->confirmation},
        {"stored_twice", outcome.file->stored_twice},
        {"beside_licence", outcome.file->beside_licence},
        {"expected", FileFateName(outcome.expected)},
        {"stores", std::move(stores)},
        {"stored", outcome.Stored()},
        {"refusal", TextOrNull(outcome.refusal)},
        {"state_at_rest", TextOrNull(outcome.state_at_rest)},
        {"direct_send", TextOrNull(outcome.direct_send)},
        {"offered", offered_by ? nlohmann::ordered_json(offered_by) : nlohmann::ordered_json()},
        {"review", std::move(review)},
        {"withdrawn", outcome.withdrawn},
        {"in_cache_after", !outcome.left_cache},
        {"uploaded", LeftByUpload(outcome)},
        {"service_holds", outcome.service_holds},
        {"service_md5", TextOrNull(outcome.service_md5)},
        {"service_blocks", outcome.service_blocks},
        {"service_blocks", outcome.service_blocks},
        {"service_md5_matches", outcome.service_holds && outcome.service_md5 == outcome.md5},
        {"verified", outcome.fault.empty()},
        {"fault", TextOrNull(outcome.fault)},
    });
  }
  return {
      {"file_limit", report.file_limit},
      {"storing_allowed", report.storing_allowed},
      {"restart",
       {{"catalog_entries", report.restart.catalog_entries},
        {"cache_files", report.restart.cache_files},
        {"known_after", report.restart.known_after},
        {"kept", report.restart.kept}}},
      {"passes", std::move(passes)},
      {"objects", std::move(objects)},
      {"complete", report.complete},
      {"verified", report.Verified()},
  };
}

void PrintFileRoad(const FileRoadReport& report) {
  std::printf("Files through the P2P file storage (it takes files of at most %u bytes):\n\n",
              report.file_limit);
  // The widths must match those of the row format below. They are minimums, so longer text is not
  // cut but pushes the rest of its row: "yes, MD5 DIFFERS" has 16 characters in a column of 15 and
  // moves the check by one.
  std::printf("%-13s %8s %-8s %-19s %-7s %-8s %-15s  %s\n", "FILE", "SIZE", "MD5", "STORED",
              "OFFERED", "UPLOADED", "SERVICE HOLDS", "CHECK");
  for (const FileOutcome& outcome : report.files) {
    std::printf("%-13s %8llu %-8s %-19s %-7s %-8s %-15s  %s\n", outcome.file->name.c_str(),
                static_cast<unsigned long long>(outcome.file->size),
                outcome.md5.substr(0, kShortDigest).c_str(), StoredText(outcome).c_str(),
                YesNo(outcome.offered_at_store || outcome.offered_in_pass),
                YesNo(LeftByUpload(outcome)), ServiceText(outcome).c_str(),
                CheckText(outcome).c_str());
  }

  std::printf("\nNot stored, by reason:\n");
  for (const FileOutcome& outcome : report.files) {
    // Goes by the reason and not by the last result, so a file refused at one of its stores is
    // listed even if another store took it.
    if (!outcome.refusal.empty()) {
      std::printf("  %-13s %s\n", outcome.file->name.c_str(), outcome.refusal.c_str());
    }
  }
  for (const FileOutcome& outcome : report.files) {
    if (outcome.review) {
      const UserReview& review = *outcome.review;
      std::printf(
          "Offered to the user by an upload pass (OnObjectAdded): \"%s\" (%llu bytes, MD5 %s). "
          "The user's side found it in the list, read its %llu bytes back (MD5 %s, %s) and "
          "removed it%s.\n",
          review.info.c_str(), static_cast<unsigned long long>(review.size), outcome.md5.c_str(),
          static_cast<unsigned long long>(review.body_bytes), review.body_md5.c_str(),
          review.body_md5 == outcome.md5 ? "equal" : "DIFFERENT",
          outcome.withdrawn ? "; the storage announced the removal" : "");
    }
    if (!outcome.direct_send.empty()) {
      // Sets the two ways to the service side by side: Send may pass the file over because of the
      // licence file while the storage still uploads it.
      std::string storage = LeftByUpload(outcome)
                                ? "the storage's road has no licence-file rule: a pass uploaded it"
                                : "the storage did not upload it either";
      std::printf("Beside %s: the P2P sender's Send of %s came to \"%s\"; %s.\n", kDemoLicenceName,
                  outcome.file->name.c_str(), outcome.direct_send.c_str(), storage.c_str());
    }
  }
  std::printf(
      "Restart: while no module ran the catalog listed %zu objects with %zu cache files; the "
      "second run's storage knew %zu of them%s.\n",
      report.restart.catalog_entries, report.restart.cache_files, report.restart.known_after,
      report.restart.kept ? "" : " (FAILED: not what the first run stored)");
  for (size_t i = 0; i < report.passes.size(); ++i) {
    const PassRecord& pass = report.passes[i];
    // Passes are numbered from 1 in the text. The cached counts cover only the demo's files, so
    // other objects in the cache do not show here.
    std::printf(
        "Pass %zu (%s, run %llu): result %s, %zu of the demo's objects cached before, %zu "
        "after, %zu uploads begun, %zu offered to the user.\n",
        i + 1, pass.pass.runner.c_str(), static_cast<unsigned long long>(pass.pass.run),
        ozo::HexNumber(static_cast<uint32_t>(pass.pass.result)).c_str(), pass.cached_before,
        pass.cached_after, pass.uploads, pass.offered);
  }
  // Printed after the details, so that a time-out explains files shown above as uploaded but not
  // held by the service.
  if (!report.complete) {
    std::printf("FAILED: the service did not hold every upload before the time-out.\n");
  }
  std::printf("\n");
}

}  // namespace vynhost
