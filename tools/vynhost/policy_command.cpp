/*
 * Implements the `policy` subcommand over a data folder. A decision loads the module into a
 * reference host, creates its send policy and asks it about one statistic; the policy returns just
 * a result code, so the decision's name and the refusal's reason are taken from the trace lines
 * captured meanwhile. The listing reads the settings file through a host of its own and creates no
 * policy. Both paths first require the settings file, report failures by throwing, and print
 * either text or JSON.
 */
#include "tools/vynhost/policy_command.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "SendChecker/policy_settings.h"
#include "SendChecker/settings_file.h"
#include "cloud/switchable_checks.h"
#include "host/host_object.h"
#include "ozo/text.h"
#include "refhost/config/host_config.h"
#include "refhost/reference_host.h"
#include "service/json_text.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/drop_reasons.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "tools/vynhost/settings_file_check.h"
#include "tools/vynhost/text_table.h"
#include "vyn/class_ids.h"
#include "vyn/vyn_checker.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/permission_provider.h"
#include "vynhost/client_config.h"

namespace vynhost {
namespace {

// How the policy's trace line about its construction failure begins.
constexpr std::string_view kConstructionFailedLine = "Can not construct SendChecker: ";

// Filled by the command line parser. The statistic is empty with --list, as the two exclude each
// other.
struct PolicyOptions {
  std::string data;
  std::string statistic;
  bool list = false;
  bool json = false;
};

// The decision as the policy gave it.
struct Decision {
  // Starts as a refusal until the policy has answered; name and reason stay empty when the trace
  // does not yield them.
  ozo::ResultCode result = ozo::rcFalse;
  std::string name;
  std::string reason;
};

std::string Utf8(std::u16string_view text) {
  return ozo::ToUtf8(text);
}

// The last captured line that contains `fragment`, or empty.
std::string LastLineWith(const std::vector<std::string>& lines, std::string_view fragment) {
  // Searches from the end, so when several lines contain the fragment the newest one is returned.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(fragment) != std::string::npos) {
      return *it;
    }
  }
  return {};
}

// " (<text>)", or nothing for an empty text.
std::string InParentheses(const std::string& text) {
  return text.empty() ? std::string() : " (" + text + ")";
}

// Lower-case digits without a prefix or leading zeros, so 255 gives "ff". A 32-bit value needs at
// most eight digits, which fits the buffer.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", value);
  return text;
}

