#include "tools/vynhost/queue_snapshot.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>
#include <system_error>

#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"
#include "ozo/exception.h"
#include "ozo/text.h"

namespace vynhost {
namespace {

// The schema version of the queue database that this reader knows.
constexpr int64_t kQueueSchemaVersion = 1;

// The first column of the one-row answer of `sql`, as text.
std::string FirstText(cloud::SqliteDb& db, const char* sql) {
  cloud::SqliteStatement statement(db, sql);
  cloud::SqliteStatement::Scope run(statement);
  return run.Step() ? std::string(run.Text(0)) : std::string();
}

// The first column of the one-row answer of `sql`, as a number.
int64_t FirstInt(cloud::SqliteDb& db, const char* sql) {
  cloud::SqliteStatement statement(db, sql);
  cloud::SqliteStatement::Scope run(statement);
  return run.Step() ? run.Int(0) : 0;
}

// The queues and items of the checked database `db`.
std::vector<QueueInfo> ReadQueues(cloud::SqliteDb& db, size_t head_bytes,
                                  ozo::IBinarySerializer* serializer) {
  std::vector<QueueInfo> queues;
  std::map<int64_t, size_t> index_of;
  cloud::SqliteStatement names(db, "SELECT id, name FROM queues WHERE owner = ?1 ORDER BY name");
  {
    cloud::SqliteStatement::Scope read(names);
    read.Bind(1, std::string_view(kQueueOwner));
    while (read.Step()) {
      index_of[read.Int(0)] = queues.size();
      queues.emplace_back().name = std::string(read.Text(1));
    }
  }
  cloud::SqliteStatement items(db, "SELECT queue_id, data FROM items ORDER BY id");
  for (cloud::SqliteStatement::Scope read(items); read.Step();) {
    auto it = index_of.find(read.Int(0));
    if (it == index_of.end()) {
      continue;  // an item of another owner's queue
    }
    QueueInfo& queue = queues[it->second];
    queue.item_list.push_back(DescribeItem(read.Blob(1), head_bytes, serializer));
    ++queue.items;
    queue.bytes += queue.item_list.back().size;
  }
  return queues;
}

}  // namespace

std::vector<QueueInfo> ReadQueueSnapshot(const std::string& database, size_t head_bytes,
                                         ozo::IBinarySerializer* serializer) {
  // Without a write-ahead log no connection has the database open and the file holds every
  // committed row: it is read as it is, creating no file beside it. With one (a host runs, or
  // stopped without closing the queues) the log is read too.
  std::error_code error;
  bool logged = std::filesystem::exists(database + "-wal", error);
  try {
    cloud::SqliteDb db(database,
                       logged ? cloud::SqliteAccess::kReadOnly : cloud::SqliteAccess::kImmutable);
    db.SetBusyTimeout(cloud::kSqliteBusyTimeoutMs);
    if (std::string check = FirstText(db, "PRAGMA integrity_check(1)"); check != "ok") {
      throw ozo::SystemException(ozo::rcBasesCorrupted, __FILE__, __LINE__,
                                 ozo::FromUtf8("its integrity check says \"" + check + "\""));
    }
    int64_t version = FirstInt(db, "PRAGMA user_version");
    if (version == 0 && FirstInt(db, "SELECT count(*) FROM sqlite_master") == 0) {
      return {};  // a new database whose tables the host has not made yet
    }
    if (version != kQueueSchemaVersion) {
      throw QueueDatabaseError("the queue database " + database + " has schema version " +
                               std::to_string(version) + ", this vynhost reads version " +
                               std::to_string(kQueueSchemaVersion));
    }
    return ReadQueues(db, head_bytes, serializer);
  } catch (const ozo::ResultCodeException& e) {
    std::string reason = ozo::ToUtf8(e.Message());
    if (e.Code() == ozo::rcBasesCorrupted) {
      throw QueueDatabaseError("the queue database " + database + " is damaged (" + reason +
                               "); it is left as it is for the host that owns the queues, which "
                               "recovers it when it opens them");
    }
    throw QueueDatabaseError("cannot read the queue database " + database + " (" + reason + ")");
  }
}

}  // namespace vynhost
