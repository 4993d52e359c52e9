/*
 * Takes the demo's files through two module runs and gathers what happened to each in one shared
 * report. The constructor fixes the expected fates, FirstRun writes, digests and stores the files,
 * SecondRun looks at the restarted cache, runs the passes and waits for the service, and Report
 * judges a copy. The runs must come in that order, because the second looks files up by the
 * digests and store results of the first. The MD5 digest joins a file to its catalog entry, cached
 * object, offers and uploaded content; refusal reasons and upload counts come from captured trace
 * lines.
 */
#include "tools/vynhost/demo_file_road.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "p2p_file_storage/storage_limits.h"
#include "tools/vynhost/cache_catalog.h"
#include "tools/vynhost/cache_pass.h"
#include "tools/vynhost/demo_file_check.h"
#include "tools/vynhost/drop_reasons.h"
#include "tools/vynhost/p2p_run.h"
#include "tools/vynhost/service_held_files.h"
#include "vyn/ask_user_events.h"
#include "vyn/ask_user_object_manager.h"
#include "vyn/p2p_sender.h"
#include "vyn/persistent_p2p_sender.h"

namespace vynhost {
namespace {

using Clock = std::chrono::steady_clock;

// The storage's upload of one cached object.
constexpr char kUploadCallLine[] = "P2P SendFileInBlocks called";
// Pause between two looks at what the service holds.
constexpr std::chrono::milliseconds kPollInterval(50);

std::string ResultText(ozo::ResultCode rc) {
  return ozo::HexNumber(static_cast<uint32_t>(rc));
}

bool Contains(const std::vector<std::string>& digests, const std::string& md5) {
  return std::find(digests.begin(), digests.end(), md5) != digests.end();
}

// Whether the storage of `host` knows the object `md5`.
bool Knows(const ModuleHost& host, const std::string& md5) {
  Md5Digest digest = ParseMd5(md5, "the object's digest");
  vyn::AskUserObjectInfo info;
  ozo::ResultCode rc =
      host.Require<vyn::IPersistentConfirmedAskUserObjectManager>("the module's P2P file storage")
          ->GetObjectInfo(digest.data(), &info);
  // Not found is a normal answer here, so it is tested before the general failure check, which
  // would turn it into an exception.
  if (rc == ozo::rcNotFound) {
    return false;
  }
  if (ozo::Failed(rc)) {
    throw std::runtime_error("the storage cannot describe the object " + md5 + " (result " +
                             ResultText(rc) + ")");
  }
  return true;
}

}  // namespace

// folder_ is built from the member data_root_, not from the parameter, which has been moved from
// by then; this relies on data_root_ being declared before folder_.
DemoFileRoad::DemoFileRoad(std::string data_root, const refhost::HostConfig& settings)
    : data_root_(std::move(data_root)), folder_(data_root_ + "/files"), member_(settings.member) {
  report_.storing_allowed = settings.member && settings.permitted;
  for (const DemoFile& file : DemoFiles()) {
    FileOutcome outcome;
    // The pointer stays valid for the life of the program, as DemoFiles returns a view of a static
    // array.
    outcome.file = &file;
    outcome.path = DemoFilePath(folder_, file);
    // The default limit is used because the storage's own limit is known only once Store has
    // called CanSendInfo.
    outcome.expected =
        ExpectedFate(file, vyn::kDefaultMaxFileSize, DemoP2PRules(), report_.storing_allowed);
    report_.files.push_back(std::move(outcome));
  }
}

std::vector<std::string> DemoFileRoad::TraceFragments() {
  return {kCheckerVerdictLine, std::string(kPolicyRefusalLine), kUploadCallLine};
}

void DemoFileRoad::Subscribe(const ModuleHost& host) {
  // A fresh recorder for each run keeps the first run's events out of the second run's lists, so
  // indexes into Added() count from this subscription.
  recorder_ = ozo::MakeHostObject<AskUserRecorder>();
  ozo::ResultCode rc = host.Require<vyn::IPersistentConfirmedAskUserEventsSubscription>(
                               "the module's ask-user event dispatcher")
                           ->Subscribe(recorder_.get());
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot subscribe to the ask-user events (result " + ResultText(rc) +
                             ")");
  }
}

