/*
 * Registers the `cache` subcommands and runs the chosen one in a fresh session over a data folder.
 * The options are parsed into one shared object; the subcommand's callback builds the session,
 * hands both to the operation and keeps its return value as the exit code. An operation first does
 * its storage calls and catalog reads, then shuts the session down, and only then prints, from
 * values it has copied out. Hard errors leave as exceptions through RunReported, whereas a refused
 * store or an incomplete upload is printed as a result with the failure exit code.
 */
#include "tools/vynhost/cache_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "service/json_text.h"
#include "tools/vynhost/ask_user_recorder.h"
#include "tools/vynhost/cache_catalog.h"
#include "tools/vynhost/cache_pass.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/p2p_run.h"
#include "tools/vynhost/storage_settings.h"
#include "vyn/ask_user_events.h"
#include "vyn/ask_user_object_manager.h"
#include "vyn/p2p_storage_control.h"
#include "vyn/persistent_p2p_sender.h"

namespace vynhost {
namespace {

// refhost::Bytes asked for per GetObjectBody call.
constexpr uint32_t kBodyChunk = uint32_t{1} << 20;
// How long the store may show no new complete object while uploads are still awaited.
constexpr std::chrono::seconds kStallLimit{20};
// Pause between two listings of the store in AwaitUploads. Against the 20 second stall limit this
// allows at most about 400 listings without progress.
constexpr std::chrono::milliseconds kPollInterval{50};

// One instance serves all the subcommands. Each binds only the fields it needs, and the others
// keep the defaults given here.
struct CacheOptions {
  P2PRunOptions run;
  bool json = false;
  // store
  std::string file;
  bool confirm = false;
  std::string info;
  // show, body, remove
  std::string md5;
  // body
  uint64_t offset = 0;
  // The default means no limit: Body's loop then ends at the object's size.
  uint64_t count = UINT64_MAX;
  std::string out;
};

std::string ResultText(ozo::ResultCode rc) {
  return ozo::HexNumber(static_cast<uint32_t>(rc));
}

// "2026-12-25 05:24:09 UTC".
std::string TimeText(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // Stays "?" when gmtime_r cannot express the time as a calendar date. With a four-digit year the
  // text takes 23 characters and a terminator, which fits.
  char text[32] = "?";
  if (gmtime_r(&time, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  }
  return text;
}

// Only 1 takes the singular, so 0 gives "0 bytes".
std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// List, Show and Upload share this, so an object has the same keys in their JSON; Upload adds its
// outcome and reason to them.
vynd::JsonDocument EntryJson(const CacheEntry& entry) {
  return {{"md5", entry.md5},
          {"size", entry.size},
          {"stored", entry.stored},
          {"info", entry.info},
          {"state", entry.state}};
}

// `text`, or null when it is empty.
vynd::JsonDocument TextOrNull(const std::string& text) {
  return text.empty() ? vynd::JsonDocument() : vynd::JsonDocument(text);
}

// The module on the reference host over the data folder, with the storage's interfaces and a
// recorder of its ask-user events.
class CacheSession {
 public:
  CacheSession(const GlobalOptions& global, const CacheOptions& options)
      : run_(global, options.run), data_root_(AbsoluteFolder(options.run.data)) {}

  P2PRun& run() { return run_; }
  const std::string& data_root() const { return data_root_; }
  // The catalog file's entries now.
  std::vector<CacheEntry> Catalog() const {
    // Reads the file anew on each call. Store and Upload rely on that: a snapshot taken before the
    // storage call stays as it was, to be compared with what holds afterwards.
    return ReadCacheCatalog(run_.host().locator(), data_root_);
  }
  // Interface I of the module's P2P file storage.
  template <class I>
  ozo::ref_ptr<I> Storage() const {
    return run_.host().Require<I>("the module's P2P file storage");
  }
  // Subscribes the recorder to the ask-user events; returns it.
  const AskUserRecorder& Record() {
    // The recorder is made on the first call, and later calls return the same one, so events are
    // not recorded twice. Call this before the storage operation whose events matter, because the
    // recorder holds only what is announced after it subscribed.
    if (!recorder_) {
      recorder_ = ozo::MakeHostObject<AskUserRecorder>();
      ozo::ResultCode rc = run_.host()
                               .Require<vyn::IPersistentConfirmedAskUserEventsSubscription>(
                                   "the module's ask-user event dispatcher")
                               ->Subscribe(recorder_.get());
      if (ozo::Failed(rc)) {
        throw std::runtime_error("cannot subscribe to the ask-user events (result " +
                                 ResultText(rc) + ")");
      }
    }
    return *recorder_;
  }
  // The object's description from the storage; nullopt when it is not cached.
  std::optional<vyn::AskUserObjectInfo> Info(const Md5Digest& md5) const {
    vyn::AskUserObjectInfo info;
    ozo::ResultCode rc =
        Storage<vyn::IPersistentConfirmedAskUserObjectManager>()->GetObjectInfo(md5.data(), &info);
    // Tested before the general failure check, so that an absent object becomes nullopt and not an
    // exception. Store and Remove both treat absence as an ordinary answer.
    if (rc == ozo::rcNotFound) {
      return std::nullopt;
    }
    if (ozo::Failed(rc)) {
      throw std::runtime_error("the storage cannot describe the object (result " + ResultText(rc) +
                               ")");
    }
    return info;
  }
  // The operations call this once their storage work is done and before they print. What they
  // print afterwards comes from local copies and from data_root_, which belongs to the session
  // itself.
  void Shutdown() { run_.Shutdown(); }

 private:
  // Members are destroyed in reverse order, so the session drops its reference to the recorder
  // before the run and its host go away.
  P2PRun run_;
  std::string data_root_;
  ozo::ref_ptr<ozo::HostObject<AskUserRecorder>> recorder_;
};

std::string InfoText(const vyn::AskUserObjectInfo& info) {
  return ozo::ToUtf8(std::u16string_view(info.objInfo.data(), info.objInfo.size()));
}

// The digest argument; raises UsageError.
Md5Digest DigestArgument(const std::string& text) {
  try {
    return ParseMd5(text, "MD5");
  } catch (const UsageError& e) {
    throw UsageError(e.what());
  }
}

// The object `md5` as the storage describes it; raises std::runtime_error when not cached.
vyn::AskUserObjectInfo RequireCached(const CacheSession& session, const Md5Digest& md5) {
  // Show, Body and Remove pass through here first, so they go on only with an object the storage
  // has just described.
  std::optional<vyn::AskUserObjectInfo> info = session.Info(md5);
  if (!info) {
    throw std::runtime_error("no object of MD5 " + ozo::HexOfBytes(md5.data(), md5.size()) +
                             " in the cache of " + session.data_root());
  }
  return *info;
}

// Works out one outcome from several sources: the policy's answer, SendInfo's result, the
// storage's view of the digest afterwards, the catalog as it was before, and the recorded events.
// The order matters: settings are written before the storage exists, the catalog is read and the
// recorder subscribed before anything is sent, and the session is shut down before the report. A
// refusal fills `reason` and leaves `state` empty; a success does the opposite.
int Store(CacheSession& session, const CacheOptions& options) {
  // An empty --info counts as not given. For the file "/tmp/in/report.bin" the description is then
  // "report.bin".
  std::string info =
      options.info.empty() ? std::filesystem::path(options.file).filename().string() : options.info;
  ozo::ref_ptr<ozo::IIO> stream = session.run().OpenFile(options.file);
  Md5Digest digest = session.run().Md5Of(stream.get());
  std::string md5 = ozo::HexOfBytes(digest.data(), digest.size());
  uint64_t size = 0;
  ozo::ResultCode rc = stream->GetSize(&size);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot read the size of " + options.file + " (result " +
                             ResultText(rc) + ")");
  }
  // Written before the storage is created: the send policy reads its settings then.
  std::string settings = WriteDefaultStorageSettings(session.run().host().locator());
  // After SendInfo the storage knows the object whether it was new or not, so only this earlier
  // snapshot can tell "already_cached" from "stored".
  std::vector<CacheEntry> before = session.Catalog();
  const AskUserRecorder& recorder = session.Record();
  auto sender = session.Storage<vyn::IPersistentP2PFileWithInfoSender>();
  std::u16string wide = ozo::FromUtf8(info);
  // The description is a pair of begin and end pointers into `wide`, which therefore has to stay
  // in scope and unchanged through both calls below.
  vyn::ObjectDescription description{wide.data(), wide.data() + wide.size()};

  std::string outcome;
  std::string state;
  std::string reason;
  uint32_t limit = 0;
  // Taken before the storage is asked, so that VerdictsSince leaves out verdicts from earlier
  // work.
  size_t mark = session.run().Mark();
  rc = sender->CanSendInfo(description, &limit);
  // Compared with rcOk and not with Failed, because the policy says no through a code that is not
  // a failure. The Failed test inside then picks the matching reason.
  if (rc != ozo::rcOk) {
    outcome = "refused";
    reason = ozo::Failed(rc)
                 ? "the storage failed with result " + ResultText(rc)
                 : "the send policy does not let the statistic \"P2PStorSend\" go "
                   "(the data folder's settings file must list it, and with its checkVyn the user "
                   "must take part in VYN and the product permit it)";
  } else {
    // Success from SendInfo does not prove that the object was kept, since the send checker can
    // drop it without an error. Asking the storage for the digest right afterwards settles that.
    rc = sender->SendInfo(stream.get(), description, options.confirm);
    std::optional<vyn::AskUserObjectInfo> cached = session.Info(digest);
    std::string name = std::filesystem::path(options.file).filename().string();
    // The branches go from specific to general: this code would otherwise be reported as a plain
    // storage failure, and `limit` from CanSendInfo gives the number for the message.
    if (rc == ozo::rcInvalidSize) {
      outcome = "refused";
      reason = "the storage accepts files of at most " + Plural(limit, "byte", "bytes");
    } else if (ozo::Failed(rc)) {
      outcome = "failed";
      reason = rc == ozo::rcOutOfSpace ? "the cache cannot make room for it"
                                       : "the storage failed with result " + ResultText(rc);
    } else if (!cached) {
      outcome = "refused";
      // There may be no verdict for this name and size; the reason then goes without the bracketed
      // part.
      std::optional<std::string> verdict =
          VerdictFor(session.run().VerdictsSince(mark), name, size, false);
      reason = "the send checker dropped it" + (verdict ? " (" + *verdict + ")" : std::string());
    } else if (std::optional<CacheEntry> old = FindCacheEntry(before, md5)) {
      // The state is derived from the earlier snapshot. An "automatic" object stored again with
      // --confirm is reported as "waiting"; one that was "offered" stays "offered", with or
      // without the flag.
      outcome = "already_cached";
      // The storage turns a cached automatic object into one that waits for the user's
      // confirmation when it is stored again with that need; it offers it in the next pass.
      state = options.confirm && old->state == "automatic" ? "waiting" : old->state;
      // Reports the description the storage holds, which can differ from the one given on this
      // command line.
      info = InfoText(*cached);
    } else {
      outcome = "stored";
      std::vector<std::string> added = recorder.Added();
      // The recorder and `md5` both use HexOfBytes, so the texts can be compared directly. An
      // announced digest means "offered"; without an announcement the flag alone decides between
      // "waiting" and "automatic".
      bool offered = std::find(added.begin(), added.end(), md5) != added.end();
      state = offered ? "offered" : options.confirm ? "waiting" : "automatic";
    }
  }
  session.Shutdown();

  if (options.json) {
    // On success `reason` is an empty string, whereas an empty `state` or `settings_written`
    // appears as null.
    vynd::JsonDocument document = {{"operation", "store"},
                                   {"data_root", session.data_root()},
                                   {"file", options.file},
                                   {"md5", md5},
                                   {"size", size},
                                   {"info", info},
                                   {"confirmation", options.confirm},
                                   {"outcome", outcome},
                                   {"state", TextOrNull(state)},
                                   {"reason", reason},
                                   {"result", ResultText(rc)},
                                   {"settings_written", TextOrNull(settings)}};
    std::cout << vynd::JsonText(document) << "\n";
  } else {
    if (!settings.empty()) {
      std::printf(
          "The data folder had no settings file: wrote %s, which lets the statistic "
          "\"P2PStorSend\" go.\n",
          settings.c_str());
    }
    std::printf("%s (%s, MD5 %s) as \"%s\": ", options.file.c_str(),
                Plural(size, "byte", "bytes").c_str(), md5.c_str(), info.c_str());
    if (outcome == "stored" || outcome == "already_cached") {
      std::string where = state == "offered"   ? "offered to the user's side"
                          : state == "waiting" ? "waits to be offered to the user's side"
                                               : "waits for the next upload pass";
      std::printf("%s; %s.\n", outcome == "stored" ? "stored in the cache" : "already in the cache",
                  where.c_str());
    } else {
      std::printf("not stored: %s.\n", reason.c_str());
    }
  }
  // An object that was cached already counts as success, so the same command can be repeated
  // without a failing exit code.
  return outcome == "stored" || outcome == "already_cached" ? kExitOk : kExitFailure;
}

int List(CacheSession& session, const CacheOptions& options) {
  std::vector<CacheEntry> entries = session.Catalog();
  // The catalog is all that is needed from the session, which had to exist because the file is
  // read through its host's XML services.
  session.Shutdown();
  uint64_t total = 0;
  vynd::JsonDocument objects = vynd::JsonDocument::array();
  for (const CacheEntry& entry : entries) {
    total += entry.size;
    objects.push_back(EntryJson(entry));
  }
  if (options.json) {
    std::cout << vynd::JsonText({{"data_root", session.data_root()},
                                 {"objects", std::move(objects)},
                                 {"total_size", total}})
              << "\n";
    return kExitOk;
  }
  if (entries.empty()) {
    std::printf("The cache of %s is empty.\n", session.data_root().c_str());
    return kExitOk;
  }
  std::printf("The cache of %s holds %s (%s):\n", session.data_root().c_str(),
              Plural(entries.size(), "object", "objects").c_str(),
              Plural(total, "byte", "bytes").c_str());
  for (const CacheEntry& entry : entries) {
    // The state column is 9 wide to fit "automatic", the longest state. Sizes are aligned to 10
    // digits, and a longer one pushes its line to the right without being cut. The cast matches
    // %llu whatever type uint64_t is on the platform.
    std::printf("%s  %10llu  %-9s  %s  %s\n", entry.md5.c_str(),
                static_cast<unsigned long long>(entry.size), entry.state.c_str(),
                TimeText(entry.stored).c_str(), entry.info.c_str());
  }
  return kExitOk;
}

// Joins two sources: the storage gives size and description and decides whether the object exists,
// while the catalog file adds storage time and state. If the catalog does not list the digest, the
// time is 0 and the state "unknown".
int Show(CacheSession& session, const CacheOptions& options) {
  Md5Digest digest = DigestArgument(options.md5);
  vyn::AskUserObjectInfo info = RequireCached(session, digest);
  CacheEntry entry;
  entry.md5 = ozo::HexOfBytes(digest.data(), digest.size());
  std::optional<CacheEntry> listed = FindCacheEntry(session.Catalog(), entry.md5);
  session.Shutdown();
  entry.size = info.fileSize;
  entry.stored = listed ? listed->stored : 0;
  entry.info = InfoText(info);
  // The catalog file is current: the storage writes it when the command that changed it ends.
  entry.state = listed ? listed->state : "unknown";
  if (options.json) {
    std::cout << vynd::JsonText(EntryJson(entry)) << "\n";
    return kExitOk;
  }
  std::printf("MD5     %s\nsize    %s\nstored  %s\nstate   %s\ninfo    %s\n", entry.md5.c_str(),
              Plural(entry.size, "byte", "bytes").c_str(), TimeText(entry.stored).c_str(),
              entry.state.c_str(), entry.info.c_str());
  return kExitOk;
}

// Gathers the whole requested range in memory before writing anything, so a read that fails
// halfway leaves neither partial output nor a truncated target file. Memory use therefore grows
// with the range.
int Body(CacheSession& session, const CacheOptions& options) {
  Md5Digest digest = DigestArgument(options.md5);
  // Raw bytes and JSON on the same stream could not be told apart, so the combination is rejected
  // before the storage is asked for anything.
  if (options.json && options.out.empty()) {
    throw UsageError("--json needs --out: without it the body itself goes to stdout");
  }
  vyn::AskUserObjectInfo info = RequireCached(session, digest);
  auto manager = session.Storage<vyn::IPersistentConfirmedAskUserObjectManager>();
  std::string bytes;
  uint64_t offset = options.offset;
  // Stops at the requested count or at the object's end, whichever comes first. An object of
  // 2,500,000 bytes read from 0 without a limit takes three calls if chunks come back full:
  // 1,048,576 twice, then 402,848. An offset at or past the end reads nothing and still succeeds
  // with zero bytes.
  while (bytes.size() < options.count && offset < info.fileSize) {
    // Never more than kBodyChunk, so the narrowing to uint32_t in the call below loses nothing
    // even when no count was given.
    uint64_t want = std::min<uint64_t>(options.count - bytes.size(), kBodyChunk);
    ozo::types::bytes_t chunk;
    ozo::ResultCode rc =
        manager->GetObjectBody(digest.data(), offset, static_cast<uint32_t>(want), chunk);
    if (ozo::Failed(rc)) {
      throw std::runtime_error("cannot read the object's body at offset " + std::to_string(offset) +
                               " (result " + ResultText(rc) + ")");
    }
    // An empty chunk would leave both loop conditions unchanged, and the loop would not end.
    if (chunk.empty()) {
      break;
    }
    bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    // Advances by what was received, not by what was asked for, so a short chunk leaves no gap.
    offset += chunk.size();
  }
  session.Shutdown();
  std::string md5 = ozo::HexOfBytes(digest.data(), digest.size());
  if (options.out.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
  }
  std::ofstream out(options.out, std::ios::binary | std::ios::trunc);
  // The stream buffers, so an error such as a full disk may show only at the flush; it is checked
  // along with opening and writing.
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) ||
      !out.flush()) {
    throw std::runtime_error("cannot write " + options.out);
  }
  if (options.json) {
    std::cout << vynd::JsonText({{"md5", md5},
                                 {"offset", options.offset},
                                 {"bytes", bytes.size()},
                                 {"size", info.fileSize},
                                 {"out", options.out}})
              << "\n";
  } else {
    std::printf("Wrote %s of %s (%s) from offset %llu to %s.\n",
                Plural(bytes.size(), "byte", "bytes").c_str(), md5.c_str(),
                Plural(info.fileSize, "byte", "bytes").c_str(),
                static_cast<unsigned long long>(options.offset), options.out.c_str());
  }
  return kExitOk;
}

