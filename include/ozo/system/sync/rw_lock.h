// RWLock: a readers-writer lock of one critical section and two semaphores. Many readers hold
// it together, a writer holds it alone, and a waiting writer keeps new readers out, so writers
// are not starved. It is not re-entrant: a holder that asks again may deadlock.
#ifndef OZO_SYSTEM_SYNC_RW_LOCK_H_
#define OZO_SYSTEM_SYNC_RW_LOCK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ozo/result.h"

namespace ozo {

class RWLock {
 public:
  // writerThread while no writer holds the lock.
  static constexpr uint32_t kNoWriter = 0xFFFFFFFF;

  // Initialises the guard; the gates exist after Create. Raises only std::bad_alloc.
  RWLock();
  // Closes the gates that are still open.
  ~RWLock();
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;

  // Resets the counters and creates both gates; on failure neither gate is left open.
  ResultCode Create();
  // Takes the lock for reading, waiting while a writer holds it or waits for it.
  ResultCode LockShared();
  // Takes the lock for writing, waiting while anybody holds it.
  ResultCode LockExclusive();
  // Releases either kind of hold and hands the lock on, waiting writers first.
  ResultCode Unlock();
  // Closes both gates; failing closes are ignored.
  void Destroy();

  // Snapshots of the counters, for diagnostics and tests: 0 free, N > 0 readers, -1 a writer.
  int32_t State() const;
  // Readers blocked on the readers' gate.
  int32_t WaitingReaders() const;
  // Writers blocked on the writers' gate.
  int32_t WaitingWriters() const;
  // Id of the thread that holds the lock for writing, or kNoWriter.
  uint32_t WriterThread() const { return writer_thread_.load(std::memory_order_relaxed); }

 private:
  // The two semaphores of the port layer, readers' and writers' gate.
  struct Gates;

  mutable std::mutex guard_;  // held only while the counters change
  std::unique_ptr<Gates> gates_;
  int32_t waiting_readers_ = 0;
  int32_t waiting_writers_ = 0;
  int32_t state_ = 0;
  std::atomic<uint32_t> writer_thread_{kNoWriter};
};

}  // namespace ozo

#endif  // OZO_SYSTEM_SYNC_RW_LOCK_H_
