/*
 * Checks FileFault from both sides: outcomes that follow the rules must give an empty text, and
 * outcomes with a departure must give its exact wording. Good builds a faultless outcome for a
 * fate, the tests add what depends on the file, such as a second store or the licence check, and
 * each case of the table then spoils it. Because FileFault reports only the first mismatch, a
 * spoiled outcome has to pass the checks that come before the one meant.
 */
#include "tools/vynhost/demo_file_check.h"

#include <gtest/gtest.h>

#include <functional>

namespace vynhost {
namespace {

constexpr char kMd5[] = "7ee5d0799a2c0a28cf3215366f6888f1";

// The size only has to agree between file, review and read-back; with 1000 here, a body of 999
// bytes counts as different.
DemoFile Plain(const std::string& name) {
  DemoFile file;
  file.name = name;
  file.size = 1000;
  return file;
}

// The outcome of `file` as the demo sees it when everything goes as the rules say.
FileOutcome Good(const DemoFile& file, FileFate fate) {
  FileOutcome outcome;
  // The outcome keeps a pointer to the file, so the caller's DemoFile must outlive it; a temporary
  // would leave it dangling.
  outcome.file = &file;
  outcome.md5 = kMd5;
  outcome.expected = fate;
  // Fields not set here keep their defaults, and for the three fates that are not stored those
  // defaults, together with the stores, already satisfy FileFault.
  switch (fate) {
    case FileFate::kUploaded:
      outcome.stores = {StoreResult::kStored};
      outcome.state_at_rest = "automatic";
      outcome.left_cache = true;
      outcome.service_knows = outcome.service_holds = true;
      outcome.service_md5 = kMd5;
      break;
    case FileFate::kReviewed:
      outcome.stores = {StoreResult::kStored};
      outcome.state_at_rest = "waiting";
      outcome.offered_in_pass = true;
      // Filled by position: listed, the described name and size, the size and digest read back,
      // and removed; both sizes must equal the file's.
      outcome.review = UserReview{true, file.name, file.size, file.size, kMd5, true};
      outcome.withdrawn = true;
      outcome.left_cache = true;
      break;
    case FileFate::kTooLarge:
      outcome.stores = {StoreResult::kTooLarge};
      break;
    case FileFate::kDropped:
      outcome.stores = {StoreResult::kDropped};
      break;
    case FileFate::kRefusedByPolicy:
      outcome.stores = {StoreResult::kRefusedByPolicy};
      break;
  }
  return outcome;
}

TEST(DemoFileCheckTest, AFileThatEndsWhereTheRulesSayHasNoFault) {
  DemoFile plain = Plain("notes.txt");
  DemoFile confirmed = Plain("contract.pdf");
  confirmed.confirmation = true;
  for (FileFate fate :
       {FileFate::kUploaded, FileFate::kTooLarge, FileFate::kDropped, FileFate::kRefusedByPolicy}) {
    SCOPED_TRACE(FileFateName(fate));
    EXPECT_EQ(FileFault(Good(plain, fate), true), "");
  }
  EXPECT_EQ(FileFault(Good(confirmed, FileFate::kReviewed), true), "");

  DemoFile twice = Plain("report.doc");
  twice.stored_twice = true;
  // Good supplies only the first store. A file stored twice needs the second result as well, and
  // its value depends on the first: already_cached after stored, the refusal again after a
  // refusal.
  FileOutcome again = Good(twice, FileFate::kUploaded);
  again.stores.push_back(StoreResult::kAlreadyCached);
  EXPECT_EQ(FileFault(again, true), "");
  FileOutcome refused = Good(twice, FileFate::kRefusedByPolicy);
  refused.stores.push_back(StoreResult::kRefusedByPolicy);
  EXPECT_EQ(FileFault(refused, false), "");

  DemoFile licensed = Plain("setup.exe");
  licensed.beside_licence = true;
  // Membership decides the wanted result: with member true Send must come to skipped, with false
  // to prohibited.
  FileOutcome skipped = Good(licensed, FileFate::kUploaded);
  skipped.direct_send = "skipped";
  EXPECT_EQ(FileFault(skipped, true), "");
  FileOutcome prohibited = Good(licensed, FileFate::kRefusedByPolicy);
  prohibited.direct_send = "prohibited";
  EXPECT_EQ(FileFault(prohibited, false), "");
}

TEST(DemoFileCheckTest, EachDepartureFromTheRulesIsNamed) {
  DemoFile plain = Plain("notes.txt");
  DemoFile confirmed = Plain("contract.pdf");
  confirmed.confirmation = true;
  DemoFile twice = Plain("report.doc");
  twice.stored_twice = true;
  DemoFile licensed = Plain("setup.exe");
  licensed.beside_licence = true;
  struct Case {
    const char* what;
    const DemoFile* file;
    FileFate fate;
    // Changes the finished outcome in place, after the additions in the loop, so it can also
    // replace them: the first case overwrites the stores stored, already_cached with stored,
    // stored.
    std::function<void(FileOutcome&)> spoil;
    const char* fault;
  };
  const Case cases[] = {
      {"stored again anew after the restart", &twice, FileFate::kUploaded,
       [](FileOutcome& o) {
         o.stores = {StoreResult::kStored, StoreResult::kStored};
       },
       "its stores came to stored, stored, not stored, already_cached"},
      {"a file too large was stored", &plain, FileFate::kTooLarge,
       [](FileOutcome& o) { o.stores = {StoreResult::kStored}; },
       "its stores came to stored, not too_large"},
      {"the copy at the service differs", &plain, FileFate::kUploaded,
       [](FileOutcome& o) { o.service_md5 = "00000000000000000000000000000000"; },
       "the service's copy has MD5 00000000000000000000000000000000"},
      {"the upload did not arrive", &plain, FileFate::kUploaded,
       [](FileOutcome& o) { o.service_holds = false; }, "the service does not hold it complete"},
      {"still cached", &plain, FileFate::kUploaded, [](FileOutcome& o) { o.left_cache = false; },
       "it is still in the cache after the passes"},
      {"the catalog lost it across the restart", &plain, FileFate::kUploaded,
       [](FileOutcome& o) { o.state_at_rest = ""; },
       "the catalog listed it as \"\" across the restart, not \"automatic\""},
      {"a dropped file reached the service in part", &plain, FileFate::kDropped,
       [](FileOutcome& o) { o.service_knows = true; },
       "the service holds some of it, yet it must not be uploaded"},
      {"an automatic file was offered", &plain, FileFate::kUploaded,
       [](FileOutcome& o) { o.offered_in_pass = true; }, "it was offered to the user's side"},
      {"offered at storing", &confirmed, FileFate::kReviewed,
       [](FileOutcome& o) { o.offered_at_store = true; },
       "it was offered when it was stored, not by a pass"},
      {"never offered", &confirmed, FileFate::kReviewed,
       [](FileOutcome& o) {
         // The review goes too, as nothing can be reviewed without an offer; the missing offer is
         // still the first fault, since it is checked before the review.
         o.offered_in_pass = false;
         o.review.reset();
       },
       "no pass offered it to the user's side"},
      {"the body read back differs", &confirmed, FileFate::kReviewed,
       [](FileOutcome& o) { o.review->body_bytes = 999; },
       "its body read back (999 bytes, MD5 7ee5d0799a2c0a28cf3215366f6888f1) is not the file"},
      {"the removal was not announced", &confirmed, FileFate::kReviewed,
       [](FileOutcome& o) { o.withdrawn = false; },
       "its removal was not published (OnObjectRemoved)"},
      {"an offered file was uploaded", &confirmed, FileFate::kReviewed,
       [](FileOutcome& o) { o.service_knows = true; },
       "the service holds some of it, yet it must not be uploaded"},
      {"Send offered the file beside the licence", &licensed, FileFate::kUploaded,
       [](FileOutcome& o) { o.direct_send = "offered"; },
       "the P2P sender's Send beside licence.txt came to offered, not skipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh outcome, so what one case spoils cannot carry over to the
    // next.
    FileOutcome outcome = Good(*c.file, c.fate);
    if (c.file->stored_twice) {
      outcome.stores.push_back(StoreResult::kAlreadyCached);
    }
    if (c.file->beside_licence) {
      outcome.direct_send = "skipped";
    }
    c.spoil(outcome);
    EXPECT_EQ(FileFault(outcome, true), c.fault);
  }
}

}  // namespace
}  // namespace vynhost