int Remove(CacheSession& session, const CacheOptions& options) {
  Md5Digest digest = DigestArgument(options.md5);
  // Fetched before the removal, because the size and description in the report can no longer be
  // asked for afterwards.
  vyn::AskUserObjectInfo info = RequireCached(session, digest);
  ozo::ResultCode rc = session.Storage<vyn::IP2PStorageControl>()->RemoveObject(digest.data());
  if (ozo::Failed(rc)) {
    throw std::runtime_error("the storage cannot remove the object (result " + ResultText(rc) +
                             ")");
  }
  // The result code is not taken as proof: the storage is asked again, and an object it still
  // describes makes the command fail.
  if (session.Info(digest)) {
    throw std::runtime_error("the storage still lists the object after its removal");
  }
  session.Shutdown();
  std::string md5 = ozo::HexOfBytes(digest.data(), digest.size());
  if (options.json) {
    std::cout << vynd::JsonText({{"md5", md5},
                                 {"outcome", "removed"},
                                 {"size", info.fileSize},
                                 {"info", InfoText(info)}})
              << "\n";
  } else {
    std::printf("Removed %s (%s, \"%s\") from the cache of %s.\n", md5.c_str(),
                Plural(info.fileSize, "byte", "bytes").c_str(), InfoText(info).c_str(),
                session.data_root().c_str());
  }
  return kExitOk;
}

