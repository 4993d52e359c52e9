/*
 * Sends one statistic through the module and reports what became of it. The callback set by
 * AddSendCommand calls RunSend, which checks the options, lets Send do the work and fill a
 * SendOutcome, prints that outcome and turns it into the exit code. Send sets up the settings, an
 * embedded service if no URL is set, and the module host, then asks the policy, sends, and reports
 * back to the policy. Reasons for drops and failures come from trace lines that a capturing tracer
 * collects, not from result codes. VerdictOf condenses the outcome for the printing and for the
 * exit code.
 */
#include "tools/vynhost/send_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cloud/service_endpoint.h"
#include "host/binary_serializer.h"
#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "refhost/config/settings_writer.h"
#include "refhost/host_tracer.h"
#include "service/json_text.h"
#include "service/number_text.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/delivery_check.h"
#include "tools/vynhost/demo_records.h"
#include "tools/vynhost/drop_reasons.h"
#include "tools/vynhost/embedded_service.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "tools/vynhost/scratch_folder.h"
#include "tools/vynhost/settings_file_check.h"
#include "vyn/persistent_stream.h"
#include "vyn/send_info_updater.h"
#include "vyn/stat_info_provider.h"
#include "vyn/statistics_envelope.h"
#include "vyn/vyn_checker.h"
#include "vynhost/module_host.h"
#include "vynhost/regular_file.h"

