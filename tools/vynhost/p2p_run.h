// One run of the `p2p` commands: the module on the reference host with the cloud client, talking
// to the service of the settings (service_url, --service-url) or to an embedded one, the module's
// P2P sender from the locator, what the module did in answer to the service (its trace lines),
// and what the service's P2P store holds (its listing).
//
//   P2PRun run(global, {.data = dir});
//   size_t mark = run.Mark();
//   run.Sender()->Send(stream.get(), nullptr, vyn::kP2PFullFile);
//   P2PReply reply = run.ReplySince(mark);    // NeedFile, NeedFileBlock, Abandon, …
//   run.AwaitStore(key, [](auto& object) { return object && object->complete; }, "uploading");
#ifndef TOOLS_VYNHOST_P2P_RUN_H_
#define TOOLS_VYNHOST_P2P_RUN_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ozo/io.h"
#include "ozo/ref_ptr.h"
#include "tools/vynhost/cli_context.h"
#include "tools/vynhost/embedded_service.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "tools/vynhost/p2p_store_listing.h"
#include "tools/vynhost/scratch_folder.h"
#include "vyn/cat_file_sender.h"
#include "vyn/p2p_file_sender.h"
#include "vyn/p2p_sender.h"
#include "vynhost/module_host.h"

namespace vynhost {

// An MD5 digest.
using Md5Digest = std::array<uint8_t, 16>;

// Where a run goes.
struct P2PRunOptions {
  // --data DIR; empty for a temporary data root.
  std::string data;
  // --service-url; empty for the service_url setting or, without one, an embedded service.
  std::string service_url;
};

// What the module did in answer to the service in one exchange, as its trace lines tell it.
struct P2PReply {
  // The service answered Abandon: nothing was uploaded.
  bool abandoned = false;
  // NeedFile: the whole file was uploaded in one piece ("P2P Send file").
  bool whole_file = false;
  // NeedFile of a file over 1 MiB ("P2P Send file by chunks"): every block was uploaded.
  bool by_chunks = false;
  // The blocks uploaded (NeedFileBlock, NeedCatFileBlock, or the chunks of NeedFile), in order.
  std::vector<uint32_t> blocks;
  uint32_t block_size = 0;
  // NeedAmask: the activity mask was uploaded.
  bool mask = false;
  // The send rule found a trusted signature ("P2P SignatureExist(). Signature successfully …").
  bool signature_trusted = false;
  // The module refused: the user does not take part in VYN.
  bool prohibited = false;
  // The module found no catalog for the file ("No CAT file found for specified file").
  bool no_catalog = false;
  // The name of the service's answer: "NeedFile", "NeedFileBlock", "NeedCatFileBlock",
  // "NeedAmask", "Abandon", or "" when the module did not say.
  std::string answer;
};

// Which object of the store an operation looks for.
struct P2PObjectKey {
  std::string kind;
  std::string md5;
  std::string original_md5;
  int64_t mask_type = -1;
};

class P2PRun {
 public:
  // Loads the configuration (of `options.data`, or of a temporary data root whose trace goes to
  // a file of its own), applies --service-url, starts an embedded service when no service is
  // set and builds the module host. Raises UsageError for a bad option, and what the parts
  // raise.
  P2PRun(const GlobalOptions& global, const P2PRunOptions& options);
  // Shuts the host down.
  ~P2PRun();
  P2PRun(const P2PRun&) = delete;
  P2PRun& operator=(const P2PRun&) = delete;

  // The module's P2P sender from the locator, as interface I.
  template <class I>
  ozo::ref_ptr<I> Sender() const {
    return host_->Require<I>("the module's P2P sender");
  }
  // The module host.
  ModuleHost& host() const { return *host_; }
  // The base URL of the service the cloud client reaches.
  const std::string& service_url() const { return host_->service_url(); }
  // Whether that is the embedded service.
  bool embedded() const { return embedded_.service != nullptr; }

  // Switches the sender's uploads to encrypted payloads (Construct(true)); raises
  // std::runtime_error when the cloud client has no session encryptor.
  void Encrypt() const;
  // A stream of the host's file factory reading the file at `path`; raises std::runtime_error
  // when it is missing, not a regular file or cannot be opened.
  ozo::ref_ptr<ozo::IIO> OpenFile(const std::string& path) const;
  // The MD5 digest of `stream` by the host's MD5 service; raises std::runtime_error.
  Md5Digest Md5Of(ozo::IIO* stream) const;

  // A mark in the module's trace lines; ReplySince reads the lines after it.
  size_t Mark() const;
  // What the module did since `mark`.
  P2PReply ReplySince(size_t mark) const;
  // The host's P2P send checker's verdicts since `mark`, each as its trace line after
  // "HostP2PSendChecker: " ("\"notes.txt\", 12 bytes, in cache no, confirmation no: drop by
  // p2p_rule.10").
  std::vector<std::string> VerdictsSince(size_t mark) const;
  // How many cached objects the module began to upload (SendFileInBlocks) since `mark`.
  size_t UploadCallsSince(size_t mark) const;
  // How many offers or uploads the module skipped since `mark` because the user does not take
  // part in VYN.
  size_t MembershipSkipsSince(size_t mark) const;

  // The objects the service's store holds now; raises P2PListingError.
  std::vector<P2PStoreObject> Listing() const;
  // The object `key` of the store, if it holds it.
  std::optional<P2PStoreObject> Find(const P2PObjectKey& key) const;
  // Polls the store until `done` holds for the object `key` (absent: nullopt) or the store has
  // shown no change of it for a while; shows `label` and the blocks held on a terminal's stderr
  // once the waits of the run have taken more than a moment. Returns the object as last seen.
  std::optional<P2PStoreObject> AwaitStore(
      const P2PObjectKey& key,
      const std::function<bool(const std::optional<P2PStoreObject>&)>& done,
      const std::string& label) const;

  // Where the trace of the run is to be found (TraceHint), for a failure to tell.
  const std::string& trace_hint() const { return trace_hint_; }
  // Releases the module objects and stops the cloud client; a second call does nothing.
  void Shutdown();

 private:
  std::optional<ScratchFolder> scratch_root_;
  std::optional<ScratchFolder> service_folder_;
  std::string trace_hint_;
  EmbeddedService embedded_;
  std::unique_ptr<ModuleLibrary> module_;
  ozo::ref_ptr<ozo::HostObject<LineCaptureTracer>> capture_;
  std::unique_ptr<ModuleHost> host_;
  // The start of the run's first wait for the store.
  mutable std::optional<std::chrono::steady_clock::time_point> first_wait_;
};

// The digest written as 32 hexadecimal digits; raises UsageError naming `what`.
Md5Digest ParseMd5(const std::string& text, const char* what);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_P2P_RUN_H_
