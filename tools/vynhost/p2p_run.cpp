/*
 * Runs the module against a P2P service and reads back the outcome from two sides: the module's
 * trace lines and the service's store listing. The constructor settles the configuration, starts
 * an embedded service if no URL is left, then builds the host around a line-capturing tracer. A
 * caller takes a Mark before it uses the Sender and hands that mark to ReplySince or the counting
 * methods, so that earlier exchanges stay out of the result. AwaitStore polls the listing through
 * Find, and embedded and remote stores go through the same JSON parser.
 */
#include "tools/vynhost/p2p_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <utility>

#include "host/hash_md5.h"
#include "ozo/hex_text.h"
#include "refhost/host_tracer.h"
#include "service/p2p_listing.h"
#include "service/service_mode.h"
#include "tools/vynhost/cache_pass.h"
#include "tools/vynhost/data_root_config.h"
#include "vyn/p2p_construct.h"

namespace vynhost {
namespace {

// The module's trace lines that tell what it did in answer to the service.
constexpr char kWholeFileLine[] = "P2P Send file";
// Begins with the text of kWholeFileLine, so a search for that shorter text also hits this line;
// ReplySince therefore compares the whole rest of the line.
constexpr char kChunksLine[] = "P2P Send file by chunks";
constexpr char kBlockLine[] = "P2P Send block size = ";
constexpr char kCatBlockLine[] = "P2P Send Cat file block size = ";
constexpr char kMaskLine[] = "P2P Send activity mask";
constexpr char kAbandonLine[] = "P2P request abandoned by server";
constexpr char kTrustedLine[] = "P2P SignatureExist(). Signature successfully verified";
constexpr char kGateLine[] = "canceled due to VYN usage flag";
constexpr char kNoCatalogLine[] = "No CAT file found for specified file";
// The storage's upload of one cached object.
constexpr char kBlocksCallLine[] = "P2P SendFileInBlocks called";
// The storage skipped an upload the service asked for: the user does not take part in VYN.
constexpr char kMemberSkipLine[] = "User is not a Vyn Membership. Sending to P2P is skipped";

// How long the store may show no change of an awaited object before the wait gives up.
constexpr std::chrono::seconds kStallLimit{20};
// The pause between two readings of the listing.
constexpr std::chrono::milliseconds kPollInterval{50};
// A wait shorter than this shows no progress line.
constexpr std::chrono::milliseconds kQuietWait{500};
// Longest wait for one reading of a remote listing.
constexpr int kListingTimeoutMs = 10000;

// The text after the module's "vynhlp\t[file:line] " prefix of `line`, from `fragment` on.
std::string_view From(const std::string& line, std::string_view fragment) {
  size_t at = line.find(fragment);
  // The result points into `line`, which must outlive it. It is empty when the fragment is absent,
  // so callers use emptiness as "not this line".
  return at == std::string::npos ? std::string_view() : std::string_view(line).substr(at);
}

// The size and number of a block line "<prefix>S number = N".
std::optional<std::pair<uint32_t, uint32_t>> BlockOf(std::string_view text,
                                                     std::string_view prefix) {
  // Also turns away the empty text that From returns when the prefix is not in the line.
  if (text.substr(0, prefix.size()) != prefix) {
    return std::nullopt;
  }
  unsigned long size = 0;
  unsigned long number = 0;
  std::string rest(text.substr(prefix.size()));
  // Both numbers must be read: "P2P Send block size = 4096 number = 3" leaves "4096 number = 3"
  // and gives {4096, 3}, while a line cut off after the size gives nullopt.
  if (std::sscanf(rest.c_str(), "%lu number = %lu", &size, &number) != 2) {
    return std::nullopt;
  }
  return std::make_pair(static_cast<uint32_t>(size), static_cast<uint32_t>(number));
}

// The progress of `object` in a few words.
std::string ProgressText(const std::optional<P2PStoreObject>& object) {
  if (!object) {
    return "nothing of it yet";
  }
  if (object->complete) {
    return "all of it";
  }
  std::string text = std::to_string(object->blocks_held);
  // A total of 0 stands for a listing that gave null, so the text is "3 blocks" rather than "3 of
  // 8 blocks".
  if (object->blocks_total != 0) {
    text += " of " + std::to_string(object->blocks_total);
  }
  return text + " blocks";
}

}  // namespace

Md5Digest ParseMd5(const std::string& text, const char* what) {
  Md5Digest digest{};
  // The length is checked first because the loop reads two characters per byte without a bounds
  // check of its own.
  bool valid = text.size() == 2 * digest.size();
  for (size_t i = 0; valid && i < digest.size(); ++i) {
    int high = ozo::HexDigitValue(text[2 * i]);
    int low = ozo::HexDigitValue(text[2 * i + 1]);
    valid = high >= 0 && low >= 0;
    // Two digits make one byte: "a7" gives 10 * 16 + 7 = 167. After a bad digit the value stored
    // here is meaningless, but the throw below keeps it from being returned.
    digest[i] = static_cast<uint8_t>(high * 16 + low);
  }
  if (!valid) {
    throw UsageError(std::string(what) + " must be 32 hexadecimal digits, not \"" + text + "\"");
  }
  return digest;
}

// The order matters: --service-url has to be applied before the test for an empty URL, and the
// embedded service has to run before the host is built, since the host is given its endpoint.
P2PRun::P2PRun(const GlobalOptions& global, const P2PRunOptions& options) {
  refhost::HostConfig config;
  if (options.data.empty()) {
    scratch_root_.emplace("vynhost-p2p");
    config = DataRootConfig(scratch_root_->path(), global);
  } else {
    config = DataRootConfig(options.data, global);
  }
  trace_hint_ = TraceHint(config, scratch_root_ ? scratch_root_->path() : std::string());
  if (!options.service_url.empty()) {
    try {
      // A bad option value is raised as UsageError, so the caller sees it as a mistake on the
      // command line.
      refhost::OverrideHostSetting(config, "service_url", options.service_url,
                                   "option --service-url");
    } catch (const refhost::HostConfigError& e) {
      throw UsageError(e.what());
    }
  }
  if (config.service_url.empty()) {
    service_folder_.emplace("vynhost-service");
    embedded_ = StartEmbeddedService(service_folder_->path(), vynd::ServiceMode::Accept(),
                                     refhost::MakeHostTracer(config));
  }
  module_ = LoadModule(global);
  // The host calls the lambda to wrap its tracer, and that call is what sets capture_; Mark,
  // ReplySince and the counters need it to have happened. kChunksLine is not in the list, but it
  // starts with kWholeFileLine, which is.
  host_ = std::make_unique<ModuleHost>(
      *module_, config, embedded_.endpoint, [this](ozo::ref_ptr<ozo::ITracer> inner) {
        capture_ = ozo::MakeHostObject<LineCaptureTracer>(
            std::move(inner),
            std::vector<std::string>{kWholeFileLine, kBlockLine, kCatBlockLine, kMaskLine,
                                     kAbandonLine, kTrustedLine, kGateLine, kNoCatalogLine,
                                     kCheckerVerdictLine, kBlocksCallLine, kMemberSkipLine});
        return ozo::ref_ptr<ozo::ITracer>(capture_.get());
      });
}

// Members are then destroyed in reverse order of declaration: the host goes before the module
// library it refers to, and the embedded service before the scratch folders.
P2PRun::~P2PRun() {
  Shutdown();
}

void P2PRun::Encrypt() const {
  ozo::ResultCode rc = Sender<vyn::IP2pConstruct>()->Construct(true);
  if (ozo::Failed(rc)) {
    throw std::runtime_error(
        "cannot encrypt the uploads: the cloud client has no session encryptor (result " +
        ozo::HexNumber(static_cast<uint32_t>(rc)) +
        "); with a service_url, set public_key_path and public_key_id to the service's key");
  }
}

ozo::ref_ptr<ozo::IIO> P2PRun::OpenFile(const std::string& path) const {
  return host_->OpenFile(path);
}

Md5Digest P2PRun::Md5Of(ozo::IIO* stream) const {
  Md5Digest digest{};
  ozo::ResultCode rc = host_->Require<ozo::IHashMD5>("an MD5 service")
                           ->CalculateMD5(stream, ozo::kMd5WholeStream, digest.data());
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot compute the MD5 digest (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  return digest;
}

// The count of lines captured so far is also the index of the next one, which is where ReplySince
// starts reading.
size_t P2PRun::Mark() const {
  return capture_->Captured().size();
}

// Folds the lines from `mark` on into one reply. Flags add up, while `answer` and `block_size`
// keep the last value seen, so a mark should span a single exchange. With no matching line the
// reply keeps its defaults.
P2PReply P2PRun::ReplySince(size_t mark) const {
  std::vector<std::string> lines = capture_->Captured();
  P2PReply reply;
  for (size_t i = mark; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::optional<std::pair<uint32_t, uint32_t>> block =
        BlockOf(From(line, kBlockLine), kBlockLine);
    if (!block) {
      block = BlockOf(From(line, kCatBlockLine), kCatBlockLine);
      if (block) {
        reply.answer = "NeedCatFileBlock";
      }
    } else if (!reply.by_chunks) {
      // Reached only if no chunks line came before: the blocks of a file sent by chunks follow
      // that line, and their answer stays NeedFile.
      reply.answer = "NeedFileBlock";
    }
    if (block) {
      reply.block_size = block->first;
      // A block line of size 0 still sets the answer and the block size but is not listed as an
      // uploaded block.
      if (block->first != 0) {
        reply.blocks.push_back(block->second);
      }
    } else if (From(line, kChunksLine) == kChunksLine) {
      reply.by_chunks = true;
      reply.answer = "NeedFile";
    } else if (From(line, kWholeFileLine) == kWholeFileLine) {
      reply.whole_file = true;
      reply.answer = "NeedFile";
    } else if (!From(line, kMaskLine).empty()) {
      reply.mask = true;
      reply.answer = "NeedAmask";
    } else if (!From(line, kAbandonLine).empty()) {
      reply.abandoned = true;
      reply.answer = "Abandon";
    } else if (!From(line, kTrustedLine).empty()) {
      reply.signature_trusted = true;
    } else if (!From(line, kGateLine).empty()) {
      reply.prohibited = true;
    } else if (!From(line, kNoCatalogLine).empty()) {
      reply.no_catalog = true;
    }
  }
  return reply;
}

std::vector<std::string> P2PRun::VerdictsSince(size_t mark) const {
  return VerdictLines(capture_->Captured(), mark);
}

size_t P2PRun::UploadCallsSince(size_t mark) const {
  return capture_->CountSince(mark, kBlocksCallLine);
}

// Adds up two different lines, the storage's skipped upload and the module's cancelled send.
size_t P2PRun::MembershipSkipsSince(size_t mark) const {
  return capture_->CountSince(mark, kMemberSkipLine) + capture_->CountSince(mark, kGateLine);
}

std::vector<P2PStoreObject> P2PRun::Listing() const {
  // The embedded store is also turned into JSON and parsed again, so both paths yield objects
  // built by the same rules.
  if (embedded()) {
    return ParseP2PListing(vynd::P2PListingJson(embedded_.service->ListP2PObjects()));
  }
  return ParseP2PListing(FetchP2PListing(service_url(), kListingTimeoutMs));
}

std::optional<P2PStoreObject> P2PRun::Find(const P2PObjectKey& key) const {
  for (const P2PStoreObject& object : Listing()) {
    // All four parts must match. mask_type is -1 both in a default key and in a listed object
    // without that member, so the two match each other.
    if (object.kind == key.kind && object.md5 == key.md5 &&
        object.original_md5 == key.original_md5 && object.mask_type == key.mask_type) {
      return object;
    }
  }
  return std::nullopt;
}

std::optional<P2PStoreObject> P2PRun::AwaitStore(
    const P2PObjectKey& key, const std::function<bool(const std::optional<P2PStoreObject>&)>& done,
    const std::string& label) const {
  using Clock = std::chrono::steady_clock;
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // Set once per run and shared by later waits, so many short waits together can pass kQuietWait
  // and show progress although none does alone.
  if (!first_wait_) {
    first_wait_ = Clock::now();
  }
  Clock::time_point start = *first_wait_;
  Clock::time_point last_change = Clock::now();
  std::optional<P2PStoreObject> object = Find(key);
  std::string shown;
  // The limit runs from the last visible change, not from the start, so a slow upload that keeps
  // moving is never cut off.
  while (!done(object) && Clock::now() - last_change < kStallLimit) {
    std::this_thread::sleep_for(kPollInterval);
    std::optional<P2PStoreObject> next = Find(key);
    // Only what ProgressText shows counts as a change: presence, completeness and block counts. A
    // change of another field does not extend the wait.
    if (ProgressText(next) != ProgressText(object)) {
      last_change = Clock::now();
    }
    object = std::move(next);
    std::string progress = label + ": the service holds " + ProgressText(object);
    if (terminal && Clock::now() - start >= kQuietWait && progress != shown) {
      // Returns to the line's start and erases it, so a shorter text leaves no remains of a longer
      // one.
      std::fprintf(stderr, "\r\033[K%s", progress.c_str());
      shown = progress;
    }
  }
  if (!shown.empty()) {
    std::fprintf(stderr, "\r\033[K");
  }
  // After a stall this object does not satisfy `done`, so the caller has to test it again.
  return object;
}

void P2PRun::Shutdown() {
  if (host_) {
    host_->Shutdown();
  }
}

}  // namespace vynhost
