/*
 * Implements the `queue` subcommand: listing, draining or purging the persistent queues under a
 * data root. Listing and purging both start from a snapshot of the queue database; draining goes
 * to the drain code before a snapshot is taken and prints its progress and final report. A purge
 * looks its target up in the snapshot and then deletes it through the queue factory. The parser's
 * callback settles the mode and derived options first, and the printers and modes rely on that.
 */
#include "tools/vynhost/queue_command.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cloud/queue_factory_impl.h"
#include "cloud/queue_store.h"
#include "host/host_object.h"
#include "ozo/hex_text.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/config/host_config.h"
#include "refhost/host_allocator.h"
#include "service/json_text.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/queue_drain.h"
#include "tools/vynhost/queue_listing.h"
#include "tools/vynhost/queue_snapshot.h"
#include "tools/vynhost/text_table.h"
#include "vyn/statistics_envelope.h"

namespace vynhost {
namespace {

// Most leading bytes of an item --hex shows.
constexpr size_t kMaxHexBytes = 4096;

// Filled by the parser except for `purging`, which the callback sets, as it does `items` when
// --hex is given.
struct QueueOptions {
  std::string data;
  bool items = false;
  // 0 means that no leading bytes were asked for; the option itself accepts 1 to 4096.
  size_t hex = 0;
  bool json = false;
  bool drain = false;
  std::string purge;
  bool purging = false;
  bool yes = false;
  uint32_t timeout_seconds = 30;
  std::string service_url;
};

// "1 record" or "N records".
std::string Records(uint64_t items) {
  return std::to_string(items) + (items == 1 ? " record" : " records");
}

// "1 record remains" or "N records remain".
std::string Remain(uint64_t items) {
  return Records(items) + (items == 1 ? " remains" : " remain");
}

// The names used as "end" in the drain's JSON. The switch has no default, so compilers that check
// enum switches can point out a new value; anything not listed falls through to "timeout".
const char* EndName(DrainEnd end) {
  switch (end) {
    case DrainEnd::kEmpty:
      return "empty";
    case DrainEnd::kHeld:
      return "held";
    case DrainEnd::kStopped:
      return "stopped";
    case DrainEnd::kTimeout:
      break;
  }
  return "timeout";
}

// The payload form of an item, "-" when it is not a statistic envelope.
std::string FormText(const QueueItemInfo& item) {
  return item.form ? vyn::PayloadFormName(*item.form) : "-";
}

// One item of a queue in the listing: its number, size, statistic id, form and first bytes.
std::string ItemLine(size_t index, const QueueItemInfo& item) {
  char fixed[48];
  std::snprintf(fixed, sizeof fixed, "  %6zu %8zu bytes  ", index, item.size);
  std::string id = item.stat_id ? ozo::HexNumber(*item.stat_id) : "-";
  std::string form = FormText(item);
  // Pads to a fixed width so that the columns line up, and the maximum keeps longer texts from
  // being cut: "-" becomes ten characters, while an id of twelve stays whole.
  id.resize(std::max<size_t>(id.size(), 10), ' ');
  form.resize(std::max<size_t>(form.size(), 9), ' ');
  return fixed + id + " " + form + " " + ozo::HexOfBytes(item.head);
}

// Prints one document with the queues and their totals. Optional parts are left out instead of
// being written as null, so a reader has to test for their presence.
void PrintJson(const std::string& root, const std::vector<QueueInfo>& queues,
               const QueueOptions& options) {
  QueueInfo totals = QueueTotals(queues);
  vynd::JsonDocument list = vynd::JsonDocument::array();
  for (const QueueInfo& queue : queues) {
    vynd::JsonDocument entry = {
        {"name", queue.name}, {"items", queue.items}, {"bytes", queue.bytes}};
    if (options.items) {
      vynd::JsonDocument items = vynd::JsonDocument::array();
      for (const QueueItemInfo& item : queue.item_list) {
        vynd::JsonDocument described = {{"size", item.size}};
        // Both members appear together or not at all. Their absence marks an item that is not a
        // statistic envelope, which the text listing shows as "-".
        if (item.stat_id) {
          described["stat_id"] = ozo::HexNumber(*item.stat_id);
          described["form"] = FormText(item);
        }
        // Without --hex the member is left out, so an empty "head" is seen only when bytes were
        // asked for.
        if (options.hex != 0) {
          described["head"] = ozo::HexOfBytes(item.head);
        }
        items.push_back(std::move(described));
      }
      entry["item_list"] = std::move(items);
    }
    list.push_back(std::move(entry));
  }
  std::cout << vynd::JsonText({{"data_root", root},
                               {"queues", std::move(list)},
                               {"items", totals.items},
                               {"bytes", totals.bytes}})
            << "\n";
}

// Prints one row per queue, with its items as free lines under that row when they were asked for.
void PrintText(const std::string& root, const std::vector<QueueInfo>& queues,
               const QueueOptions& options) {
  QueueInfo totals = QueueTotals(queues);
  std::printf("Persistent queues under %s\n\n", root.c_str());
  using Align = TextTable::Align;
  TextTable table({{"QUEUE"}, {"ITEMS", Align::kRight}, {"BYTES", Align::kRight}});
  for (const QueueInfo& queue : queues) {
    table.AddRow({queue.name, std::to_string(queue.items), std::to_string(queue.bytes)});
    if (options.items) {
      // Numbering starts again at 1 in each queue; the numbers are positions in the listing, not
      // stored ids.
      size_t index = 0;
      for (const QueueItemInfo& item : queue.item_list) {
        table.AddLine(ItemLine(++index, item));
      }
    }
  }
  // The heading went out through printf and the table goes through cout. Their order holds while
  // the standard streams stay synchronised with stdio, which is the default.
  std::cout << table.Text();
  std::printf("\nqueues: %zu, items: %llu, bytes: %llu\n", queues.size(),
              static_cast<unsigned long long>(totals.items),
              static_cast<unsigned long long>(totals.bytes));
}

// Gives the report as the drain code made it. "end" is the recorded reason even when no record is
// left, whereas the text form then says that every queue is empty.
void PrintDrainJson(const DrainReport& report) {
  vynd::JsonDocument queues = vynd::JsonDocument::array();
  for (const DrainedQueue& queue : report.queues) {
    queues.push_back({{"name", queue.name},
                      {"items_before", queue.items_before},
                      {"bytes_before", queue.bytes_before},
                      {"items", queue.items},
                      {"bytes", queue.bytes},
                      {"unknown_stream", queue.unknown_stream},
                      {"held_by", queue.held_by}});
  }
  // Seconds are rounded to the nearest whole number by adding a half before the cast: 2.4 gives 2
  // and 2.5 gives 3.
  std::cout << vynd::JsonText({{"data_root", report.data_root},
                               {"service_url", report.service_url},
                               {"cycles", report.cycles},
                               {"end", EndName(report.end)},
                               {"queues", std::move(queues)},
                               {"last_failure", report.last_failure},
                               {"items_before", report.ItemsBefore()},
                               {"sent", report.ItemsSent()},
                               {"items", report.ItemsLeft()},
                               {"seconds", static_cast<int64_t>(report.seconds + 0.5)}})
            << "\n";
}

// Prints the table first, then a line for each queue that needs explaining, then one closing
// sentence on how the drain ended.
void PrintDrainText(const DrainReport& report, const QueueOptions& options) {
  using Align = TextTable::Align;
  TextTable table(
      {{"QUEUE"}, {"BEFORE", Align::kRight}, {"SENT", Align::kRight}, {"LEFT", Align::kRight}});
  for (const DrainedQueue& queue : report.queues) {
    // The counts are unsigned, so a queue that grew from 3 to 5 records must give 0 here and not a
    // huge wrapped number.
    uint64_t gone = queue.items_before > queue.items ? queue.items_before - queue.items : 0;
    // Records of an unknown stream were removed, not delivered. A queue that went from 4 to 0 that
    // way shows 0 sent, and the line printed below accounts for the 4.
    table.AddRow({queue.name, std::to_string(queue.items_before),
                  std::to_string(queue.unknown_stream ? 0 : gone), std::to_string(queue.items)});
  }
  std::cout << "\n" << table.Text();
  std::printf("\n");
  for (const DrainedQueue& queue : report.queues) {
    if (queue.unknown_stream && queue.items_before != queue.items) {
      std::printf("%s: removed unsent (%s), as the send policy knows no such stream.\n",
                  queue.name.c_str(), Records(queue.items_before - queue.items).c_str());
    }
    // A reason for holding back is of interest only while records are still there.
    if (queue.items != 0 && !queue.held_by.empty()) {
      std::printf("%s: %s held back: %s.\n", queue.name.c_str(), Records(queue.items).c_str(),
                  queue.held_by.c_str());
    }
  }
  uint64_t left = report.ItemsLeft();
  std::printf("Sent %s to %s in %u send cycle%s (%.1f s); ", Records(report.ItemsSent()).c_str(),
              report.service_url.c_str(), report.cycles, report.cycles == 1 ? "" : "s",
              report.seconds);
  // An empty result outranks the recorded reason: if the last record went just as the time ran
  // out, this says that every queue is empty, not that the drain timed out.
  switch (left == 0 ? DrainEnd::kEmpty : report.end) {
    case DrainEnd::kEmpty:
      std::printf("every queue is empty.\n");
      break;
    case DrainEnd::kHeld:
      std::printf("%s, held back as said above.\n", Remain(left).c_str());
      break;
    case DrainEnd::kStopped:
      std::printf(
          "%s: the queue sender stopped its cycles, as its last cycle found nothing it "
          "could send.\n",
          Remain(left).c_str());
      break;
    case DrainEnd::kTimeout:
      // The text built for the hint is a temporary; it lives until the end of this call, so its
      // characters may be passed to printf but not kept in a variable.
      std::printf(
          "%s after the time-out of %u s: the service did not acknowledge them in time%s.\n",
          Remain(left).c_str(), options.timeout_seconds,
          report.trace_hint.empty() ? "" : (" (" + report.trace_hint + ")").c_str());
      break;
  }
  // A failed request that a later cycle made good is not mentioned; it matters only when records
  // remain.
  if (left != 0 && !report.last_failure.empty()) {
    std::printf("The last request that failed: %s.\n", report.last_failure.c_str());
  }
}

// Runs the drain with a progress callback and prints the final report in the form asked for.
int RunDrain(const GlobalOptions& global, const QueueOptions& options, const std::string& root) {
  DrainOptions drain;
  drain.data_root = root;
  drain.service_url = options.service_url;
  drain.timeout = std::chrono::seconds(options.timeout_seconds);
  // Holds the count of the previous progress call; it starts at a value that no real count is
  // expected to match.
  uint64_t shown = UINT64_MAX;
  DrainReport report = DrainQueues(global, drain, [&](const DrainProgress& progress) {
    // Keeps standard output to the single JSON document that follows at the end.
    if (options.json) {
      return;
    }
    // Cycle 0 reports the state before anything is sent. Cycle 1 is always printed, later ones
    // only when the count changed: 5, 5, 5 and 2 records at cycles 0 to 3 print the opening line,
    // cycle 1 and cycle 3.
    if (progress.cycle == 0) {
      std::printf("Draining %s (%llu bytes) from the persistent queues under %s\n",
                  Records(progress.items).c_str(), static_cast<unsigned long long>(progress.bytes),
                  root.c_str());
    } else if (progress.cycle == 1 || progress.items != shown) {
      std::printf("send cycle %u: %s (%llu bytes)\n", progress.cycle,
                  progress.items == 0 ? "nothing remains" : Remain(progress.items).c_str(),
                  static_cast<unsigned long long>(progress.bytes));
    }
    shown = progress.items;
    // Output to a pipe or file is buffered, so without this the progress would show up late,
    // perhaps not before the end.
    std::fflush(stdout);
  });
  if (options.json) {
    PrintDrainJson(report);
  } else {
    PrintDrainText(report, options);
  }
  // The exit code follows from the records left and not from the reason the drain ended, so a
  // time-out with nothing left still counts as success.
  return report.ItemsLeft() == 0 ? kExitOk : kExitRecordsRemain;
}

// Deletes the queue `options.purge` with its records, after --yes; the exit code.
int RunPurge(const QueueOptions& options, const std::string& root,
             const std::vector<QueueInfo>& queues) {
  // Points into the caller's snapshot, which must stay unchanged while this function runs.
  const QueueInfo* target = nullptr;
  std::string names;
  for (const QueueInfo& queue : queues) {
    target = queue.name == options.purge ? &queue : target;
    // Collects the names of all queues for the message below, which is why the loop does not stop
    // at the match.
    names += (names.empty() ? "" : ", ") + queue.name;
  }
  if (target == nullptr) {
    throw std::runtime_error(
        "there is no queue \"" + options.purge + "\" under " + root +
        (names.empty() ? " (it holds no queues)" : " (queues: " + names + ")"));
  }
  // Comes after the name check, so a mistyped queue is reported even without --yes, and before the
  // queues are opened, so an unconfirmed purge changes nothing. The message tells what would be
  // lost.
  if (!options.yes) {
    throw UsageError("--purge deletes the queue \"" + target->name + "\" and its " +
                     Records(target->items) + " (" + std::to_string(target->bytes) +
                     " bytes) unsent; add --yes to confirm");
  }
  ozo::ref_ptr<ozo::IQueueFactory> factory;
  // Unlike the snapshot, this opens the queues for use, which a running host prevents; that case
  // gets its own message because the user can act on it.
  ozo::ResultCode rc = cloud::CreateQueueFactory(root, factory);
  if (rc == ozo::rcLocked) {
    throw std::runtime_error("the persistent queues under " + root +
                             " are in use by a running host; stop it first");
  }
  ozo::ref_ptr<ozo::IQueueManager> manager;
  // Each step runs only if the one before succeeded, so `rc` keeps the first failure for the
  // message below.
  if (ozo::Succeeded(rc)) {
    rc = factory->CreateQueueManager(kQueueOwner, manager.put());
  }
  if (ozo::Succeeded(rc)) {
    rc = manager->RemoveQueue(target->name.c_str());
  }
  // Stricter than the checks above: a result such as rcFalse, which does not count as failed, is
  // still reported as a queue that was not deleted.
  if (rc != ozo::rcOk) {
    throw std::runtime_error("cannot delete the queue \"" + target->name + "\" under " + root +
                             " (result " + ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  }
  // The counts in both forms come from the snapshot read before the deletion, since the queue can
  // no longer be asked.
  if (options.json) {
    std::cout << vynd::JsonText({{"data_root", root},
                                 {"purged", target->name},
                                 {"items", target->items},
                                 {"bytes", target->bytes}})
              << "\n";
  } else {
    std::printf("Deleted the queue \"%s\" under %s with its %s (%llu bytes), unsent.\n",
                target->name.c_str(), root.c_str(), Records(target->items).c_str(),
                static_cast<unsigned long long>(target->bytes));
  }
  return kExitOk;
}

// Finds the queue database, then hands over to the drain, the purge or the listing, in that order
// of precedence.
int RunQueue(const GlobalOptions& global, const QueueOptions& options) {
  std::string root = AbsoluteFolder(options.data);
  std::string database = (std::filesystem::path(root) / cloud::kQueueDatabaseName).string();
  std::error_code ec;
  // This overload reports trouble through `ec` instead of throwing, so a path that cannot be
  // examined is treated like a missing file.
  if (!std::filesystem::is_regular_file(database, ec)) {
    throw std::runtime_error("no persistent queues under " + root + " (" +
                             cloud::kQueueDatabaseName + " is missing)");
  }
  // Leaves before the snapshot is read, as the drain collects its own counts before and after.
  if (options.drain) {
    return RunDrain(global, options, root);
  }
  auto serializer = ozo::MakeHostObject<refhost::HostBinarySerializer>(
      ozo::MakeHostObject<refhost::HostRecordRegistry>(),
      ozo::MakeHostObject<refhost::HostAllocator>());
  // The hex option limits how many leading bytes each item carries; the serializer is there to
  // decode the items.
  std::vector<QueueInfo> queues = ReadQueueSnapshot(database, options.hex, serializer.get());
  // A purge needs the snapshot as well, both to find the queue by name and to say how much it
  // deletes.
  if (options.purging) {
    return RunPurge(options, root, queues);
  }
  if (options.json) {
    PrintJson(root, queues, options);
  } else {
    PrintText(root, queues, options);
  }
  return kExitOk;
}

}  // namespace

void AddQueueCommand(CLI::App& app, const GlobalOptions& options, int& exit_code) {
  CLI::App* queue = app.add_subcommand(
      "queue",
      "List the persistent queues under a data root: items and bytes per queue, optionally each "
      "item. The listing reads the queue database without changing it, also while a host uses "
      "it; a damaged database is reported (exit 1) and left for the host that owns the queues "
      "to recover. With --drain, run the module's queue sender over them until they are empty: "
      "exit 0 when every queue is empty, 3 when records remain. With --purge QUEUE --yes, "
      "delete one queue and its records unsent (the host must be stopped)");
  // Shared with the callback, because parsing happens after this function has returned.
  auto parsed = std::make_shared<QueueOptions>();
  queue->add_option("--data", parsed->data, "Data root DIR that holds vynclnt_queues.db")
      ->required()
      ->check(CLI::ExistingDirectory);
  CLI::Option* items =
      queue->add_flag("--items", parsed->items,
                      "List every item: its size, and the statistic id and payload form of an "
                      "envelope");
  CLI::Option* hex = queue
                         ->add_option("--hex", parsed->hex,
                                      "Show the first N bytes of every item (implies --items)")
                         ->check(CLI::Range(size_t{1}, kMaxHexBytes));
  queue->add_flag("--json", parsed->json, "Print the result as JSON");
  CLI::Option* drain = queue->add_flag(
      "--drain", parsed->drain,
      "Load the module over DIR (its settings file gives the streams) and let the queue sender's "
      "send cycles deliver the queued records to the service of the settings, until every queue "
      "is empty, the queue sender can send nothing more, or the time-out passes");
  // An exclusion works in both directions, so naming each pair once is enough. --json is in none
  // of them and combines with every mode.
  drain->excludes(items)->excludes(hex);
  CLI::Option* purge =
      queue->add_option("--purge", parsed->purge,
                        "Delete the queue QUEUE and every record in it, unsent; needs --yes");
  purge->excludes(drain)->excludes(items)->excludes(hex);
  // Without --purge there is nothing to confirm, so --yes alone is refused by the parser.
  queue->add_flag("--yes", parsed->yes, "Confirm --purge")->needs(purge);
  queue
      ->add_option("--timeout", parsed->timeout_seconds,
                   "With --drain: longest wait in seconds for the queues to become empty")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str()
      ->needs(drain);
  queue
      ->add_option("--service-url", parsed->service_url,
                   "With --drain: the service's base URL http://HOST[:PORT][/PREFIX] instead of "
                   "the service_url setting")
      ->needs(drain);
  queue->callback([&options, &exit_code, parsed, purge] {
    // --hex N implies --items. Settling it here lets the printers test `items` alone; otherwise
    // --hex 16 by itself would show no items.
    parsed->items = parsed->items || parsed->hex != 0;
    // Set from the option's count and not from its text, so an empty queue name still leads to a
    // purge, which then looks for a queue of that name, and not to a plain listing.
    parsed->purging = purge->count() != 0;
    // The name shown with a reported error tells the modes apart. Drain and purge exclude each
    // other, so the order of the two tests does not matter.
    const char* command = parsed->drain     ? "vynhost queue --drain"
                          : parsed->purging ? "vynhost queue --purge"
                                            : "vynhost queue";
    exit_code = RunReported(command, parsed->json, [&] { return RunQueue(options, *parsed); });
  });
}

}  // namespace vynhost