namespace vynhost {
namespace {

// Largest file `send --file` takes: the embedded service's largest request body.
constexpr uintmax_t kMaxFileBytes = vynd::kDefaultMaxBodyBytes / 2;

struct SendOptions {
  std::string name;
  // --text and --file, and whether each was given (a text may be empty).
  std::string text;
  std::string file;
  bool has_text = false;
  bool has_file = false;
  // Kept as text so that empty can mean not given. Send parses it after the module is loaded, so a
  // malformed number is reported at that point.
  std::string stat_id;
  // When empty, the run uses a scratch data root that is removed at the end of Send.
  std::string data;
  std::string service_url;
  std::string public_key;
  std::string key_id;
  bool json = false;
};

// What became of the statistic.
struct SendOutcome {
  uint32_t stat_id = 0;
  // Stays "S" unless the policy names a service for the statistic.
  std::string service = "S";
  // The id of the persistent stream the statistic belongs to, or empty when it goes straight to
  // the service. VerdictOf tells queued from sent by this field alone.
  std::string stream;
  // The data root and the base URL of the service the cloud client reached.
  std::string data_root;
  std::string service_url;
  bool embedded = false;
  // Keeps rcOk when the policy refuses the statistic, since no send takes place then. A success
  // code here means delivery only if dropped is empty as well.
  ozo::ResultCode result = ozo::rcOk;
  // Why the cloud client's request failed, with the service's reason for a refusal; empty
  // when it did not fail or said nothing.
  std::string failure;
  // Set when the module dropped the statistic: the reason, and who dropped it ("policy" when the
  // send policy refused it, "sender" when the statistics sender did).
  std::optional<std::string> dropped;
  std::string dropped_by;
  // The service's stored row of the payload (embedded service only).
  std::optional<vynd::StoredStatistic> stored;
  size_t payload_size = 0;
  // What the operator should know although the statistic goes out; empty when nothing.
  std::string warning;
  // Where the trace of the run is to be found (TraceHint).
  std::string trace_hint;
};

// The 32-bit id written as decimal or 0x-hexadecimal text.
uint32_t ParseId(const std::string& text, const char* what) {
  // The upper bound makes the narrowing cast below lossless: 4294967295 is accepted and 4294967296
  // raises UsageError.
  std::optional<uint64_t> id = vynd::ParseUnsigned(text, UINT32_MAX, true);
  if (!id) {
    throw UsageError(std::string(what) + " must be a number from 0 to 0xFFFFFFFF, not \"" + text +
                     "\"");
  }
  return static_cast<uint32_t>(*id);
}

// The bytes of the file at `path`; raises std::runtime_error naming what is wrong.
std::vector<uint8_t> ReadPayloadFile(const std::string& path) {
  RequireRegularFile(path);
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(path, ec);
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > kMaxFileBytes) {
    throw std::runtime_error("cannot send " + path + ": larger than " +
                             std::to_string(kMaxFileBytes) + " bytes");
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  // Exactly size bytes are wanted. A file that shrank since its size was taken makes the read fall
  // short and raises, one that grew is cut at the old size, and an empty file gives an empty
  // payload.
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  return bytes;
}

// The record of `--text` in the binary form of the host's serializer.
std::vector<uint8_t> NoteBytes(ModuleHost& host, const std::string& text) {
  OperatorNote note;
  std::u16string wide = ozo::FromUtf8(text);
  note.text.assign(wide.begin(), wide.end());
  // The reference points at note, which therefore has to outlive the Serialize call.
  ozo::SerObjRef record = ozo::MakeSerObjRef(note);
  auto serializer = host.Require<ozo::IBinarySerializer>("a binary serializer");
  auto allocator = host.Require<ozo::IAllocator>("an allocator");
  uint8_t* data = nullptr;
  size_t size = 0;
  ozo::ResultCode rc = serializer->Serialize(&record, allocator.get(), &data, &size, 0);
  if (ozo::Failed(rc)) {
    throw std::runtime_error("cannot serialize the note (result " +
                             ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  // The buffer comes from the host's allocator and has to go back to that same one, so its bytes
  // are copied into a vector before it is freed.
  std::vector<uint8_t> bytes(data, data + size);
  allocator->Free(data);
  return bytes;
}

// A settings file that lets every record of statistic `name` through, unless the membership
// or permission check says no (the statistic takes part in VYN: checkVyn).
vyn::StatisticSettings OpenSettings(const std::string& name) {
  vyn::StatisticSettings settings;
  vyn::StatisticItem item;
  std::u16string wide = ozo::FromUtf8(name);
  item.id.assign(wide.begin(), wide.end());
  // The full percentage keeps sampling from dropping the record, so that a refusal comes from the
  // membership or permission check.
  item.probability = 100;
  item.checkVyn = true;
  item.name = "sent by vynhost send";
  settings.items.push_back(std::move(item));
  return settings;
}

// Checks the combinations of options that CLI11 cannot.
void CheckOptions(const SendOptions& options) {
  if (options.name.empty()) {
    throw UsageError("the statistic's name must not be empty");
  }
  // Equal flags mean that both options were given or neither was. The flags are compared, not the
  // texts, so an empty --text still counts as given.
  if (options.has_text == options.has_file) {
    throw UsageError("give exactly one of --text and --file");
  }
  if (options.has_file && options.stat_id.empty()) {
    throw UsageError("--file needs --stat-id: the statistic id of the bytes");
  }
  if (options.has_text && !options.stat_id.empty()) {
    throw UsageError("--stat-id goes with --file; a --text record is sent under its type id");
  }
}

// Applies --service-url, --public-key and --key-id to the settings they override, the service
// first (a key goes with a service); raises UsageError naming the option.
void ApplyOptions(const SendOptions& options, refhost::HostConfig& config) {
  struct Override {
    const char* option;
    const char* key;
    std::string value;
  };
  // The key path is made absolute from the working directory, so that it means the file named on
  // the command line whatever folder the settings refer to. An option that was not given stays
  // empty and is skipped below.
  const Override overrides[] = {
      {"--service-url", "service_url", options.service_url},
      {"--public-key", "public_key_path",
       options.public_key.empty()
           ? std::string()
           : std::filesystem::absolute(options.public_key).lexically_normal().string()},
      {"--key-id", "public_key_id", options.key_id},
  };
  for (const Override& o : overrides) {
    // An empty value leaves the setting alone, so an option can replace a setting but cannot clear
    // it.
    if (o.value.empty()) {
      continue;
    }
    // A bad value comes from the command line here, so the settings error is turned into a usage
    // error that carries the same message.
    try {
      refhost::OverrideHostSetting(config, o.key, o.value, std::string("option ") + o.option);
    } catch (const refhost::HostConfigError& e) {
      throw UsageError(e.what());
    }
  }
}

SendOutcome Send(const GlobalOptions& global, const SendOptions& options) {
  SendOutcome outcome;
  // Declared before the host so that it is destroyed after it: the folder must not vanish while
  // the module still has its files open.
  std::optional<ScratchFolder> scratch_root;
  refhost::HostConfig config;
  if (options.data.empty()) {
    scratch_root.emplace("vynhost-send");
    config = DataRootConfig(scratch_root->path(), global);
  } else {
    config = DataRootConfig(options.data, global);
    // Asked just for a folder that the user named. The scratch folder has no settings file yet; it
    // gets one further down, once the host exists.
    RequireSettingsFile(config);
  }
  // Has to come before service_url is tested below, or --service-url could not keep the embedded
  // service from starting.
  ApplyOptions(options, config);
  outcome.trace_hint = TraceHint(config, scratch_root ? scratch_root->path() : std::string());
  outcome.data_root = config.data_root;
  std::vector<uint8_t> file_bytes;
  // Read before a service or the module is started, so an unreadable file ends the command early.
  if (options.has_file) {
    file_bytes = ReadPayloadFile(options.file);
  }

  // Declared before the service that stores its rows there, so the folder is removed after the
  // service has gone.
  std::optional<ScratchFolder> service_folder;
  EmbeddedService embedded;
  if (config.service_url.empty()) {
    service_folder.emplace("vynhost-service");
    embedded = StartEmbeddedService(service_folder->path(), vynd::ServiceMode::Accept(),
                                    refhost::MakeHostTracer(config));
    outcome.embedded = true;
  }

  // The library has to outlive the host made from it, which this order of declarations ensures.
  std::unique_ptr<ModuleLibrary> module = LoadModule(global);
  ozo::ref_ptr<ozo::HostObject<LineCaptureTracer>> capture;
  ModuleHost host(*module, config, embedded.endpoint, [&](ozo::ref_ptr<ozo::ITracer> inner) {
    // The wrapper keeps the lines that match one of these four texts: the policy's decision to
    // send, its refusal, the sender's drop and a failed request. The reasons reported below are
    // read from them, so dropping a text from the list loses the reason that goes with it.
    capture = ozo::MakeHostObject<LineCaptureTracer>(
        std::move(inner),
        std::vector<std::string>{std::string(kPolicySendLine), std::string(kPolicyRefusalLine),
                                 std::string(kSenderDropLine), std::string(kRequestFailedLine)});
    return ozo::ref_ptr<ozo::ITracer>(capture.get());
  });
  // Taken from the host and not from the settings, where the URL is empty when the embedded
  // service is used.
  outcome.service_url = host.service_url();
  // Writing the file takes the host's locator, so it cannot happen sooner, and it comes before the
  // policy is first asked about the name. A data folder given with --data keeps its own settings.
  if (scratch_root) {
    refhost::WriteSettingsFile(host.locator(), config.data_folder + "/vyn_helper.xml",
                               OpenSettings(options.name));
  }

  std::vector<uint8_t> payload;
  if (options.has_text) {
    payload = NoteBytes(host, options.text);
    outcome.stat_id = ozo::kRecordTypeId<OperatorNote>;
  } else {
    payload = std::move(file_bytes);
    outcome.stat_id = ParseId(options.stat_id, "--stat-id");
  }
  outcome.payload_size = payload.size();
  // The warning does not stop the send. It is left out for the embedded service and when a key
  // path is set.
  if (outcome.stat_id == vyn::kEncryptedStatisticId && !outcome.embedded &&
      config.public_key_path.empty()) {
    outcome.warning =
        "no public key of the service is set (--public-key or the public_key_path "
        "setting): the encrypted statistic " +
        ozo::HexNumber(outcome.stat_id) + " goes scrambled, not encrypted";
    std::cerr << "vynhost send: warning: " << outcome.warning << "\n";
  }
  std::u16string wide_name = ozo::FromUtf8(options.name);
  ozo::types::wstring_t name(wide_name.begin(), wide_name.end());
  {
    // The inner scope releases the sender and the interfaces taken from the host before Shutdown
    // runs.
    auto sender = host.CreateStatSender();
    ozo::ref_ptr<vyn::IVynStatSenderBuff2> buffers;
    if (ozo::Failed(sender.As(buffers)) || !buffers) {
      throw std::runtime_error("the statistics sender has no buffer interface");
    }
    auto info = host.Require<vyn::IVynStatInfoProvider>("the send policy");
    ozo::types::string_t service;
    // Compared with rcOk and not tested for mere success, so any other code keeps the default
    // service.
    if (info->GetStatService(name, service) == ozo::rcOk) {
      outcome.service = std::string(service);
    }
    vyn::StreamInfo stream;
    auto streams = host.Require<vyn::IVynPersistentStream>("the send policy");
    // A disabled stream leaves the field empty, so the outcome is then judged as a direct send.
    if (ozo::Succeeded(streams->GetStatStreamInfo(name, stream)) && !stream.disabled) {
      outcome.stream = ozo::ToUtf8(std::u16string_view(stream.id.data(), stream.id.size()));
    }
    // As a host component does: ask the policy, send, report what was sent.
    size_t lines_before = capture->Captured().size();
    ozo::ResultCode decision = host.Require<vyn::IVynChecker>("the send policy")->NeedToSend(name);
    // rcFalse is the policy's refusal, not an error, so it is told apart before the test for
    // failure. The remaining success codes lead to the send.
    if (decision == ozo::rcFalse) {
      std::vector<std::string> lines = capture->Captured();
      std::string line = lines.size() > lines_before ? lines.back() : std::string();
      outcome.dropped =
          PolicyRefusalReason(line, options.name, PolicyDecisionName(line, options.name))
              .value_or("refused (reason not traced)");
      outcome.dropped_by = "policy";
    } else if (ozo::Failed(decision)) {
      throw std::runtime_error("the send policy failed (result " +
                               ozo::HexNumber(static_cast<uint32_t>(decision)) + ")");
    } else {
      // The payload is kept unchanged after this call, because it is compared with the stored rows
      // at the end.
      outcome.result =
          buffers->SendNamedChecked(outcome.stat_id, ozo::types::ByteRange(payload), name);
      // A later match replaces an earlier one, so the newest reason is reported. Drop lines are
      // matched by statistic id, while any failed request of the run counts as a failure reason.
      for (const std::string& line : capture->Captured()) {
        if (std::optional<std::string> reason = SenderDropReason(line, outcome.stat_id)) {
          outcome.dropped = reason;
          outcome.dropped_by = "sender";
        }
        if (std::optional<std::string> why = RequestFailureReason(line)) {
          outcome.failure = *why;
        }
      }
      // The policy hears of the statistic once the sender has accepted it, which includes one that
      // was queued. Reporting a failed or dropped one would make the policy count something that
      // did not go out.
      if (ozo::Succeeded(outcome.result) && !outcome.dropped) {
        host.Require<vyn::IVynSendInfoUpdater>("the send policy's report")->DataSent(name);
      }
    }
  }
  // The module is stopped before the embedded service's rows are read, so nothing more arrives
  // during the lookup.
  host.Shutdown();

  // A row can be expected just for a direct send that succeeded; a queued statistic has not
  // reached the service yet.
  if (outcome.embedded && ozo::Succeeded(outcome.result) && !outcome.dropped &&
      outcome.stream.empty()) {
    vynd::StatisticsFilter filter;
    filter.stat_id = outcome.stat_id;
    for (const vynd::StoredStatistic& row : embedded.service->List(filter)) {
      // The statistic id alone does not prove that the record arrived intact, so the payload is
      // compared byte for byte. If several rows are equal, the last one listed is kept.
      if (row.payload == payload) {
        outcome.stored = row;
      }
    }
  }
  return outcome;
}

enum class Verdict { kSent, kQueued, kDropped, kFailed };

// What became of the statistic, in short.
Verdict VerdictOf(const SendOutcome& outcome) {
  // Failure is tested first, so a failed result counts as failed even when a drop reason was
  // traced too. Print tests in the same order, which keeps its text in line with the verdict.
  if (ozo::Failed(outcome.result)) {
    return Verdict::kFailed;
  }
  if (outcome.dropped) {
    return Verdict::kDropped;
  }
  return outcome.stream.empty() ? Verdict::kSent : Verdict::kQueued;
}

const char* VerdictName(Verdict verdict) {
  // Without a default label a compiler can warn when a new verdict is left out. kFailed leaves the
  // switch so that the function ends in a return.
  switch (verdict) {
    case Verdict::kSent:
      return "sent";
    case Verdict::kQueued:
      return "queued";
    case Verdict::kDropped:
      return "dropped";
    case Verdict::kFailed:
      break;
  }
  return "failed";
}

// Why the service did not take a statistic: the result and the cloud client's reason.
std::string FailureText(const SendOutcome& outcome) {
  std::string text = "result " + ozo::HexNumber(static_cast<uint32_t>(outcome.result));
  // Just these two codes have a text of their own. For others meaning stays null, and the client's
  // reason is used if there is one.
  const char* meaning =
      outcome.result == ozo::rcNotReady           ? "the service cannot be reached or is not ready"
      : outcome.result == ozo::rcOperationTimeout ? "the service did not answer in time"
                                                  : nullptr;
  // The service's own answer says more than the code; without one the code's meaning does.
  if (outcome.failure.starts_with("HTTP status") ||
      (meaning == nullptr && !outcome.failure.empty())) {
    return text + ": " + outcome.failure;
  }
  return meaning != nullptr ? text + ": " + meaning : text;
}

void Print(const SendOptions& options, const SendOutcome& outcome) {
  // The JSON form returns early, so that standard output holds one document and no prose.
  if (options.json) {
    vynd::JsonDocument document = {
        {"name", options.name},
        {"stat_id", ozo::HexNumber(outcome.stat_id)},
        {"service", outcome.service},
        {"service_url", outcome.service_url},
        {"stream", outcome.stream},
        {"payload_size", outcome.payload_size},
        {"outcome", VerdictName(VerdictOf(outcome))},
        {"result", ozo::HexNumber(static_cast<uint32_t>(outcome.result))},
        {"reason", outcome.dropped.value_or(outcome.failure)},
        {"dropped_by", outcome.dropped_by},
    };
    // The keys warning and stored appear just when there is something to tell, so a reader of the
    // JSON has to expect them to be absent.
    if (!outcome.warning.empty()) {
      document["warning"] = outcome.warning;
    }
    if (outcome.stored) {
      document["stored"] = {{"id", outcome.stored->id},
                            {"service", outcome.stored->service},
                            {"form", vyn::PayloadFormName(outcome.stored->form)},
                            {"size", outcome.stored->payload.size()}};
    }
    std::cout << vynd::JsonText(document) << "\n";
    return;
  }
  std::printf("Statistic \"%s\" (id %s, %zu bytes, service %s): ", options.name.c_str(),
              ozo::HexNumber(outcome.stat_id).c_str(), outcome.payload_size,
              outcome.service.c_str());
  if (ozo::Failed(outcome.result)) {
    std::printf("not delivered: the service at %s did not take it (%s).\n",
                outcome.service_url.c_str(), FailureText(outcome).c_str());
  } else if (outcome.dropped) {
    std::printf("%s: %s; nothing was sent.\n",
                outcome.dropped_by == "policy" ? "refused by the send policy"
                                               : "dropped by the statistics sender",
                outcome.dropped->c_str());
  } else if (!outcome.stream.empty()) {
    // The embedded service's address is of no use once this command ends, so the suggested command
    // shows the word URL in its place.
    std::string drain = "vynhost queue --drain --data " + outcome.data_root + " --service-url " +
                        (outcome.embedded ? std::string("URL") : outcome.service_url);
    std::printf(
        "queued in the persistent stream \"%s\" under %s; nothing more is sent until `%s` "
        "sends it%s (`vynhost queue --data %s` lists it).\n",
        outcome.stream.c_str(), outcome.data_root.c_str(), drain.c_str(),
        outcome.embedded ? " to a service that runs: the embedded one stops with this command" : "",
        outcome.data_root.c_str());
  } else {
    std::printf("sent to %s; the service answered rcOk.\n", outcome.service_url.c_str());
  }
  if (outcome.stored) {
    std::printf(
        "The embedded service stored it as row %lld under service %s, %s, equal to what "
        "was sent.\n",
        static_cast<long long>(outcome.stored->id), outcome.stored->service.c_str(),
        vyn::PayloadFormName(outcome.stored->form).c_str());
  } else if (outcome.embedded && VerdictOf(outcome) == Verdict::kSent) {
    std::printf("The embedded service holds no equal record.\n");
  }
}

int RunSend(const GlobalOptions& global, const SendOptions& options) {
  // The work runs inside RunReported, to which the exceptions raised by the checks and by Send
  // pass.
  return RunReported("vynhost send", options.json, [&] {
    CheckOptions(options);
    SendOutcome outcome = Send(global, options);
    Print(options, outcome);
    Verdict verdict = VerdictOf(outcome);
    // An external service is taken at its word, while the embedded one can be looked into, so
    // there a successful send also needs the stored row. Queued counts as delivered: the record is
    // in the persistent stream although the service has not seen it.
    bool delivered = verdict == Verdict::kQueued ||
                     (verdict == Verdict::kSent && (!outcome.embedded || outcome.stored));
    // The module's reason for a drop is printed already; for a failure the trace tells more.
    if (!delivered && !outcome.dropped && !outcome.trace_hint.empty()) {
      std::cerr << "vynhost send: " << outcome.trace_hint << "\n";
    }
    return delivered ? kExitOk : kExitFailure;
  });
}

}  // namespace

void AddSendCommand(CLI::App& app, const GlobalOptions& options, int& exit_code) {
  CLI::App* send = app.add_subcommand(
      "send",
      "Send one statistic NAME through the module as a host component does: ask the send policy "
      "(NeedToSend), hand a text record (--text) or the bytes of a file (--file, --stat-id) to "
      "the statistics sender, which sends it to the service of the settings (service_url, "
      "--service-url; without one an embedded service) and waits for the answer, or queues it "
      "when it belongs to a persistent stream; report it sent (DataSent)");
  // The options are held by a shared pointer because CLI11 fills them and runs the callback after
  // this function has returned. The callback's copy keeps them alive until then.
  auto parsed = std::make_shared<SendOptions>();
  send->add_option("name", parsed->name, "The statistic's name (its key in the send policy)")
      ->required();
  CLI::Option* text = send->add_option(
      "--text", parsed->text,
      "Send a text record holding TEXT (its statistic id is its type id 0x5d7e0a07)");
  CLI::Option* file =
      send->add_option("--file", parsed->file, "Send the bytes of FILE as the statistic's payload");
  send->add_option("--stat-id", parsed->stat_id,
                   "The statistic id of --file's bytes (decimal or 0x-hexadecimal)");
  send->add_option("--data", parsed->data,
                   "Data folder DIR whose settings file, counters and queues the module uses "
                   "(default: a temporary one whose settings let NAME through, unless the "
                   "member or permitted setting says no)")
      ->check(CLI::ExistingDirectory);
  send->add_option("--service-url", parsed->service_url, kServiceUrlHelp);
  send->add_option("--public-key", parsed->public_key,
                   "PEM public key of the service, for the encrypted statistic 0x1b94b70b, "
                   "instead of the public_key_path setting (only with a service URL)")
      ->check(CLI::ExistingFile);
  send->add_option("--key-id", parsed->key_id,
                   "The service's id of the public key (decimal or 0x-hexadecimal), instead of "
                   "the public_key_id setting");
  send->add_flag("--json", parsed->json, "Print the result as JSON");
  // options and exit_code are captured by reference, so the caller's objects have to outlive the
  // parsing. The two option pointers belong to the subcommand and stay valid with it.
  send->callback([&options, &exit_code, parsed, text, file] {
    // The number of occurrences tells an empty text from a missing one: --text "" gives a count of
    // 1 and sends an empty note.
    parsed->has_text = text->count() != 0;
    parsed->has_file = file->count() != 0;
    exit_code = RunSend(options, *parsed);
  });
}

}  // namespace vynhost
