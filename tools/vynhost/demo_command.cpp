/*
 * Runs the demo once, prints its report as JSON or as tables, and turns the verdict into the exit
 * code. The command line is parsed into a shared options object, which the subcommand's callback
 * hands to RunDemoCommand; that calls RunDemo and passes the finished report to one of the two
 * printers. Both printers only read the report, and the data root is removed after them, under the
 * same condition by which the text output calls it kept or removed. An exception from RunDemo ends
 * the command before any of the report is printed.
 */
#include "tools/vynhost/demo_command.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "service/json_text.h"
#include "tools/vynhost/demo_files_report.h"
#include "tools/vynhost/demo_run.h"
#include "tools/vynhost/embedded_service.h"
#include "vyn/statistics_envelope.h"

namespace vynhost {
namespace {

// The timeout is parsed as a plain number of seconds and converted in RunDemoCommand; the other
// run options are parsed straight into the structure RunDemo takes.
struct DemoCommandOptions {
  DemoOptions run;
  uint32_t timeout_seconds = 45;
  bool json = false;
};

// What the check of one statistic found, in words: "ok", or its faults.
std::string CheckText(const StatisticOutcome& outcome) {
  const DeliveryResult& d = outcome.delivery;
  // Held records must stay in the queue, so a single arrival is the fault here, and the usual
  // comparison with what was sent is not consulted.
  if (outcome.held) {
    return d.received == 0 ? "ok (held in the queue)"
                           : "FAILED: " + std::to_string(d.received) + " arrived while held";
  }
  // Duplicates get this far only where the delivery allows them, because Verified rejects them
  // otherwise; 2 of them read as "ok (2 sent again)".
  if (d.Verified(outcome.expected)) {
    return d.duplicates == 0 ? "ok" : "ok (" + std::to_string(d.duplicates) + " sent again)";
  }
  std::string text;
  auto add = [&text](size_t count, const char* what) {
    if (count != 0) {
      text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + what;
    }
  };
  add(d.missing, "missing");
  add(d.duplicates, "duplicated");
  add(d.unexpected, "not sent");
  // These rows are already among the unexpected ones: one refused record that arrived reads "1 not
  // sent, 1 refused yet arrived".
  add(d.refused_arrived, "refused yet arrived");
  add(d.misrouted, "wrong service or form");
  return "FAILED: " + text;
}

void PrintJson(const DemoReport& report) {
  vynd::JsonDocument statistics = vynd::JsonDocument::array();
  for (const StatisticOutcome& outcome : report.statistics) {
    const DemoStatistic& statistic = *outcome.statistic;
    const DeliveryResult& d = outcome.delivery;
    vynd::JsonDocument drop_reasons = vynd::JsonDocument::object();
    for (const auto& [reason, count] : outcome.dropped) {
      drop_reasons[reason] = count;
    }
    // Payloads are raw bytes that need not be valid text, so they are written as hexadecimal
    // digits.
    vynd::JsonDocument sent_payloads = vynd::JsonDocument::array();
    for (const Payload& payload : outcome.expected.sent) {
      sent_payloads.push_back(ozo::HexOfBytes(payload));
    }
    vynd::JsonDocument dropped_payloads = vynd::JsonDocument::array();
    for (const Payload& payload : outcome.expected.dropped) {
      dropped_payloads.push_back(ozo::HexOfBytes(payload));
    }
    // For a held statistic, verified means that nothing arrived, the same rule CheckText applies,
    // so both outputs give the same verdict.
    statistics.push_back({
        {"key", ozo::ToUtf8(statistic.key)},
        {"name", statistic.name},
        {"stat_id", ozo::HexNumber(statistic.stat_id)},
        {"service", outcome.expected.service},
        {"form", vyn::PayloadFormName(outcome.expected.form)},
        {"stream", ozo::ToUtf8(statistic.stream_id)},
        {"records", outcome.records},
        {"sent", outcome.sent},
        {"dropped", outcome.DroppedTotal()},
        {"drop_reasons", std::move(drop_reasons)},
        {"queued", outcome.queued},
        {"received", d.received},
        {"missing", d.missing},
        {"duplicates", d.duplicates},
        {"unexpected", d.unexpected},
        {"misrouted", d.misrouted},
        {"held", outcome.held},
        {"verified", outcome.held ? d.received == 0 : d.Verified(outcome.expected)},
        {"sent_payloads", std::move(sent_payloads)},
        {"dropped_payloads", std::move(dropped_payloads)},
    });
  }
  // The seconds are rounded to the nearest whole number by adding a half before the cast: 12.6
  // becomes 13.1 and is written as 13.
  vynd::JsonDocument document = {
      {"module", report.module_path},
      {"service_url", report.service_url},
      {"data_root", report.data_root},
      {"data_root_kept", report.data_root_kept},
      {"checks",
       {{"member", report.member},
        {"permitted", report.permitted},
        {"status_ok", report.status_ok},
        {"sending_allowed", report.execution_mode_allows_sending}}},
      {"queue_held_by", report.queue_held_by},
      {"restart",
       {{"module_unloadable", report.restart.module_unloadable},
        {"queued_items", report.restart.queued_items},
        {"queued_bytes", report.restart.queued_bytes}}},
      {"requested_refusals", report.requested_refusals},
      {"service_refusals", report.service_refusals},
      {"items_left", report.items_left},
      {"foreign_rows", report.foreign_rows},
      {"complete", report.complete},
      {"statistics", std::move(statistics)},
      {"files", FileRoadJson(report.files)},
      {"seconds", static_cast<int64_t>(report.seconds + 0.5)},
      {"verified", report.Verified()},
  };
  std::cout << vynd::JsonText(document) << "\n";
}

// Prints the facts of the run first, then one row per statistic, the drop reasons, whatever was
// held, left over or foreign, the files, and last the verdict.
void PrintText(const DemoReport& report) {
  std::printf("vynhost demo\n");
  std::printf("  module     %s (loaded with dlopen, twice)\n", report.module_path.c_str());
  std::printf("  service    %s (embedded; encrypted statistics under key %u)\n",
              report.service_url.c_str(), kEmbeddedKeyId);
  // Agrees with RunDemoCommand, which removes the directory only when the run verified and
  // data_root_kept is false; a failed run therefore also reads as kept.
  std::printf("  data root  %s%s\n", report.data_root.c_str(),
              report.data_root_kept || !report.Verified() ? " (kept)" : " (removed afterwards)");
  auto yes = [](bool answer) { return answer ? "yes" : "no"; };
  std::printf(
      "  settings   member %s, permitted %s, status_ok %s, sending_allowed %s (host settings)\n\n",
      yes(report.member), yes(report.permitted), yes(report.status_ok),
      yes(report.execution_mode_allows_sending));
  std::printf(
      "Restart after run 1: %s; %llu records (%llu bytes) waited in the persistent "
      "queues.\n",
      report.restart.module_unloadable
          ? "every module object released (ozoCanUnloadModule: rcOk)"
          : "FAILED: module objects still alive (ozoCanUnloadModule: rcFalse)",
      static_cast<unsigned long long>(report.restart.queued_items),
      static_cast<unsigned long long>(report.restart.queued_bytes));
  if (report.requested_refusals != 0) {
    std::printf("The service refused %u of the requests (asked for %u) before accepting again.\n",
                report.service_refusals, report.requested_refusals);
  }
  // The header and the rows below share their column widths, so a width changed in one must change
  // in the other; the numbers are right-aligned in both.
  std::printf("\n%-14s %-10s %-8s %-9s %7s %5s %7s %6s %8s  %s\n", "STATISTIC", "STAT ID",
              "SERVICE", "FORM", "RECORDS", "SENT", "DROPPED", "QUEUED", "RECEIVED", "CHECK");
  for (const StatisticOutcome& outcome : report.statistics) {
    // The temporary strings behind each c_str() live until the whole printf call ends, so the
    // pointers stay valid while it reads them.
    std::printf("%-14s %-10s %-8s %-9s %7u %5u %7u %6u %8zu  %s\n",
                ozo::ToUtf8(outcome.statistic->key).c_str(),
                ozo::HexNumber(outcome.statistic->stat_id).c_str(),
                outcome.expected.service.c_str(),
                vyn::PayloadFormName(outcome.expected.form).c_str(), outcome.records, outcome.sent,
                outcome.DroppedTotal(), outcome.queued, outcome.delivery.received,
                CheckText(outcome).c_str());
  }
  std::printf("\nDropped records, by the send policy's reason:\n");
  for (const StatisticOutcome& outcome : report.statistics) {
    for (const auto& [reason, count] : outcome.dropped) {
      std::printf("  %-14s %-36s %5u\n", ozo::ToUtf8(outcome.statistic->key).c_str(),
                  reason.c_str(), count);
    }
  }
  std::printf("\n");
  if (!report.queue_held_by.empty()) {
    std::printf("Held back by the settings: %s.\n", report.queue_held_by.c_str());
  }
  // Whether the leftover records can still be drained depends on the data root outliving the
  // command, so the advice follows the same condition as the data root line near the top.
  if (report.items_left != 0) {
    bool kept = report.data_root_kept || !report.Verified();
    std::printf(
        "%llu records are still in the persistent queues; %s\n",
        static_cast<unsigned long long>(report.items_left),
        kept ? ("nothing more is sent until `vynhost queue --drain --data " + report.data_root +
                " --service-url URL` sends them to a service that runs (the demo's "
                "embedded service has stopped).")
                   .c_str()
             : "they go with the temporary data root (--data DIR keeps it).");
  }
  if (report.foreign_rows != 0) {
    std::printf("FAILED: the service holds %zu records of statistics the demo never sent.\n",
                report.foreign_rows);
  }
  if (!report.complete) {
    std::printf("FAILED: the service had not received everything before the time-out.\n");
  }
  PrintFileRoad(report.files);
  for (const FileOutcome& outcome : report.files.files) {
    if (!outcome.fault.empty()) {
      std::printf("FAILED: %s did not end where the rules say: %s.\n", outcome.file->name.c_str(),
                  outcome.fault.c_str());
    }
  }
  // The closing sentence adapts to the settings: with a queue held back, passing means the
  // persistent records stayed put, and with storing refused it means no file was stored.
  if (report.Verified()) {
    std::printf(
        "Verification passed: every record the policy allowed arrived exactly as sent "
        "(scrambled and encrypted payloads decoded), nothing it refused arrived, and "
        "every record of the persistent stream %s; every file ended where the rules say, %s "
        "(%.1f s)\n",
        report.queue_held_by.empty() ? "arrived across the restart"
                                     : "stayed in its queue, as the settings hold it back",
        report.files.storing_allowed
            ? "the uploaded ones held by the service with their own MD5 digest."
            : "none stored, as the send policy refuses the storage's statistic.",
        report.seconds);
  } else {
    std::printf("Verification FAILED (%.1f s); the trace is in %s/vynhost.log.\n", report.seconds,
                report.data_root.c_str());
  }
}

// Only a verified report gives kExitOk. A caught exception returns from inside the handler, so the
// printers and the clean-up see only a report that RunDemo finished.
int RunDemoCommand(const GlobalOptions& global, DemoCommandOptions& options) {
  options.run.timeout = std::chrono::seconds(options.timeout_seconds);
  DemoReport report;
  try {
    report = RunDemo(global, options.run);
  } catch (const std::exception& e) {
    return ReportFailure("vynhost demo", e.what(), kExitFailure, options.json);
  }
  if (options.json) {
    // Standard output holds nothing but the JSON document, so that a program can parse it; the
    // file faults go to standard error.
    PrintJson(report);
    for (const FileOutcome& outcome : report.files.files) {
      if (!outcome.fault.empty()) {
        std::cerr << "vynhost demo: " << outcome.file->name
                  << " did not end where the rules say: " << outcome.fault << "\n";
      }
    }
  } else {
    PrintText(report);
  }
  // Removal comes after printing and only on success, so the log named in the failure message is
  // not deleted here.
  bool verified = report.Verified();
  if (verified && !report.data_root_kept) {
    // The error_code overload does not throw on a file system error; a failed clean-up leaves the
    // exit code as the verification set it.
    std::error_code ignored;
    std::filesystem::remove_all(report.data_root, ignored);
  }
  return verified ? kExitOk : kExitFailure;
}

}  // namespace

void AddDemoCommand(CLI::App& app, const GlobalOptions& options, int& exit_code) {
  CLI::App* demo = app.add_subcommand(
      "demo",
      "Run the main job: the module sends a few hundred statistics through the reference host "
      "and cloud client to the embedded service and hands a few files to its P2P file storage, "
      "restarts once, uploads the cached files, and what arrived is verified. "
      "The settings member, permitted, status_ok and sending_allowed apply; service_url must be "
      "empty");
  // The callback runs after this function has returned, so it keeps the parsed options alive
  // through its own copy of the shared pointer, while options and exit_code are held by reference
  // and must outlive the parse.
  auto parsed = std::make_shared<DemoCommandOptions>();
  demo->add_flag("--json", parsed->json, "Print the result as JSON");
  demo->add_option("--data", parsed->run.data_root,
                   "Use and keep the data root DIR (missing or empty) instead of a temporary one");
  demo->add_option("--refuse-first", parsed->run.refuse_first,
                   "The service refuses the first N requests of the second run's persistent "
                   "stream, then accepts; the queue sends them again")
      ->check(CLI::Range(0, 1000));
  demo->add_option("--timeout", parsed->timeout_seconds,
                   "Longest wait in seconds for the service to receive everything")
      ->check(CLI::Range(1, 600))
      ->capture_default_str();
  demo->callback([&options, &exit_code, parsed] { exit_code = RunDemoCommand(options, *parsed); });
}

}  // namespace vynhost