// Gets one decision from the module's policy and prints it. The order matters: the tracer and the
// two answer services must be in the host before the policy is created, and the policy must be
// released before the command ends, or its counters are not saved.
int RunDecision(const GlobalOptions& global, const PolicyOptions& options) {
  const refhost::HostConfig config = DataRootConfig(options.data, global);
  // Checked before the module is loaded, so a missing settings file is reported as such and not as
  // a policy that cannot be created.
  RequireSettingsFile(config);
  std::unique_ptr<ModuleLibrary> module = LoadModule(global);
  ozo::ref_ptr<ozo::HostObject<LineCaptureTracer>> capture;
  auto host =
      std::make_unique<refhost::ReferenceHost>(config, [&](ozo::ref_ptr<ozo::ITracer> inner) {
        // Wraps the host's own tracer and picks out three kinds of line: send, refusal and
        // construction failure. The outer reference keeps the captured lines readable after the
        // host is gone.
        capture = ozo::MakeHostObject<LineCaptureTracer>(
            std::move(inner),
            std::vector<std::string>{std::string(kPolicySendLine), std::string(kPolicyRefusalLine),
                                     std::string(kConstructionFailedLine)});
        return ozo::ref_ptr<ozo::ITracer>(capture.get());
      });
  // The membership and permission answers of the settings, as the cloud client would give them.
  cloud::CloudClientConfig answers = CloudClientConfigOf(config);
  // One object answers for both interfaces, so it is registered twice below. Its three values come
  // from the settings, not from a cloud service.
  auto checks = ozo::MakeHostObject<cloud::SwitchableChecks>(answers.member, answers.permitted,
                                                             answers.status_ok);
  host->locator()->AddService<vyn::IVynMembershipCheck>(checks);
  host->locator()->AddService<vyn::IVynPermissionProvider>(checks);

  ozo::ref_ptr<ozo::IObjectFactory> factory;
  ozo::ResultCode rc =
      module->GetObjectFactory(host->locator(), vyn::kSendCheckerClassId, factory.put());
  // A successful result with no factory is treated as a failure too, since the factory is used
  // right after this.
  if (ozo::Failed(rc) || !factory) {
    throw std::runtime_error("the module offers no send policy (result " + Hex(rc) + ")");
  }
  ozo::ref_ptr<vyn::IVynChecker> checker;
  rc = factory->CreateInstance(host->locator(), vyn::IVynChecker::kId, checker.put_void());
  if (ozo::Failed(rc)) {
    // The result code says little about why construction failed; the policy's own trace line
    // carries the cause.
    std::string line = LastLineWith(capture->Captured(), kConstructionFailedLine);
    // Searching for the marker again drops whatever the tracer put before it. With no such line
    // captured the text is empty, nothing is found, and the message ends at the result code.
    size_t at = line.find(kConstructionFailedLine);
    std::string message = "cannot create the send policy over " + SettingsFilePath(config) +
                          " (result " + Hex(rc) + ")";
    if (at != std::string::npos) {
      // Keeps the part after the marker: a line ending in "Can not construct SendChecker: no
      // streams" adds ": no streams".
      message += ": " + line.substr(at + kConstructionFailedLine.size());
    }
    throw std::runtime_error(message + InParentheses(TraceHint(config, {})));
  }
  std::u16string statistic = ozo::FromUtf8(options.statistic);
  Decision decision;
  // Copies the UTF-16 code units one by one into the string type the interface takes.
  decision.result = checker->NeedToSend(ozo::types::wstring_t(statistic.begin(), statistic.end()));
  // The policy saves its counters when it is released.
  checker.reset();
  // The factory and then the host follow the policy, so the objects the policy was created with
  // outlive it.
  factory.reset();
  host.reset();
  // A refusal is not a failure: rcFalse passes this check and is printed as a normal answer. The
  // check waits until the policy is released, so the counters are saved before an error is raised.
  if (ozo::Failed(decision.result)) {
    throw std::runtime_error("the send policy failed (result " + Hex(decision.result) + ")");
  }
  // The result chooses which trace line to look for: the send line for rcOk, the refusal line for
  // anything else that did not fail.
  std::string_view marker = decision.result == ozo::rcOk ? kPolicySendLine : kPolicyRefusalLine;
  std::string line = LastLineWith(capture->Captured(), marker);
  decision.name = PolicyDecisionName(line, options.statistic);
  if (decision.result != ozo::rcOk) {
    // A refusal line that yields no reason leaves it empty instead of failing the command.
    decision.reason = PolicyRefusalReason(line, options.statistic, decision.name).value_or("");
  }

  bool send = decision.result == ozo::rcOk;
  if (options.json) {
    std::cout << vynd::JsonText({{"statistic", options.statistic},
                                 {"send", send},
                                 {"result", static_cast<int64_t>(decision.result)},
                                 {"name", decision.name},
                                 {"reason", decision.reason}})
              << "\n";
    // Sending and not sending both exit with success; a script has to read "send" or "result" to
    // tell them apart.
    return kExitOk;
  }
  std::printf("Statistic: %s\n", options.statistic.c_str());
  std::printf("Decision:  %s\n", send ? "send (rcOk)" : "do not send (rcFalse)");
  if (!decision.name.empty()) {
    std::printf("Name:      %s\n", decision.name.c_str());
  }
  if (!send) {
    // Printed for every refusal, even when the reason is empty, unlike the name above.
    std::printf("Reason:    %s\n", decision.reason.c_str());
  }
  return kExitOk;
}

// Keeps numbers and booleans as JSON values. The ids are UTF-16 in the settings and are converted;
// the names, services and params are already narrow text.
void PrintSettingsJson(const vyn::StatisticSettings& settings) {
  vynd::JsonDocument statistics = vynd::JsonDocument::array();
  for (const vyn::StatisticItem& item : settings.items) {
    statistics.push_back({{"id", Utf8(item.id)},
                          {"name", std::string_view(item.name)},
                          {"probability", item.probability},
                          {"amount", item.amount},
                          {"time", item.time},
                          {"usersPercent", item.usersPercent},
                          {"checkVyn", item.checkVyn},
                          {"service", std::string_view(item.service)},
                          {"streamId", Utf8(item.streamId)},
                          {"params", std::string_view(item.params)}});
  }
  vynd::JsonDocument streams = vynd::JsonDocument::array();
  for (const vyn::StatisticStreamItem& stream : settings.streamItems) {
    streams.push_back({{"id", Utf8(stream.id)},
                       {"sizeLimit", stream.sizeLimit},
                       {"overflowPolicy", stream.overflowPolicy},
                       {"service", std::string_view(stream.service)},
                       {"checkVyn", stream.checkVyn}});
  }
  std::cout << vynd::JsonText(
                   {{"statistics", std::move(statistics)}, {"streams", std::move(streams)}})
            << "\n";
}

