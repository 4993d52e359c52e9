/*
 * Implements the `p2p` commands, which offer a file, a digest, a catalog or an activity mask to
 * the service and report what became of it. The parsed options go to RunP2P, which builds a run,
 * calls one operation and prints its report as text or JSON. Operations that upload share
 * RunOffers, which makes the offers and watches the store, and Conclude, which turns the replies
 * and the store's state into one outcome. That outcome selects the wording and the exit code. Each
 * operation adds at least one reply to its report, and the later steps read the first or last one
 * without checking.
 */
#include "tools/vynhost/p2p_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/file_signature_verifier.h"
#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "service/json_text.h"
#include "service/number_text.h"
#include "tools/vynhost/p2p_run.h"
#include "vyn/p2p_construct.h"

namespace vynhost {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Largest activity mask `p2p mask` reads.
constexpr uintmax_t kMaxMaskBytes = 16 * kMiB;
// Highest activity mask type.
constexpr int32_t kMaxMaskType = 6;

// One set of values serves all four subcommands. Just one of them runs per command line, so they
// can share fields such as `file`.
struct P2POptions {
  P2PRunOptions run;
  bool json = false;
  // send
  std::string file;
  bool full = false;
  bool force = false;
  bool encrypt = false;
  // 0 means no limit.
  uint32_t max_offers = 0;
  // have
  std::string md5;
  // Kept as text, so that Have can parse it strictly and name the faulty input in its error.
  std::string size;
  // mask
  int32_t mask_type = 0;
  std::string mask_file;
};

// What became of one operation.
struct P2PReport {
  std::string operation;
  // Empty for `have`, which is given a digest and no path.
  std::string file;
  std::string md5;
  uint64_t size = 0;
  // Identifies the object in the service's store. Each operation fills it before the store is
  // first searched.
  P2PObjectKey key;
  // One entry per offer, oldest first.
  std::vector<P2PReply> offers;
  ozo::ResultCode result = ozo::rcOk;
  // "uploaded", "held", "partial", "refused", "skipped", "prohibited", "failed"; `have`: "wants",
  // "can_delete", "none".
  std::string outcome;
  // Stays empty when the outcome needs no explanation, as with "uploaded" or "held".
  std::string reason;
  // The store's state as last seen; empty when it holds nothing under the key.
  std::optional<P2PStoreObject> store;
  std::string service_url;
  bool encrypted = false;
  // `have`: what HaveFile returned.
  uint32_t answer = 0;
  uint32_t block_size = 0;
};

// "3 MiB" for whole MiB, else "N bytes".
std::string SizeText(uint64_t bytes) {
  // 3145728 gives "3 MiB", while 1572864 is no whole number of MiB and stays "1572864 bytes". The
  // test for zero avoids "0 MiB".
  if (bytes != 0 && bytes % kMiB == 0) {
    return std::to_string(bytes / kMiB) + " MiB";
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string Hex(const Md5Digest& digest) {
  return ozo::HexOfBytes(digest.data(), digest.size());
}

// Whether the wait for `reply`'s uploads is over: whole uploads end with a complete object (a
// mask with its presence), one block with one block more than `held_before`.
bool UploadsArrived(const P2PReply& reply, const std::optional<P2PStoreObject>& object,
                    uint64_t held_before) {
  if (!object) {
    return false;
  }
  if (reply.mask || reply.whole_file || reply.by_chunks) {
    return object->complete;
  }
  // With 3 blocks held before the offer, the wait ends at 4. A complete object also ends it,
  // because the count cannot be relied on to rise once everything is there.
  return object->complete || object->blocks_held > held_before;
}

// Runs `offer` and waits for the uploads the service asked for; with `repeat`, offers again
// until the store holds the object, the service asks for nothing more, or `max_offers` offers
// (0: no limit) were made.
void RunOffers(P2PRun& run, P2PReport& report, bool repeat, uint32_t max_offers,
               const std::function<ozo::ResultCode()>& offer) {
  // Read before the first offer, because the number of blocks held now is the base against which
  // the first upload is measured.
  report.store = run.Find(report.key);
  for (;;) {
    // The mark is taken before the offer, so ReplySince returns just what this offer caused.
    size_t mark = run.Mark();
    report.result = offer();
    const P2PReply& reply = report.offers.emplace_back(run.ReplySince(mark));
    // Nothing was asked for, so there is no upload to wait for. The store is still read again,
    // since an abandoned offer may mean that the service already holds the object.
    if (report.result != ozo::rcOk || reply.abandoned || reply.answer.empty()) {
      report.store = run.Find(report.key);
      return;
    }
    // report.store still shows the state from before this offer: the first lookup, or the end of
    // the previous wait.
    uint64_t held_before = report.store ? report.store->blocks_held : 0;
    report.store = run.AwaitStore(
        report.key,
        [&](const std::optional<P2PStoreObject>& object) {
          return UploadsArrived(reply, object, held_before);
        },
        "uploading " + report.file);
    // The wait can end without the uploads having arrived, so the condition is tested again on the
    // state it returned. The outcome set here is final, as Conclude keeps one that is already
    // present.
    if (!UploadsArrived(reply, report.store, held_before)) {
      report.outcome = "failed";
      report.reason = "the uploads did not reach the service's store (it holds " +
                      std::string(report.store ? std::to_string(report.store->blocks_held) +
                                                     " blocks of the object"
                                               : "nothing of the object") +
                      ")";
      return;
    }
    // With a limit of 3 the loop ends after the third offer, or earlier if the store completes the
    // object. Without `repeat` it ends after the first.
    if (!repeat || report.store->complete ||
        (max_offers != 0 && report.offers.size() >= max_offers)) {
      return;
    }
  }
}

// Every block uploaded by the offers of `report`, in order.
std::vector<uint32_t> UploadedBlocks(const P2PReport& report) {
  std::vector<uint32_t> blocks;
  for (const P2PReply& reply : report.offers) {
    // Blocks are joined in upload order and not made unique, so a block uploaded by two offers
    // appears twice.
    blocks.insert(blocks.end(), reply.blocks.begin(), reply.blocks.end());
  }
  return blocks;
}

// Separates "uploaded" from "held" when the store is complete. Whole files and masks are tested by
// their flags because they need not list any blocks.
bool UploadedAnything(const P2PReport& report) {
  for (const P2PReply& reply : report.offers) {
    if (reply.whole_file || reply.mask || !reply.blocks.empty()) {
      return true;
    }
  }
  return false;
}

// Sets the outcome of an offer operation from its result, the replies and the store.
void Conclude(P2PReport& report, uint32_t max_offers) {
  // RunOffers has already reported uploads that did not arrive.
  if (!report.outcome.empty()) {
    return;
  }
  // The last reply decides, since the loop stopped because of it.
  const P2PReply& last = report.offers.back();
  if (report.result == ozo::rcProhibited || last.prohibited) {
    report.outcome = "prohibited";
    report.reason = "the user does not take part in VYN (the member setting says no)";
  } else if (report.result == ozo::rcFalse) {
    report.outcome = "skipped";
    report.reason = last.signature_trusted
                        ? "the file carries a trusted signature"
                        : "a licence file (eula.txt, licence.txt or license.txt) lies beside it";
  } else if (ozo::Failed(report.result)) {
    report.outcome = "failed";
    report.reason = last.no_catalog ? "no trusted catalog lists the file"
                                    : "the module failed with result " +
                                          ozo::HexNumber(static_cast<uint32_t>(report.result));
  } else if (report.store && report.store->complete) {
    // Tested before the abandoned case: a service that abandons an offer because it has the whole
    // object is a success, not a refusal.
    report.outcome = UploadedAnything(report) ? "uploaded" : "held";
  } else if (last.abandoned) {
    report.outcome = "refused";
    // For example, with a limit of 3 and a store at 3 of 20 blocks after the third offer, the
    // outcome is "partial".
    report.reason = "the service abandoned the offer and does not hold the object";
  } else if (max_offers != 0 && report.offers.size() >= max_offers) {
    report.outcome = "partial";
    report.reason = "stopped after " + std::to_string(max_offers) +
                    (max_offers == 1 ? " offer" : " offers") + " (--max-offers)";
  } else {
    report.outcome = "failed";
    report.reason = "the service asked for nothing the module could send";
  }
}

// Decides the exit code. For `have` any answer is a success, even "none". For the others a
// "partial" run counts as done because the user set the limit, while "skipped" and "refused" do
// not.
bool Succeeded(const P2PReport& report) {
  if (report.operation == "have") {
    return report.outcome != "failed" && report.outcome != "prohibited";
  }
  return report.outcome == "uploaded" || report.outcome == "held" || report.outcome == "partial";
}

P2PReport BaseReport(const char* operation, const P2PRun& run, const P2POptions& options) {
  P2PReport report;
  report.operation = operation;
  report.file = options.file;
  report.service_url = run.service_url();
  report.encrypted = options.encrypt;
  // Encryption is switched on here, and the operations call this function before they ask the run
  // for a sender. Keep that order when adding an operation.
  if (options.encrypt) {
    run.Encrypt();
  }
  return report;
}

// The digest and size of `stream`, into `report`.
void Describe(const P2PRun& run, ozo::IIO* stream, P2PReport& report) {
  report.md5 = Hex(run.Md5Of(stream));
  uint64_t size = 0;
  ozo::ResultCode rc = stream->GetSize(&size);
  // An unreadable size ends the operation with an exception before anything is offered.
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot read the size of " + report.file + " (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  report.size = size;
}

P2PReport Send(P2PRun& run, const P2POptions& options) {
  P2PReport report = BaseReport("send", run, options);
  ozo::ref_ptr<ozo::IIO> stream = run.OpenFile(options.file);
  Describe(run, stream.get(), report);
  // The store knows a plain file by its own digest. The empty second digest and the mask type -1
  // mark the parts that do not apply.
  report.key = {"file", report.md5, "", -1};
  uint32_t flags =
      (options.force ? vyn::kP2PForceSend : 0) | (options.full ? vyn::kP2PFullFile : 0);
  auto sender = run.Sender<vyn::IP2PSender>();
  // With --full a single offer covers the whole file, so there is no repetition. Otherwise each
  // offer brings the block the service asks for next.
  RunOffers(run, report, !options.full, options.max_offers,
            [&] { return sender->Send(stream.get(), nullptr, flags); });
  // A limit given along with --full has no effect, so 0 is passed and the outcome cannot be
  // "partial".
  Conclude(report, options.full ? 0 : options.max_offers);
  return report;
}

// Asks once and uploads nothing, so it bypasses RunOffers and Conclude and sets the outcome from
// the module's answer.
P2PReport Have(P2PRun& run, const P2POptions& options) {
  P2PReport report = BaseReport("have", run, options);
  Md5Digest digest = ParseMd5(options.md5, "MD5");
  // The size goes to the service as part of the question, so text that is no number is a usage
  // error and stops before the call.
  std::optional<uint64_t> size = vynd::ParseUnsigned(options.size, UINT64_MAX, false);
  if (!size) {
    throw UsageError("SIZE must be a decimal number of bytes, not \"" + options.size + "\"");
  }
  report.md5 = Hex(digest);
  report.size = *size;
  report.key = {"file", report.md5, "", -1};
  size_t mark = run.Mark();
  report.result = run.Sender<vyn::IP2PFileSender>()->HaveFile(digest.data(), *size, 0,
                                                              &report.block_size, &report.answer);
  report.offers.push_back(run.ReplySince(mark));
  // The store is looked up only after a successful call; otherwise the report shows no object.
  if (report.result == ozo::rcOk) {
    report.store = run.Find(report.key);
  }
  if (report.result == ozo::rcProhibited) {
    report.outcome = "prohibited";
    report.reason = "the user does not take part in VYN (the member setting says no)";
  } else if (ozo::Failed(report.result)) {
    report.outcome = "failed";
    report.reason =
        "the module failed with result " + ozo::HexNumber(static_cast<uint32_t>(report.result));
  } else {
    // Any answer other than these two becomes "none", so a new answer value needs its own case
    // here.
    report.outcome = report.answer == vyn::kP2PAnswerSendFile    ? "wants"
                     : report.answer == vyn::kP2PAnswerCanDelete ? "can_delete"
                                                                 : "none";
  }
  return report;
}

// The catalog that the host's signature verifier finds for the file at `path`, if any.
std::optional<std::string> CatalogOf(const P2PRun& run, const std::u16string& path) {
  ozo::VerificationResult result;
  ozo::ResultCode rc = run.host()
                           .Require<ozo::IFileSignatureVerifier>("a signature verifier")
                           ->VerifySignatureByFilename(path.c_str(), nullptr, &result);
  // A file can be verified in other ways than by a catalog, so success alone is not enough: the
  // flag must be set before the catalog path is used.
  if (ozo::Failed(rc) || (result.flags & ozo::kVerifiedByCatalog) == 0) {
    return std::nullopt;
  }
  return ozo::ToUtf8(std::u16string_view(result.catalog_path.data(), result.catalog_path.size()));
}

P2PReport Cat(P2PRun& run, const P2POptions& options) {
  P2PReport report = BaseReport("cat", run, options);
  ozo::ref_ptr<ozo::IIO> stream = run.OpenFile(options.file);
  Describe(run, stream.get(), report);
  // The path becomes absolute and loses its "." and ".." parts without following links: "../a.bin"
  // in /data/x becomes /data/a.bin. The verifier and the sender then get the same path.
  std::u16string path =
      ozo::FromUtf8(std::filesystem::absolute(options.file).lexically_normal().string());
  std::optional<std::string> catalog = CatalogOf(run, path);
  // This digest serves only to find the catalog in the store. Without a catalog the offer is still
  // made, and the module's reply explains the failure.
  std::string catalog_md5 = catalog ? Hex(run.Md5Of(run.OpenFile(*catalog).get())) : std::string();
  // The first digest is the catalog's own and the second that of the file it was offered for.
  report.key = {"catalog", catalog_md5, report.md5, -1};
  auto sender = run.Sender<vyn::ICatFileSender>();
  RunOffers(run, report, true, options.max_offers,
            [&] { return sender->SendCatFileFor(path.c_str()); });
  Conclude(report, options.max_offers);
  // Replaces the general reason from Conclude with one that names the settings to look at.
  if (report.outcome == "failed" && report.offers.back().no_catalog) {
    report.reason =
        "no trusted catalog lists the file (the catalog_folder and "
        "trusted_keys_folder settings name where catalogs and keys are)";
  }
  return report;
}

// The bytes of the mask file at `path`; raises std::runtime_error naming what is wrong.
ozo::types::bytes_t ReadMask(const std::string& path) {
  std::error_code ec;
  // The form with an error code does not throw, so a missing path, a folder and an unreadable
  // entry all end in the same message.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error("cannot read " + path + ": no such regular file");
  }
  uintmax_t size = std::filesystem::file_size(path, ec);
  // Checked before the buffer is allocated, so no more than 16 MiB is ever requested. A file of
  // exactly that size is accepted.
  if (ec || size > kMaxMaskBytes) {
    throw std::runtime_error("cannot send " + path + ": an activity mask has at most " +
                             SizeText(kMaxMaskBytes));
  }
  ozo::types::bytes_t bytes(static_cast<size_t>(size));
  std::ifstream in(path, std::ios::binary);
  // A file that has become shorter since its size was taken makes the read fail, so a partly
  // filled mask is never sent. An empty file gives an empty mask.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  return bytes;
}

P2PReport Mask(P2PRun& run, const P2POptions& options) {
  P2PReport report = BaseReport("mask", run, options);
  ozo::types::bytes_t mask = ReadMask(options.mask_file);
  ozo::ref_ptr<ozo::IIO> stream = run.OpenFile(options.file);
  Describe(run, stream.get(), report);
  // One file can have a mask of each type, so the type is part of the key.
  report.key = {"mask", report.md5, "", options.mask_type};
  auto sender = run.Sender<vyn::IP2PSender>();
  // A mask is sent by one offer, so there is neither repetition nor a limit.
  RunOffers(run, report, false, 0,
            [&] { return sender->SendMask(stream.get(), nullptr, &mask, options.mask_type); });
  Conclude(report, 0);
  return report;
}

vynd::JsonDocument StoreJson(const std::optional<P2PStoreObject>& object) {
  if (!object) {
    // Becomes JSON null, so the "store" member is present even when the service holds nothing.
    return nullptr;
  }
  vynd::JsonDocument store = {{"kind", object->kind}, {"md5", object->md5}};
  if (!object->original_md5.empty()) {
    store["original_md5"] = object->original_md5;
  }
  // 0 is a valid mask type, so only a negative value leaves the member out.
  if (object->mask_type >= 0) {
    store["mask_type"] = object->mask_type;
  }
  store["size"] = object->size;
  store["block_size"] = object->block_size;
  store["blocks_held"] = object->blocks_held;
  store["blocks_total"] = object->blocks_total;
  store["complete"] = object->complete;
  store["md5_verified"] = object->md5_verified;
  store["form"] = object->form;
  return store;
}

void PrintJson(const P2PReport& report) {
  vynd::JsonDocument offers = vynd::JsonDocument::array();
  for (const P2PReply& reply : report.offers) {
    offers.push_back({{"answer", reply.answer},
                      {"whole_file", reply.whole_file},
                      {"block_size", reply.block_size},
                      {"blocks", reply.blocks}});
  }
  vynd::JsonDocument document = {
      {"operation", report.operation},
      {"file", report.file},
      {"md5", report.md5},
      {"size", report.size},
      {"service_url", report.service_url},
      {"encrypted", report.encrypted},
      {"outcome", report.outcome},
      {"reason", report.reason},
      {"result", ozo::HexNumber(static_cast<uint32_t>(report.result))},
      {"offers", std::move(offers)},
      {"uploaded_blocks", UploadedBlocks(report)},
  };
  // These members exist only for `have`; readers of the output must not expect them from the other
  // operations.
  if (report.operation == "have") {
    document["answer"] = report.answer;
    document["block_size"] = report.block_size;
    document["client_can_delete"] = report.answer == vyn::kP2PAnswerCanDelete;
  }
  document["store"] = StoreJson(report.store);
  std::cout << vynd::JsonText(document) << "\n";
}

// "block 4", "blocks 0, 1 and 2", "blocks 0 to 19" for a longer run of numbers.
std::string BlockList(const std::vector<uint32_t>& blocks) {
  // Three blocks or fewer are always listed. Beyond that, each number must follow the one before
  // it: 0 to 19 is shortened, but 4, 5, 7, 8 becomes "blocks 4, 5, 7 and 8".
  bool run = blocks.size() > 3;
  for (size_t i = 1; run && i < blocks.size(); ++i) {
    run = blocks[i] == blocks[i - 1] + 1;
  }
  if (run) {
    return "blocks " + std::to_string(blocks.front()) + " to " + std::to_string(blocks.back());
  }
  std::string text = blocks.size() == 1 ? "block " : "blocks ";
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The last number is joined by " and ", the ones between by a comma, and the first by nothing.
    // The caller must not pass an empty list.
    text += (i == 0 ? "" : i + 1 == blocks.size() ? " and " : ", ") + std::to_string(blocks[i]);
  }
  return text;
}

// What the service answered and the module uploaded, in plain words.
std::string ExchangeText(const P2PReport& report) {
  std::vector<uint32_t> blocks = UploadedBlocks(report);
  // The first reply sets the wording, as the service chooses there between a whole file, chunks, a
  // mask and single blocks.
  const P2PReply& first = report.offers.front();
  if (first.whole_file) {
    return "the service wants the file: uploaded whole (" + SizeText(report.size) + ")";
  }
  if (first.by_chunks) {
    return "the service wants the file: uploaded in " + std::to_string(blocks.size()) +
           " blocks of " + SizeText(first.block_size);
  }
  if (first.mask) {
    return "the service wants the activity mask: uploaded";
  }
  // Twenty offers of one block each give "the service asked for blocks 0 to 19 of 1 MiB in 20
  // offers: uploaded". The number of offers can exceed the number of blocks, since a last,
  // abandoned offer counts too.
  if (!blocks.empty()) {
    std::string what = first.answer == "NeedCatFileBlock" ? "catalog " : "";
    std::string text = "the service asked for " + what + BlockList(blocks) + " of " +
                       SizeText(first.block_size) + " in " + std::to_string(report.offers.size()) +
                       (report.offers.size() == 1 ? " offer" : " offers") + ": uploaded";
    return report.offers.back().abandoned ? text + ", then abandoned the offer" : text;
  }
  if (first.abandoned) {
    return "the service abandoned the offer: nothing uploaded";
  }
  return "nothing uploaded";
}

// What the store holds of the object, in plain words.
std::string StoreText(const P2PReport& report) {
  const std::optional<P2PStoreObject>& object = report.store;
  if (!object) {
    return "the service holds nothing of it";
  }
  if (object->complete) {
    std::string text = "the service holds it complete";
    // MD5 verification is not mentioned for masks.
    if (object->kind != "mask") {
      text += object->md5_verified ? ", MD5 verified" : ", MD5 not verified";
    }
    return text + (object->form == "encrypted" ? ", received encrypted and decrypted" : "");
  }
  std::string text = "the service holds " + std::to_string(object->blocks_held);
  // A total of 0 means the number is not known, so the text is "holds 3 blocks of it" instead of
  // "holds 3 of 20 blocks of it".
  if (object->blocks_total != 0) {
    text += " of " + std::to_string(object->blocks_total);
  }
  return text + " blocks of it";
}

void PrintText(const P2PReport& report) {
  std::string subject;
  if (report.operation == "cat") {
    subject = "The catalog of " + report.file;
  } else if (report.operation == "mask") {
    subject = "The activity mask " + std::to_string(report.key.mask_type) + " of " + report.file;
  } else if (report.file.empty()) {
    subject = "The file";
  } else {
    subject = report.file;
  }
  std::printf("%s (%s, MD5 %s), offered to %s%s:\n", subject.c_str(), SizeText(report.size).c_str(),
              report.md5.c_str(), report.service_url.c_str(),
              report.encrypted ? " with encrypted uploads" : "");
  // `have` has its own wording and returns here, because the texts below describe uploads.
  if (report.operation == "have") {
    if (!Succeeded(report)) {
      std::printf("the offer failed: %s.\n", report.reason.c_str());
      return;
    }
    if (report.outcome == "wants") {
      // A block size of 0 means that the service named none.
      std::printf("the service wants the file, in blocks of %s.\n",
                  report.block_size == 0 ? "the module's choice (1 MiB)"
                                         : SizeText(report.block_size).c_str());
    } else if (report.outcome == "can_delete") {
      std::printf(
          "the service answered Abandon with \"Client can delete file\" true: the client "
          "can delete its copy.\n");
    } else {
      std::printf("the service %s: the client keeps its copy.\n",
                  report.offers.front().abandoned ? "answered Abandon without letting the client "
                                                    "delete the file"
                                                  : "decided nothing");
    }
    std::printf("%s.\n", StoreText(report).c_str());
    return;
  }
  if (report.outcome == "skipped" || report.outcome == "prohibited") {
    std::printf("not offered: %s%s.\n", report.reason.c_str(),
                report.outcome == "skipped" ? " (--force offers it anyway)" : "");
    return;
  }
  // Without an answer there was no exchange to describe. A failure after an answer goes on below,
  // so that the user sees what was exchanged and what the store holds.
  if (report.outcome == "failed" && report.offers.back().answer.empty()) {
    std::printf("not offered: %s.\n", report.reason.c_str());
    return;
  }
  std::printf("%s; %s.\n", ExchangeText(report).c_str(), StoreText(report).c_str());
  if (report.outcome == "partial") {
    std::printf("%s; the same command without --max-offers resumes where the store stands.\n",
                report.reason.c_str());
  } else if (report.outcome == "refused" || report.outcome == "failed") {
    std::printf("not done: %s.\n", report.reason.c_str());
  }
}

int RunP2P(const GlobalOptions& global, const P2POptions& options, const char* name,
           P2PReport (*operation)(P2PRun&, const P2POptions&)) {
  return RunReported(std::string("vynhost p2p ") + name, options.json, [&] {
    P2PRun run(global, options.run);
    P2PReport report = operation(run, options);
    // The run ends before anything is printed. If the operation or the shutdown throws, no report
    // has been written that would claim a result.
    run.Shutdown();

    if (options.json) {
      PrintJson(report);
    } else {
      PrintText(report);
    }
    if (!Succeeded(report)) {
      // The hint goes to standard error, which keeps the JSON on standard output readable by
      // programs. Only "failed" gets it, since the other outcomes already carry their full reason.
      if (report.outcome == "failed" && !run.trace_hint().empty()) {
        std::cerr << "vynhost p2p " << name << ": " << run.trace_hint() << "\n";
      }
      return kExitFailure;
    }
    return kExitOk;
  });
}

// The options every `p2p` subcommand has.
void AddCommonOptions(CLI::App* command, P2POptions& options) {
  // The folder is checked while the command line is parsed, so a wrong path is reported before a
  // run starts.
  command
      ->add_option("--data", options.run.data,
                   "Data folder DIR whose settings and queues the module uses (default: a "
                   "temporary one)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--service-url", options.run.service_url, kServiceUrlHelp);
  command->add_flag("--json", options.json, "Print the result as JSON");
}

// Added to the commands that upload; `have` sends no content and goes without it.
void AddEncryptOption(CLI::App* command, P2POptions& options) {
  command->add_flag("--encrypt", options.encrypt,
                    "Encrypt the uploads for the service's key (Construct(true)); with a "
                    "service_url the public_key_path and public_key_id settings name the key");
}

// Only `send` and `cat` repeat their offers, so only they get this option.
void AddMaxOffersOption(CLI::App* command, P2POptions& options) {
  command->add_option("--max-offers", options.max_offers,
                      "Stop after N offers, each uploading the block the service asks for "
                      "(default 0: until the store holds the object)");
}

}  // namespace

void AddP2PCommand(CLI::App& app, const GlobalOptions& global, int& exit_code) {
  CLI::App* p2p = app.add_subcommand(
      "p2p",
      "Offer files, file digests, catalogs and activity masks to the service's P2P store through "
      "the module's P2P sender, upload what the service asks for, and report what the store "
      "holds");
  // Exactly one subcommand must be given, which is what allows all of them to share a single
  // options object.
  p2p->require_subcommand(1);
  // The parser keeps references into this object after the function has returned. The callbacks
  // hold shared pointers to it, which keeps it alive until the commands themselves are gone.
  auto options = std::make_shared<P2POptions>();
  // Makes the callback for one subcommand, binding its name and operation. `global` and
  // `exit_code` are held by reference, so the caller must keep both alive until parsing is over.
  auto run = [&global, &exit_code, options](const char* name, auto operation) {
    return [&global, &exit_code, options, name, operation] {
      exit_code = RunP2P(global, *options, name, operation);
    };
  };

  CLI::App* send = p2p->add_subcommand(
      "send",
      "Offer FILE (Send): block by block, each offer uploading the block the service asks for, "
      "or with --full as a whole file, uploaded whole (at most 1 MiB) or in the service's blocks");
  send->add_option("file", options->file, "The file to offer")->required();
  send->add_flag("--full", options->full, "Offer the whole file (FullFile)");
  send->add_flag("--force", options->force,
                 "Offer it even beside a licence file or with a trusted signature (ForceSend)");
  AddEncryptOption(send, *options);
  AddMaxOffersOption(send, *options);
  AddCommonOptions(send, *options);
  send->callback(run("send", &Send));

  CLI::App* have = p2p->add_subcommand(
      "have",
      "Ask whether the service wants the file of digest MD5 and SIZE bytes (HaveFile); nothing "
      "is uploaded");
  have->add_option("md5", options->md5, "The file's MD5 digest, 32 hexadecimal digits")->required();
  have->add_option("size", options->size, "The file's size in bytes")->required();
  AddCommonOptions(have, *options);
  have->callback(run("have", &Have));

  CLI::App* cat = p2p->add_subcommand(
      "cat",
      "Offer the catalog (CAT) file that a trusted catalog of the host's signature verifier is "
      "for FILE (SendCatFileFor) and upload the blocks the service asks for");
  cat->add_option("file", options->file, "The file whose catalog is offered")->required();
  AddEncryptOption(cat, *options);
  AddMaxOffersOption(cat, *options);
  AddCommonOptions(cat, *options);
  cat->callback(run("cat", &Cat));

  CLI::App* mask = p2p->add_subcommand(
      "mask", "Offer the activity mask in the file F of type N for FILE (SendMask)");
  mask->add_option("file", options->file, "The file the mask belongs to")->required();
  // The range includes both ends, and a type outside it is refused during parsing, before the mask
  // file is opened.
  mask->add_option("--type", options->mask_type, "The mask type, 0 to 6")
      ->required()
      ->check(CLI::Range(0, kMaxMaskType));
  mask->add_option("--mask-file", options->mask_file, "The file holding the mask's bytes")
      ->required();
  AddEncryptOption(mask, *options);
  AddCommonOptions(mask, *options);
  mask->callback(run("mask", &Mask));
}

}  // namespace vynhost