void DemoFileRoad::Unsubscribe(const ModuleHost& host) {
  host.Require<vyn::IPersistentConfirmedAskUserEventsSubscription>(
          "the module's ask-user event dispatcher")
      ->Unsubscribe(recorder_.get());
}

void DemoFileRoad::FirstRun(const ModuleHost& host, const LineCaptureTracer& capture,
                            const vynd::Service& service) {
  WriteDemoFiles(folder_);
  Subscribe(host);
  for (FileOutcome& outcome : report_.files) {
    // The digest must be set before Store and DirectSend, which use it to find the file in the
    // storage and at the service.
    outcome.md5 = FileMd5(outcome.path);
    if (outcome.md5.empty()) {
      throw std::runtime_error("cannot read the demo file " + outcome.path);
    }
    Store(host, capture, outcome);
    if (outcome.file->beside_licence) {
      DirectSend(host, service, outcome);
    }
  }
  // Offers are matched once all stores are done, by digest, so the order in which they were
  // announced does not matter.
  std::vector<std::string> offered = recorder_->Added();
  for (FileOutcome& outcome : report_.files) {
    outcome.offered_at_store = Contains(offered, outcome.md5);
  }
  Unsubscribe(host);
}

// Asks CanSendInfo first and calls SendInfo only after rcOk. A call that returns normally appends
// exactly one result to outcome.stores, so a file stored in both runs ends with two.
void DemoFileRoad::Store(const ModuleHost& host, const LineCaptureTracer& capture,
                         FileOutcome& outcome) {
  auto sender =
      host.Require<vyn::IPersistentP2PFileWithInfoSender>("the module's P2P file storage");
  const std::u16string wide = ozo::FromUtf8(outcome.file->name);
  const vyn::ObjectDescription description{wide.data(), wide.data() + wide.size()};
  // The count of lines captured so far marks where this call's trace begins; without it an earlier
  // file's refusal line could be taken for this one's.
  size_t mark = capture.Captured().size();
  ozo::ResultCode rc = sender->CanSendInfo(description, &report_.file_limit);
  // Only rcOk lets the store go on. Another code that is not a failure means the policy said no,
  // while a real failure is reported as such.
  if (rc != ozo::rcOk) {
    outcome.stores.push_back(ozo::Failed(rc) ? StoreResult::kFailed
                                             : StoreResult::kRefusedByPolicy);
    std::optional<std::string> reason;
    if (std::optional<std::string> line = capture.LastSince(mark, kPolicyRefusalLine)) {
      reason = PolicyRefusalReason(*line, ozo::ToUtf8(kStorageStatisticId),
                                   DemoStorageItem().name.c_str());
    }
    outcome.refusal = ozo::Failed(rc) ? "CanSendInfo failed with result " + ResultText(rc)
                                      : "the send policy does not let \"P2PStorSend\" go (" +
                                            reason.value_or("reason not traced") + ")";
    return;
  }
  // Asked before SendInfo because its result code is not used to tell a new object from one
  // already cached: known before and after means cached, known only after means stored.
  const bool known_before = Knows(host, outcome.md5);
  ozo::ref_ptr<ozo::IIO> stream = host.OpenFile(outcome.path);
  mark = capture.Captured().size();
  rc = sender->SendInfo(stream.get(), description, outcome.file->confirmation);
  // Tested ahead of the general failure branch, so that a file over the limit, such as archive.bin
  // with one byte too many, gets its own result instead of kFailed.
  if (rc == ozo::rcInvalidSize) {
    outcome.stores.push_back(StoreResult::kTooLarge);
    outcome.refusal =
        "larger than the cache's file limit of " + std::to_string(report_.file_limit) + " bytes";
  } else if (ozo::Failed(rc)) {
    outcome.stores.push_back(StoreResult::kFailed);
    outcome.refusal = "SendInfo failed with result " + ResultText(rc);
  } else if (Knows(host, outcome.md5)) {
    outcome.stores.push_back(known_before ? StoreResult::kAlreadyCached : StoreResult::kStored);
  } else {
    outcome.stores.push_back(StoreResult::kDropped);
    std::optional<std::string> verdict = VerdictFor(VerdictLines(capture.Captured(), mark),
                                                    outcome.file->name, outcome.file->size, false);
    outcome.refusal =
        "the send checker dropped it (" + verdict.value_or("verdict not traced") + ")";
  }
}

