// The statistics the service received, in one SQLite database (write-ahead logging, prepared
// statements only). Every call may come from any thread. Statistics added at the same time are
// committed together: one caller writes the rows of all who are waiting in one transaction, so
// concurrent requests share the cost of a commit instead of queueing for one each. The log is
// checkpointed on a thread of its own (cloud::SqliteCheckpointer), not inside a request's commit.
#ifndef SERVICE_STATISTICS_STORE_H_
#define SERVICE_STATISTICS_STORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace cloud {
class SqliteCheckpointer;
class SqliteDb;
}  // namespace cloud

namespace vynd {

// One received statistic.
struct StoredStatistic {
  // Given by the store, growing with every statistic.
  int64_t id = 0;
  // When it arrived: milliseconds since 1970-01-01 UTC.
  int64_t received_ms = 0;
  // The service name from the request target (any bytes) and the session id.
  std::string service;
  std::string session;
  // The request kind (0 sent directly, 66 from a persistent queue).
  uint32_t kind = 0;
  // The envelope's statistic id and payload form (vyn::kPayloadNone, ...Scrambled,
  // ...Encrypted), the key id of an encrypted payload (else 0).
  uint32_t stat_id = 0;
  uint32_t form = 0;
  uint32_t key_id = 0;
  // The payload as the sender had it before scrambling or encryption.
  std::vector<uint8_t> payload;

  bool operator==(const StoredStatistic&) const = default;
};

// Most statistics one listing returns.
inline constexpr uint32_t kMaxListLimit = 10000;
// Statistics a listing returns when it sets no limit.
inline constexpr uint32_t kDefaultListLimit = 1000;

// Which statistics a listing returns: those with an id above `after_id` that match the given
// fields, oldest first, at most `limit`.
struct StatisticsFilter {
  std::optional<std::string> service;
  std::optional<uint32_t> stat_id;
  int64_t after_id = 0;
  uint32_t limit = kDefaultListLimit;
};

class StatisticsStore {
 public:
  // Opens the database at `path`, creating it when missing. Raises ozo::SystemException when it
  // cannot be opened, fails its integrity check (it is left as it is) or has another schema.
  explicit StatisticsStore(const std::string& path);
  ~StatisticsStore();
  StatisticsStore(const StatisticsStore&) = delete;
  StatisticsStore& operator=(const StatisticsStore&) = delete;

  // Stores `statistic` (its id is ignored) and returns the id it got once it is committed;
  // raises ozo::SystemException, and then `statistic` is not stored.
  int64_t Add(const StoredStatistic& statistic);
  // The statistics `filter` selects; raises ozo::SystemException.
  std::vector<StoredStatistic> List(const StatisticsFilter& filter) const;

 private:
  struct Statements;
  struct PendingAdd;

  // Writes `batch` in one transaction, or each row in its own when that fails, and settles
  // every entry; called with db_mutex_ held.
  void WriteBatch(const std::vector<PendingAdd*>& batch);
  // Writes `batch` in one transaction and settles its entries; raises on failure.
  void WriteTogether(const std::vector<PendingAdd*>& batch);

  // Guards pending_ and writing_: the rows waiting to be written, and whether a caller is
  // writing a batch now.
  std::mutex pending_mutex_;
  std::condition_variable batch_done_;
  std::vector<PendingAdd*> pending_;
  bool writing_ = false;
  // Counts the batches written, for callers that wait for one without the lock.
  std::atomic<uint64_t> batches_written_{0};
  // Guards the database connection and its statements.
  mutable std::mutex db_mutex_;
  std::unique_ptr<cloud::SqliteDb> db_;
  std::unique_ptr<Statements> statements_;
  std::unique_ptr<cloud::SqliteCheckpointer> checkpointer_;
};

}  // namespace vynd

#endif  // SERVICE_STATISTICS_STORE_H_
