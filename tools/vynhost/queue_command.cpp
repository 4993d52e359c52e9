#include "tools/vynhost/queue_command.h"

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
#include "refhost/host_allocator.h"
#include "service/json_text.h"
#include "tools/vynhost/data_root_config.h"
#include "tools/vynhost/queue_listing.h"
#include "vyn/statistics_envelope.h"

namespace vynhost {
namespace {

// Most leading bytes of an item --hex shows.
constexpr size_t kMaxHexBytes = 4096;

struct QueueOptions {
  std::string data;
  bool items = false;
  size_t hex = 0;
  bool json = false;
};

// The payload form of an item, "-" when it is not a statistic envelope.
std::string FormText(const QueueItemInfo& item) {
  return item.form ? vyn::PayloadFormName(*item.form) : "-";
}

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
        if (item.stat_id) {
          described["stat_id"] = ozo::HexNumber(*item.stat_id);
          described["form"] = FormText(item);
        }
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

void PrintText(const std::string& root, const std::vector<QueueInfo>& queues,
               const QueueOptions& options) {
  QueueInfo totals = QueueTotals(queues);
  std::printf("Persistent queues under %s\n\n", root.c_str());
  std::printf("%-32s %8s %12s\n", "QUEUE", "ITEMS", "BYTES");
  for (const QueueInfo& queue : queues) {
    std::printf("%-32s %8llu %12llu\n", queue.name.c_str(),
                static_cast<unsigned long long>(queue.items),
                static_cast<unsigned long long>(queue.bytes));
    if (!options.items) {
      continue;
    }
    size_t index = 0;
    for (const QueueItemInfo& item : queue.item_list) {
      std::printf("  %6zu %8zu bytes  %-10s %-9s %s\n", ++index, item.size,
                  item.stat_id ? ozo::HexNumber(*item.stat_id).c_str() : "-",
                  FormText(item).c_str(), ozo::HexOfBytes(item.head).c_str());
    }
  }
  std::printf("\nqueues: %zu, items: %llu, bytes: %llu\n", queues.size(),
              static_cast<unsigned long long>(totals.items),
              static_cast<unsigned long long>(totals.bytes));
}

int RunQueue(const QueueOptions& options) {
  std::string root = AbsoluteFolder(options.data);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(root) / vynclnt::kQueueDatabaseName,
                                        ec)) {
    std::cerr << "vynhost queue: no persistent queues under " << root << " ("
              << vynclnt::kQueueDatabaseName << " is missing)\n";
    return kExitFailure;
  }
  ozo::ref_ptr<ozo::IQueueFactory> factory;
  ozo::ResultCode rc = vynclnt::CreateQueueFactory(root, factory);
  if (rc == ozo::rcLocked) {
    std::cerr << "vynhost queue: the persistent queues under " << root
              << " are in use by a running host; stop it first\n";
    return kExitFailure;
  }
  if (ozo::Failed(rc)) {
    std::cerr << "vynhost queue: cannot open the persistent queues under " << root << " (result "
              << ozo::HexNumber(static_cast<uint32_t>(rc)) << ")\n";
    return kExitFailure;
  }
  auto serializer = ozo::MakeHostObject<HostBinarySerializer>(
      ozo::MakeHostObject<HostRecordRegistry>(), ozo::MakeHostObject<HostAllocator>());
  std::vector<QueueInfo> queues;
  try {
    queues = ListQueues(factory.get(), options.hex, serializer.get());
  } catch (const std::exception& e) {
    std::cerr << "vynhost queue: " << e.what() << "\n";
    return kExitFailure;
  }
  if (options.json) {
    PrintJson(root, queues, options);
  } else {
    PrintText(root, queues, options);
  }
  return kExitOk;
}

}  // namespace

void AddQueueCommand(CLI::App& app, int& exit_code) {
  CLI::App* queue = app.add_subcommand(
      "queue",
      "List the persistent queues under a data root: items and bytes per queue, optionally each "
      "item (read without removing it; the host using the queues must be stopped)");
  auto parsed = std::make_shared<QueueOptions>();
  queue->add_option("--data", parsed->data, "Data root DIR that holds vynclnt_queues.db")
      ->required()
      ->check(CLI::ExistingDirectory);
  queue->add_flag("--items", parsed->items,
                  "List every item: its size, and the statistic id and payload form of an "
                  "envelope");
  queue->add_option("--hex", parsed->hex, "Show the first N bytes of every item (implies --items)")
      ->check(CLI::Range(size_t{1}, kMaxHexBytes));
  queue->add_flag("--json", parsed->json, "Print the result as JSON");
  queue->callback([&exit_code, parsed] {
    parsed->items = parsed->items || parsed->hex != 0;
    exit_code = RunQueue(*parsed);
  });
}

}  // namespace vynhost