void DemoFileRoad::DirectSend(const ModuleHost& host, const vynd::Service& service,
                              FileOutcome& outcome) {
  ozo::ref_ptr<ozo::IIO> stream = host.OpenFile(outcome.path);
  ozo::ResultCode rc = host.Require<vyn::IP2PSender>("the module's P2P sender")
                           ->Send(stream.get(), nullptr, vyn::kP2PFullFile);
  outcome.direct_send = rc == ozo::rcFalse        ? "skipped"
                        : rc == ozo::rcProhibited ? "prohibited"
                        : rc == ozo::rcOk         ? "offered"
                                                  : "failed (" + ResultText(rc) + ")";
  // Looked up at once, before any upload pass has run, because later the service's copy could have
  // come from the storage instead of from Send.
  outcome.direct_send_reached_service = HeldFiles(service).count(outcome.md5) != 0;
}

void DemoFileRoad::LookAtRestingCache(const ModuleHost& host) {
  // Read before anything asks for the storage: the catalog file is as the first run left it.
  std::vector<CacheEntry> catalog = ReadCacheCatalog(host.locator(), data_root_);
  CacheRestart& restart = report_.restart;
  restart.catalog_entries = catalog.size();
  bool listed_as_stored = true;
  for (FileOutcome& outcome : report_.files) {
    std::optional<CacheEntry> entry = FindCacheEntry(catalog, outcome.md5);
    outcome.state_at_rest = entry ? entry->state : "";
    // The comparison works both ways: a stored file missing from the catalog and an unstored file
    // listed there both clear the flag. With storing allowed the rules expect five of the seven
    // files to be listed, since archive.bin is too large and scratch.tmp is dropped.
    listed_as_stored = listed_as_stored && entry.has_value() == outcome.Stored();
  }
  std::error_code ec;
  for (const CacheEntry& entry : catalog) {
    // With the error code overload a path that cannot be examined counts as no cache file instead
    // of raising an exception.
    restart.cache_files +=
        std::filesystem::is_regular_file(data_root_ + "/p2p_cache/" + entry.md5, ec) ? 1 : 0;
  }
  restart.known_after = 0;
  for (const CacheEntry& entry : catalog) {
    // This is the first step here that asks for the storage, so it has to follow the reading of
    // the catalog and the count of cache files.
    restart.known_after += Knows(host, entry.md5) ? 1 : 0;
  }
  // When nothing was stored and the catalog is empty, both counts are 0 and equal its size, so the
  // cache still counts as kept.
  restart.kept = listed_as_stored && restart.cache_files == catalog.size() &&
                 restart.known_after == catalog.size();
}

size_t DemoFileRoad::Known(const ModuleHost& host) const {
  size_t known = 0;
  for (const FileOutcome& outcome : report_.files) {
    known += Knows(host, outcome.md5) ? 1 : 0;
  }
  return known;
}