// Shows the same fields as the JSON form in two tables. Cells are matched to headers by position,
// so a new column needs its value at the same place in the AddRow call below it.
void PrintSettingsText(const vyn::StatisticSettings& settings) {
  using Align = TextTable::Align;
  TextTable statistics({{"ID"},
                        {"NAME"},
                        {"PROB", Align::kRight},
                        {"AMOUNT", Align::kRight},
                        {"HOURS", Align::kRight},
                        {"USERS", Align::kRight},
                        {"CHECKVYN"},
                        {"SERVICE"},
                        {"STREAM"},
                        {"PARAMS"}});
  for (const vyn::StatisticItem& item : settings.items) {
    statistics.AddRow({Utf8(item.id), std::string(item.name), std::to_string(item.probability),
                       std::to_string(item.amount), std::to_string(item.time),
                       std::to_string(item.usersPercent), item.checkVyn ? "yes" : "no",
                       std::string(item.service), Utf8(item.streamId), std::string(item.params)});
  }
  TextTable streams({{"ID"},
                     {"SIZELIMIT", Align::kRight},
                     {"OVERFLOW", Align::kRight},
                     {"SERVICE"},
                     {"CHECKVYN"}});
  for (const vyn::StatisticStreamItem& stream : settings.streamItems) {
    streams.AddRow({Utf8(stream.id), std::to_string(stream.sizeLimit),
                    std::to_string(stream.overflowPolicy), std::string(stream.service),
                    stream.checkVyn ? "yes" : "no"});
  }
  std::cout << "Statistics (" << settings.items.size() << ")\n"
            << statistics.Text() << "\nStreams (" << settings.streamItems.size() << ")\n"
            << streams.Text();
}

// Needs the host for its tracer and its service locator, which leads to the settings folder. The
// module is not loaded and no decision is asked for.
int RunList(const GlobalOptions& global, const PolicyOptions& options) {
  const refhost::HostConfig config = DataRootConfig(options.data, global);
  RequireSettingsFile(config);
  refhost::ReferenceHost host(config);
  vyn::StatisticSettings settings;
  ozo::ref_ptr<ozo::ITracer> tracer(host.tracer());
  // False means the settings could not be read; the message then names the file and adds a hint
  // about the trace when there is one.
  if (!vyn::ReadSettingsFile(host.locator(), tracer, vyn::SettingsDataFolder(host.locator()),
                             settings)) {
    throw std::runtime_error("cannot read the settings file " + SettingsFilePath(config) +
                             InParentheses(TraceHint(config, {})));
  }
  if (options.json) {
    PrintSettingsJson(settings);
  } else {
    PrintSettingsText(settings);
  }
  return kExitOk;
}

// Runs the chosen mode inside RunReported, passing on the JSON flag, so neither mode handles its
// own exceptions.
int RunPolicy(const GlobalOptions& global, const PolicyOptions& options) {
  return RunReported("vynhost policy", options.json, [&] {
    return options.list ? RunList(global, options) : RunDecision(global, options);
  });
}

}  // namespace

void AddPolicyCommand(CLI::App& app, const GlobalOptions& options, int& exit_code) {
  CLI::App* policy = app.add_subcommand(
      "policy",
      "Ask the send policy whether statistic ID may be sent now (this counts as a decision: its "
      "random generator advances and is saved; the membership and permission answers are the "
      "settings member and permitted), or list its settings file");
  // Shared with the callback, which runs during parsing, after this function has returned. The
  // global options and the exit code are captured by reference and must outlive the parse.
  auto parsed = std::make_shared<PolicyOptions>();
  policy
      ->add_option("--data", parsed->data,
                   "Data folder DIR: the host's data root and data folder (%DataRoot%, %Data%), "
                   "which holds vyn_helper.xms or vyn_helper.xml and the saved counters")
      ->required()
      ->check(CLI::ExistingDirectory);
  // Not marked as required, because --list works without it; the callback makes that check.
  CLI::Option* statistic =
      policy->add_option("id", parsed->statistic, "Statistic id, compared exactly");
  CLI::Option* list =
      policy->add_flag("--list", parsed->list, "Print the statistics and streams of the settings");
  list->excludes(statistic);
  policy->add_flag("--json", parsed->json, "Print the result as JSON");
  policy->callback([&options, &exit_code, parsed, statistic] {
    // Counts occurrences instead of testing for an empty text, so an id given as "" still reaches
    // the policy.
    if (!parsed->list && statistic->count() == 0) {
      throw CLI::RequiredError("a statistic id or --list");
    }
    exit_code = RunPolicy(options, *parsed);
  });
}

}  // namespace vynhost