// The digests of the files the store holds complete.
std::set<std::string> CompleteFiles(const P2PRun& run) {
  // A set, so a digest listed more than once counts once. Objects of another kind and files that
  // are still incomplete are left out.
  std::set<std::string> complete;
  for (const P2PStoreObject& object : run.Listing()) {
    if (object.kind == "file" && object.complete) {
      complete.insert(object.md5);
    }
  }
  return complete;
}

// Polls the store until `expected` of the digests `pending` are complete there or it shows no
// new complete one for a while; returns what it holds complete at the end.
std::set<std::string> AwaitUploads(const P2PRun& run, const std::vector<std::string>& pending,
                                   size_t expected) {
  // Counts only the digests this pass is waiting for; other files that become complete meanwhile
  // do not shorten the wait.
  auto arrived = [&](const std::set<std::string>& complete) {
    size_t n = 0;
    for (const std::string& md5 : pending) {
      n += complete.count(md5);
    }
    return n;
  };
  std::set<std::string> complete = CompleteFiles(run);
  auto last_change = std::chrono::steady_clock::now();
  size_t seen = arrived(complete);
  // The limit applies to the time since the last change, not to the whole wait. If one file
  // completes every 15 seconds, four of them take a minute without a timeout, while 20 seconds
  // without a change end the loop. An `expected` of 0 returns after the first listing. The steady
  // clock keeps adjustments of the system time out of this.
  while (seen < expected && std::chrono::steady_clock::now() - last_change < kStallLimit) {
    std::this_thread::sleep_for(kPollInterval);
    complete = CompleteFiles(run);
    if (arrived(complete) != seen) {
      seen = arrived(complete);
      last_change = std::chrono::steady_clock::now();
    }
  }
  return complete;
}