// Measures the pass by comparing the storage, the recorder and the trace before and after it, then
// plays the user's answer to the new offers.
void DemoFileRoad::Pass(ModuleHost& host, const LineCaptureTracer& capture) {
  PassRecord record;
  record.cached_before = Known(host);
  // The recorder's list grows over the whole run, so only entries from this index on belong to the
  // pass. With one offer before and two after, offered is 1 and only index 1 is reviewed.
  size_t offered_before = recorder_->Added().size();
  size_t mark = capture.Captured().size();
  record.pass = RunUploadPass(host);
  record.uploads = capture.CountSince(mark, kUploadCallLine);
  // Counted before the reviews below, so an object offered by this pass and then removed by the
  // user's side is missing only from the next pass's cached_before.
  record.cached_after = Known(host);
  std::vector<std::string> offered = recorder_->Added();
  record.offered = offered.size() - offered_before;
  // The user's side answers the offers after the pass, as a dialog would.
  for (size_t i = offered_before; i < offered.size(); ++i) {
    for (FileOutcome& outcome : report_.files) {
      if (outcome.md5 == offered[i]) {
        outcome.offered_in_pass = true;
        outcome.review = ReviewOffer(host, ParseMd5(outcome.md5, "the offered digest"));
      }
    }
  }
  report_.passes.push_back(std::move(record));
}

void DemoFileRoad::SecondRun(ModuleHost& host, const LineCaptureTracer& capture,
                             const vynd::Service& service, Clock::time_point deadline) {
  LookAtRestingCache(host);
  Subscribe(host);
  for (FileOutcome& outcome : report_.files) {
    if (outcome.file->stored_twice) {
      Store(host, capture, outcome);
    }
  }
  std::vector<std::string> offered = recorder_->Added();
  for (FileOutcome& outcome : report_.files) {
    // The recorder is new in this run, so the first run's answer is kept by the or; a plain
    // assignment would lose it.
    outcome.offered_at_store = outcome.offered_at_store || Contains(offered, outcome.md5);
  }
  // The first pass uploads and offers; the second finds nothing left to do.
  Pass(host, capture);
  Pass(host, capture);
  std::vector<std::string> withdrawn = recorder_->Removed();
  for (FileOutcome& outcome : report_.files) {
    outcome.withdrawn = Contains(withdrawn, outcome.md5);
    // Also true for a file that was never stored, so readers of this flag have to test Stored() as
    // well.
    outcome.left_cache = !Knows(host, outcome.md5);
  }
  Unsubscribe(host);
  AwaitService(service, deadline);
}

// Looks first and checks the deadline afterwards, so the service is read at least once even when
// the deadline has already passed. When nothing is on its way, the first look ends the wait.
void DemoFileRoad::AwaitService(const vynd::Service& service, Clock::time_point deadline) {
  std::map<std::string, HeldFile> held;
  while (true) {
    held = HeldFiles(service);
    bool arrived = std::all_of(report_.files.begin(), report_.files.end(),
                               [&held](const FileOutcome& outcome) {
                                 // Only what left the cache without the user's side can be on its
                                 // way.
                                 if (!outcome.Stored() || !outcome.left_cache || outcome.review) {
                                   // Files never stored, still cached or reviewed by the user must
                                   // not hold up the wait, because no upload of them is expected.
                                   return true;
                                 }
                                 auto file = held.find(outcome.md5);
                                 return file != held.end() && file->second.complete;
                               });
    if (arrived) {
      break;
    }
    if (Clock::now() >= deadline) {
      // Running out of time is recorded, not raised, so the report can still show what did arrive.
      report_.complete = false;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // The last look fills in every file, including those not waited for, so content that reached the
  // service unexpectedly shows up too.
  for (FileOutcome& outcome : report_.files) {
    auto file = held.find(outcome.md5);
    outcome.service_knows = file != held.end();
    outcome.service_holds = outcome.service_knows && file->second.complete;
    outcome.service_md5 = file != held.end() ? file->second.content_md5 : "";
    outcome.service_blocks = file != held.end() ? file->second.blocks : 0;
  }
}

FileRoadReport DemoFileRoad::Report() const {
  // Faults are written into a copy, which leaves the gathered outcomes untouched and lets Report
  // be called again.
  FileRoadReport report = report_;
  for (FileOutcome& outcome : report.files) {
    outcome.fault = FileFault(outcome, member_);
  }
  return report;
}

}  // namespace vynhost
