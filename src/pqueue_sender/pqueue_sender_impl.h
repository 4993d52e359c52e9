// The persistent queue sender (class id 0x6FF4CDCF): keeps the records of persistent streams
// in the cloud client's persistent queues, one queue per stream, and sends them in timer-driven
// cycles, removing an item from its queue only when the service has acknowledged it.
//
// Send only copies a record into memory and arms the timer. Each cycle first moves the pending
// records into their queues, then (unless the host's execution mode or the client's status
// forbid sending) takes items from the queues in random order, about 5120 bytes at most, and
// waits for their answers. The next cycle follows one second after a cycle with
// acknowledgements, the send period after a cycle that sent without them, and never after a
// cycle that had nothing to send (until the next Send). The final release stops the cycles and
// moves the records still pending into their queues.
//
// When the queue factory offers groups (ozo::IQueueGroup), the records of one move (up to
// kPQueueMoveGroupRecords at a time) are stored in one transaction, and so are the
// acknowledgements that arrived during one wait slice of a queue: a record counts as stored
// once its group has committed.
#ifndef PQUEUE_SENDER_PQUEUE_SENDER_IMPL_H_
#define PQUEUE_SENDER_PQUEUE_SENDER_IMPL_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/execution_mode_provider.h"
#include "host/timer.h"
#include "ozo/object_factory.h"
#include "ozo/runnable_sink.h"
#include "ozo/system/sync/rw_lock.h"
#include "ozo/types/containers.h"
#include "platform/critical_section.h"
#include "pqueue_sender/request_waiter.h"
#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/pqueue_sender_construct.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/queue_factory.h"
#include "vynclnt/queue_group.h"