// Gathers evidence on both sides of a single pass and leaves the verdict per object to
// ClassifyPass. Catalog and store are read and the recorder subscribed before SendAllFiles;
// catalog, events and checker verdicts are collected after it. Uploads may still be arriving then,
// so the store's second listing is taken only after waiting for them. The session must stay up
// until that wait is over.
int Upload(CacheSession& session, const CacheOptions& options) {
  P2PRun& run = session.run();
  PassEvidence evidence;
  evidence.before = session.Catalog();
  // The baseline of the store, without which a file that was already there could not be told from
  // one that this pass brought.
  evidence.complete_before = CompleteFiles(run);
  const AskUserRecorder& recorder = session.Record();
  auto control = session.Storage<vyn::IP2PStorageControl>();
  size_t mark = run.Mark();
  // A failure is kept in `rc` and not thrown, because the pass may have handled some objects
  // already; they are still classified and listed, and the failure is reported at the end.
  ozo::ResultCode rc = control->SendAllFiles();
  evidence.after = session.Catalog();
  evidence.offered = recorder.Added();
  evidence.withdrawn = recorder.Removed();
  evidence.verdicts = run.VerdictsSince(mark);
  std::vector<std::string> pending = LeftWithoutStore(evidence);
  size_t uploads = run.UploadCallsSince(mark);
  evidence.membership_skipped = run.MembershipSkipsSince(mark) != 0;
  // Waits for no more than can arrive. With 2 upload calls and 3 pending digests it expects 2;
  // with 5 calls and 3 digests it expects 3, since each digest counts once it is complete, however
  // many calls it took.
  evidence.complete_after = AwaitUploads(run, pending, std::min(uploads, pending.size()));
  std::vector<PassOutcome> outcomes = ClassifyPass(evidence);
  // Copied before the shutdown, since the report below is printed when the run has already ended.
  const std::string service = run.service_url();
  const bool embedded = run.embedded();
  session.Shutdown();

  // Every outcome named in the summary starts at zero, so the JSON has these keys even when
  // nothing fell under them. The map is sorted by name, which sets the order in which the summary
  // is built.
  std::map<std::string, size_t> counts = {
      {"uploaded", 0}, {"held_by_service", 0}, {"kept", 0}, {"offered", 0}, {"dropped", 0}};
  for (const PassOutcome& outcome : outcomes) {
    ++counts[outcome.outcome];
  }
  std::string failure;
  // The pass's own failure takes precedence over the count. Otherwise each upload call must be
  // matched by an uploaded object: 3 calls with 2 uploaded give "1 upload did not reach the
  // service's store". The subtraction is unsigned and cannot wrap, as it runs only when the first
  // number is the smaller.
  if (ozo::Failed(rc)) {
    failure = "the upload pass failed with result " + ResultText(rc);
  } else if (counts["uploaded"] < uploads) {
    failure = Plural(uploads - counts["uploaded"], "upload", "uploads") +
              " did not reach the service's store";
  }
  if (options.json) {
    vynd::JsonDocument objects = vynd::JsonDocument::array();
    for (const PassOutcome& outcome : outcomes) {
      vynd::JsonDocument object = EntryJson(outcome.entry);
      object["outcome"] = outcome.outcome;
      object["reason"] = outcome.reason;
      objects.push_back(std::move(object));
    }
    vynd::JsonDocument summary = vynd::JsonDocument::object();
    for (const auto& [name, n] : counts) {
      summary[name] = n;
    }
    std::cout << vynd::JsonText({{"data_root", session.data_root()},
                                 {"service_url", service},
                                 {"embedded", embedded},
                                 {"result", ResultText(rc)},
                                 {"objects", std::move(objects)},
                                 {"summary", std::move(summary)},
                                 {"remaining", evidence.after.size()},
                                 {"failure", failure}})
              << "\n";
  } else {
    std::printf("Upload pass over the cache of %s to %s%s:\n", session.data_root().c_str(),
                service.c_str(),
                embedded ? " (an embedded service that lasts as long as the command)" : "");
    for (const PassOutcome& outcome : outcomes) {
      // The strings behind these c_str() calls are temporaries that live until the whole printf
      // statement ends; moving one into a pointer variable beforehand would leave it dangling.
      std::printf(
          "%s \"%s\" (%s): %s%s\n", outcome.entry.md5.c_str(), outcome.entry.info.c_str(),
          Plural(outcome.entry.size, "byte", "bytes").c_str(),
          outcome.outcome == "held_by_service" ? "held by the service" : outcome.outcome.c_str(),
          outcome.reason.empty() ? "" : (" (" + outcome.reason + ")").c_str());
    }
    std::printf(
        "%zu uploaded, %zu held by the service already, %zu kept, %zu offered, %zu dropped; "
        "%s left in the cache.\n",
        counts["uploaded"], counts["held_by_service"], counts["kept"], counts["offered"],
        counts["dropped"], Plural(evidence.after.size(), "object", "objects").c_str());
    if (!failure.empty()) {
      std::printf("not done: %s.\n", failure.c_str());
    }
  }
  // Kept, offered or dropped objects do not make the command fail; only a failed pass or an upload
  // that did not arrive does.
  return failure.empty() ? kExitOk : kExitFailure;
}