namespace vyn {

// Owner, consumer and manager name of the sender's queues.
inline constexpr const char* kPQueueOwner = "vynclnt";
// Delay of the first cycle after a Send, and of the cycle after one with acknowledgements.
inline constexpr uint32_t kPQueueNextCycleMs = 1000;
// Initial send period: the delay after a cycle that could not send.
inline constexpr uint32_t kPQueueDefaultSendPeriodMs = 600000;
// Bytes after which a cycle takes no further item.
inline constexpr uint32_t kPQueueCycleByteLimit = 0x1400;
// Most records stored in one group of the queue factory; bounds the memory a move holds.
inline constexpr size_t kPQueueMoveGroupRecords = 1024;

class AckGroup;

class PQueueSenderImpl : public ozo::ObjectRootEx<ozo::StoreServiceStrategy>,
                         public IPQueueSender,
                         public IPQueueSenderConstruct {
 public:
  // Acknowledges or rolls back one item handed out in a cycle.
  class BufferResponseCallbackImpl;

  // The bytes of one cycle: sent (counted by the cycle) and acknowledged (added by answers,
  // possibly on several threads at once).
  struct CycleCounters {
    std::atomic<uint32_t> sent{0};
    std::atomic<uint32_t> acknowledged{0};
  };

  using Interfaces = ozo::Interfaces<ozo::Entry<IPQueueSender, ozo::IObject, IPQueueSender>,
                                     ozo::Entry<IPQueueSenderConstruct, IPQueueSenderConstruct>>;

  explicit PQueueSenderImpl(ozo::IServiceLocator* locator);
  // Closes the shutdown guard; the kept services go in reverse order.
  ~PQueueSenderImpl();

  // Binds the timer sink and obtains the services; fails without a timer, queue factory,
  // persistent stream service or asynchronous sender.
  ozo::ResultCode FinalConstruct();
  // Stops the cycles, removes the timer and moves the pending records into their queues.
  void FinalRelease();

  ozo::ResultCode Send(const ozo::types::wstring_t& stream_id, const ozo::types::byte_range_t& data,
                       bool disable_on_failure, uint32_t size_limit) override;
  ozo::ResultCode SetSendPeriod(const uint32_t& period_ms) override;

 private:
  // A record handed over by Send and not yet stored in its queue.
  struct PendingRecord {
    ozo::types::wstring_t stream_id;
    ozo::types::bytes_t data;
    bool disable_on_failure = false;
    uint32_t size_limit = 0;
  };
  // What a cycle reports for the arming of the next one.
  struct SendCounts {
    uint32_t sent = 0;
    uint32_t acknowledged = 0;
  };
  using Waiter = RequestWaiter<ozo::IAsyncBufferSender>;
  using Producers =
      std::map<ozo::types::wstring_t, ozo::ref_ptr<ozo::IQueueProducer>, std::less<>,
               ozo::types::Allocator<
                   std::pair<const ozo::types::wstring_t, ozo::ref_ptr<ozo::IQueueProducer>>>>;

  // The timer's work: pending records into the queues, a send cycle, the next arming.
  void OnSendTimeout();
  // Moves every pending record into its queue, first in first out; a record that fails is
  // dropped (with its queue removed and its stream disabled when it asks for that).
  void QueuePendingData();
  // Stores `records` in their queues, in one group when the factory offers groups, then
  // handles the records that failed.
  void MoveRecords(std::vector<PendingRecord>& records);
  // Stores one record through the producer of its stream.
  void StoreRecord(const PendingRecord& record);
  // Removes the queue of a record that failed and disables its stream.
  void DisableAfterFailure(const PendingRecord& record) noexcept;
  // One send cycle over the queues in random order.
  SendCounts RunSendCycle();
  // Sends the items of one queue and waits for their answers; false ends the cycle.
  bool SendQueue(const ozo::types::string_t& queue, IVynSession* session, CycleCounters& counters);
  // Hands out items of `consumer` to `waiter` while the cycle's byte limit allows; their
  // acknowledgements are noted in `acks`.
  void SendItems(const ozo::ref_ptr<ozo::IAckConsumer>& consumer, Waiter& waiter,
                 CycleCounters& counters, AckGroup& acks);
  // Waits for every answer in slices, writing the acknowledgements of each slice; false (after
  // cancelling) when stopping began.
  bool AwaitAnswers(Waiter& waiter, AckGroup& acks);
  // Arms the timer for the next cycle after one that reported `counts`.
  void ArmNextCycle(const SendCounts& counts);
  // Removes the queue `queue` through a new queue manager; failures are ignored.
  void RemoveQueue(const char* queue);

  // Kept services, in the order they are obtained.
  ozo::ref_ptr<ozo::ITimer> timer_;
  ozo::ref_ptr<ozo::IQueueFactory> queue_factory_;
  ozo::ref_ptr<ozo::IQueueGroup> queue_group_;  // null when the factory offers no groups
  ozo::ref_ptr<IVynPersistentStream> streams_;
  ozo::ref_ptr<ozo::IAsyncBufferSender> sender_;
  ozo::ref_ptr<IVynMembershipCheck> membership_;
  ozo::ref_ptr<ozo::IExecutionModeProvider> execution_mode_;

  ozo::RWLock shutdown_guard_;  // shared by Send, exclusive at the final release
  platform::CriticalSection pending_lock_;
  std::deque<PendingRecord, ozo::types::Allocator<PendingRecord>> pending_;
  platform::CriticalSection timer_lock_;  // guards timer_active_ and the arming
  bool timer_active_ = false;
  std::atomic<bool> stopping_{false};  // set under timer_lock_ and the exclusive guard
  std::atomic<uint32_t> send_period_ms_{kPQueueDefaultSendPeriodMs};

  // Used only by the cycles and by the final release after the timer is removed.
  Producers producers_;
  ozo::types::vector_t<ozo::types::string_t> queue_list_;
  size_t queue_cursor_ = 0;
  std::mt19937 random_;

  ozo::AutoObject<ozo::RunnableSink<PQueueSenderImpl>> run_sink_;
};

// The class factory, built on first request.
ozo::IObjectFactory* PQueueSenderFactory();

}  // namespace vyn

#endif  // PQUEUE_SENDER_PQUEUE_SENDER_IMPL_H_