// The session is built inside the lambda, so an exception from its constructor takes the same way
// through RunReported as one from the operation. It is also destroyed before the lambda returns
// the exit code.
int RunCache(const GlobalOptions& global, const CacheOptions& options, const char* name,
             int (*operation)(CacheSession&, const CacheOptions&)) {
  return RunReported(std::string("vynhost cache ") + name, options.json, [&] {
    CacheSession session(global, options);
    return operation(session, options);
  });
}

// The options every `cache` subcommand has.
void AddCommonOptions(CLI::App* command, CacheOptions& options) {
  // The parser keeps references to these fields and writes to them later, so `options` must
  // outlive the parsing.
  command
      ->add_option("--data", options.run.data,
                   "Data folder DIR whose settings, queues and cache (p2p_cache/) the module uses")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("--service-url", options.run.service_url, kServiceUrlHelp);
  command->add_flag("--json", options.json, "Print the result as JSON");
}

// Only the presence of the argument is enforced here; its form is checked by DigestArgument when
// the operation runs.
void AddDigestArgument(CLI::App* command, CacheOptions& options) {
  command->add_option("md5", options.md5, "The object's MD5 digest, 32 hexadecimal digits")
      ->required();
}

}  // namespace

void AddCacheCommand(CLI::App& app, const GlobalOptions& global, int& exit_code) {
  CLI::App* cache = app.add_subcommand(
      "cache",
      "The module's P2P file storage over a data folder: store files in its cache, list, show, "
      "read and remove cached objects, and upload them to the service's P2P store");
  cache->require_subcommand(1);
  // Shared ownership keeps the options alive after this function returns: the parser holds plain
  // references into them, and each callback holds a copy of the pointer.
  auto options = std::make_shared<CacheOptions>();
  // Makes the callback for one subcommand. `global` and `exit_code` are captured by reference and
  // must still exist when the command line is parsed; `name` is kept as a pointer, which suits the
  // string literals passed below. The callback reads the options when it is invoked, not here,
  // where they still have their defaults.
  auto run = [&global, &exit_code, options](const char* name, auto operation) {
    return [&global, &exit_code, options, name, operation] {
      exit_code = RunCache(global, *options, name, operation);
    };
  };

  CLI::App* store = cache->add_subcommand(
      "store",
      "Store FILE in the cache (SendInfo) after the send policy (CanSendInfo) and the host's P2P "
      "send checker allow it; writes a settings file that lets \"P2PStorSend\" go when the data "
      "folder has none");
  store->add_option("file", options->file, "The file to store")->required();
  store->add_flag("--confirm", options->confirm,
                  "The object needs the user's confirmation: it is offered to the user's side "
                  "instead of being uploaded");
  store->add_option("--info", options->info,
                    "The object's description (default: the file's name; the send checker's "
                    "name= rules match it in the upload pass)");
  AddCommonOptions(store, *options);
  store->callback(run("store", &Store));

  CLI::App* list = cache->add_subcommand(
      "list",
      "List the cached objects with size, state (automatic, waiting, offered), storage "
      "time and description, as the catalog file holds them");
  AddCommonOptions(list, *options);
  list->callback(run("list", &List));

  CLI::App* show = cache->add_subcommand("show", "Describe the cached object MD5 (GetObjectInfo)");
  AddDigestArgument(show, *options);
  AddCommonOptions(show, *options);
  show->callback(run("show", &Show));

  CLI::App* body = cache->add_subcommand(
      "body", "Read the plain content of the cached object MD5 (GetObjectBody) to stdout or FILE");
  AddDigestArgument(body, *options);
  // Offset and count are independent: the count is measured from the offset, so 100 and 50 read
  // bytes 100 to 149.
  body->add_option("--offset", options->offset, "First byte to read (default 0)");
  body->add_option("--count", options->count, "Bytes to read at most (default: to the end)");
  body->add_option("--out", options->out, "Write the bytes to FILE instead of stdout");
  AddCommonOptions(body, *options);
  body->callback(run("body", &Body));

  CLI::App* remove = cache->add_subcommand("remove", "Remove the cached object MD5 (RemoveObject)");
  AddDigestArgument(remove, *options);
  AddCommonOptions(remove, *options);
  remove->callback(run("remove", &Remove));

  // Takes no digest, because a pass covers the whole cache and not a chosen object.
  CLI::App* upload = cache->add_subcommand(
      "upload",
      "Run one upload pass (SendAllFiles): expiry, the send checker's verdicts, uploads of what "
      "the service asks for, offers to the user's side; a line per object and a summary");
  AddCommonOptions(upload, *options);
  upload->callback(run("upload", &Upload));
}

}  // namespace vynhost
