/*
 * Joins two sides through pending_: callers of Send append records, and the timer's work takes
 * them out, stores them in queues and sends from those queues. On the timer side control runs from
 * OnSendTimeout through QueuePendingData and RunSendCycle to ArmNextCycle, which picks the next
 * delay from the bytes sent and acknowledged. pending_lock_ covers only the record list and
 * timer_lock_ only the arming, so Send need not wait for a cycle's storing or network work.
 * FinalConstruct must succeed before the first Send, and FinalRelease makes the last move into the
 * queues.
 */
#include "pqueue_sender/pqueue_sender_impl.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "ozo/class_factory_slot.h"
#include "ozo/exception.h"
#include "ozo/system/sync/lock_traits.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "pqueue_sender/ack_group.h"
#include "pqueue_sender/buffer_response_callback.h"
#include "vynclnt/session_factory.h"
#include "vynclnt/status_checker.h"

namespace vyn {
namespace {

// The queue name of a stream: its id in the current narrow conversion.
std::string QueueName(std::u16string_view stream_id) {
  std::string name;
  ozo::CheckResult(ozo::WideToNarrow(stream_id, name),
                   u"Can not convert the stream id to a queue name");
  return name;
}

// The stream id of a queue; raises std::bad_cast when the name does not convert.
ozo::types::wstring_t StreamId(const ozo::types::string_t& queue) {
  std::u16string wide = ozo::NarrowToWide(queue);
  return ozo::types::wstring_t(wide.begin(), wide.end());
}

}  // namespace

PQueueSenderImpl::PQueueSenderImpl(ozo::IServiceLocator* locator)
    : ObjectRootEx(locator),
      pending_(ozo::types::Allocator<PendingRecord>(Allocator().get())),
      producers_(ozo::types::Allocator<Producers::value_type>(Allocator().get())),
      queue_list_(ozo::types::Allocator<ozo::types::string_t>(Allocator().get())),
      random_(std::random_device()()) {}

PQueueSenderImpl::~PQueueSenderImpl() {
  shutdown_guard_.Destroy();
}

ozo::ResultCode PQueueSenderImpl::FinalConstruct() {
  return ozo::Boundary(Locator(), "PQueueSenderImpl::FinalConstruct", [&] {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "PQueueSenderImpl::FinalConstruct called";
    run_sink_.Bind(this, &PQueueSenderImpl::OnSendTimeout);
    ozo::CheckResult(shutdown_guard_.Create());
    ozo::CheckResult(ozo::GetService(Locator(), timer_), u"ITimer not available");
    ozo::CheckResult(ozo::GetService(Locator(), queue_factory_), u"IQueueFactory not available");
    // Groups are optional: with a null queue_group_, MoveRecords stores each record by itself and
    // AckGroup acknowledges one by one.
    if (ozo::Failed(queue_factory_.As(queue_group_))) {
      queue_group_.reset();
    }
    ozo::CheckResult(ozo::GetService(Locator(), streams_),
                     u"Can not get IVynPersistentStream interface");
    ozo::CheckResult(ozo::GetService(Locator(), sender_),
                     u"Can not get IAsyncBufferSender interface");
    // This service and the next are optional. Without membership SendQueue skips the member test,
    // and without an execution mode every cycle may send.
    if (ozo::Failed(ozo::GetService(Locator(), membership_))) {
      VYN_TRACE(Tracer(), ozo::kTraceError) << "IVynMembershipCheck interface is not available!";
    }
    if (ozo::Failed(ozo::GetService(Locator(), execution_mode_))) {
      VYN_TRACE(Tracer(), ozo::kTraceError) << "IExecutionModeProvider interface is not available!";
    }
    return ozo::rcOk;
  });
}

void PQueueSenderImpl::FinalRelease() {
  ozo::Boundary(Locator(), "PQueueSenderImpl::Shutdown", [&] {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "PQueueSenderImpl::FinalRelease called";
    if (timer_) {
      {
        // The exclusive hold waits for every Send under way, so no record can be added after the
        // final move below. Holding timer_lock_ as well means ArmNextCycle either armed before
        // this point, and the timer is removed below, or sees stopping_ and arms nothing.
        ozo::ExclusiveLockGuard hold(shutdown_guard_);
        std::lock_guard arming(timer_lock_);
        stopping_.store(true, std::memory_order_release);
      }
      // Called with both locks released, because a cycle that is still finishing needs timer_lock_
      // in ArmNextCycle.
      timer_->RemoveTimer(&run_sink_);
    }
    if (queue_factory_ && streams_) {
      QueuePendingData();
    }
  });
}

ozo::ResultCode PQueueSenderImpl::Send(const ozo::types::wstring_t& stream_id,
                                       const ozo::types::byte_range_t& data,
                                       bool disable_on_failure, uint32_t size_limit) {
  return ozo::Boundary(Locator(), "PQueueSenderImpl::Send", [&] {
    // Rejects a reversed range and a null start with a non-null end; null for both passes as an
    // empty record.
    if (data.end() < data.begin() || (data.begin() == nullptr && data.end() != nullptr)) {
      return ozo::rcInvalidArgument;
    }
    // Held from the stopping_ test to the arming, so the final release cannot slip in between and
    // miss the record.
    ozo::SharedLockGuard hold(shutdown_guard_);
    if (stopping_.load(std::memory_order_acquire)) {
      return ozo::rcInvalidState;
    }
    ozo::IAllocator* host = Allocator().get();
    PendingRecord record{
        ozo::types::wstring_t(stream_id, ozo::types::Allocator<char16_t>(host)),
        ozo::types::bytes_t(data.begin(), data.end(), ozo::types::Allocator<uint8_t>(host)),
        disable_on_failure, size_limit};
    {
      std::lock_guard queue(pending_lock_);
      pending_.push_back(std::move(record));
    }
    // The record is in the list before the timer is armed, so the cycle this starts will find it.
    // With the timer already active, the cycle to come takes it along.
    std::lock_guard arming(timer_lock_);
    if (!timer_active_) {
      timer_active_ = true;
      timer_->StartTimer(&run_sink_, kPQueueNextCycleMs);
    }
    return ozo::rcOk;
  });
}

ozo::ResultCode PQueueSenderImpl::SetSendPeriod(const uint32_t& period_ms) {
  // Read at the next arming; a timer already running keeps its delay.
  send_period_ms_.store(period_ms, std::memory_order_relaxed);
  return ozo::rcOk;
}

void PQueueSenderImpl::OnSendTimeout() {
  {
    // Cleared before the pending records are moved, so a Send during this cycle arms the timer
    // itself. Left set, a record added after the move could wait in memory with no cycle to come.
    std::lock_guard arming(timer_lock_);
    timer_active_ = false;
  }
  // A cycle that fails counts nothing.
  SendCounts counts;
  ozo::Boundary(Locator(), "PQueueSenderImpl::OnSendTimeout", [&] {
    QueuePendingData();
    if (execution_mode_ && execution_mode_->GetExecutionMode() != ozo::rcOk) {
      // Stands for "sent without acknowledgement", not for a real byte: ArmNextCycle then waits
      // the send period, where {0, 0} would stop the timer.
      counts = {1, 0};
    } else {
      counts = RunSendCycle();
    }
  });
  // Outside the boundary, so it runs even when the cycle raised; counts is then still {0, 0}.
  ArmNextCycle(counts);
}

void PQueueSenderImpl::ArmNextCycle(const SendCounts& counts) {
  std::lock_guard arming(timer_lock_);
  if (!stopping_.load(std::memory_order_acquire)) {
    if (counts.acknowledged != 0) {
      timer_active_ = true;
      timer_->StartTimer(&run_sink_, kPQueueNextCycleMs);
    } else if (counts.sent != 0) {
      timer_active_ = true;
      // With {1, 0} and the initial period the next cycle comes after 600000 ms, ten minutes.
      timer_->StartTimer(&run_sink_, send_period_ms_.load(std::memory_order_relaxed));
    } else if (!timer_active_) {
      // Nothing was sent and no Send armed the timer meanwhile, so the sender goes idle and gives
      // up its producers; StoreRecord creates them again when needed. If a Send did arm it, both
      // timer and producers stay.
      producers_.clear();
      timer_->StopTimer(&run_sink_);
    }
  }
  queue_list_.clear();
  queue_cursor_ = 0;
}

void PQueueSenderImpl::QueuePendingData() {
  for (;;) {
    std::vector<PendingRecord> records;
    {
      std::lock_guard queue(pending_lock_);
      if (pending_.empty()) {
        return;
      }
      // 2500 pending records move as 1024, 1024 and 452. The lock is released while each batch is
      // stored, so Send can append in the meantime, and the loop ends only when it finds the list
      // empty.
      size_t count = std::min(pending_.size(), kPQueueMoveGroupRecords);
      records.reserve(count);
      for (size_t i = 0; i < count; ++i) {
        records.push_back(std::move(pending_.front()));
        pending_.pop_front();
      }
    }
    MoveRecords(records);
  }
}

void PQueueSenderImpl::MoveRecords(std::vector<PendingRecord>& records) {
  // When BeginGroup fails, grouped is false and the records are still stored, each on its own.
  bool grouped = queue_group_ && ozo::Succeeded(ozo::Boundary(Locator(), "QueuePendingData", [&] {
                   ozo::CheckResult(queue_group_->BeginGroup(), u"Can not begin a PQueue group");
                 }));
  std::vector<bool> failed(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    // Each record has its own boundary, so one that raises is marked and the rest are still
    // stored.
    failed[i] =
        ozo::Failed(ozo::Boundary(Locator(), "QueuePendingData", [&] { StoreRecord(records[i]); }));
  }
  if (grouped && ozo::Failed(ozo::Boundary(Locator(), "QueuePendingData", [&] {
        ozo::CheckResult(queue_group_->CommitGroup(), u"Can not commit the records to PQueue");
      }))) {
    failed.assign(records.size(), true);  // nothing of the group was stored
  }
  // Queues are removed only outside a group.
  for (size_t i = 0; i < records.size(); ++i) {
    if (failed[i] && records[i].disable_on_failure) {
      DisableAfterFailure(records[i]);
    }
  }
}

void PQueueSenderImpl::StoreRecord(const PendingRecord& record) {
  std::string queue = QueueName(record.stream_id);
  auto found = producers_.find(record.stream_id);
  if (found == producers_.end()) {
    ozo::ref_ptr<ozo::IQueueProducer> producer;
    // A size_limit of 64 is passed as 65536. The producer is cached per stream, so the limit of
    // the record that created it holds for later records until the cache is cleared.
    ozo::ResultCode rc = queue_factory_->CreateProducer(kPQueueOwner, queue.c_str(),
                                                        record.size_limit * 1024u, producer.put());
    ozo::CheckResult(rc, u"Can not create Queue producer");
    // This code passes CheckResult, so the producer is usable: the stream is disabled, but the
    // record is still added below.
    if (rc == ozo::rcQueueDatabaseRecreated && record.disable_on_failure) {
      streams_->DisableStream(record.stream_id);
      VYN_TRACE(Tracer(), ozo::kTraceDetail)
          << "Persistent Queue database was recreated! Statistic stream disabled: "
          << std::u16string_view(record.stream_id);
    }
    found = producers_.emplace(record.stream_id, std::move(producer)).first;
  }
  ozo::CheckResult(found->second->AddData(ozo::types::ByteRange(record.data)),
                   u"Can not add data to PQueue");
}

void PQueueSenderImpl::DisableAfterFailure(const PendingRecord& record) noexcept {
  ozo::Boundary(Locator(), "QueuePendingData", [&] {
    std::string queue;
    // Tested instead of raised, so the stream is disabled even when its id gives no queue name.
    if (ozo::Succeeded(ozo::WideToNarrow(record.stream_id, queue))) {
      RemoveQueue(queue.c_str());
    }
    streams_->DisableStream(record.stream_id);
  });
}

void PQueueSenderImpl::RemoveQueue(const char* queue) {
  ozo::ref_ptr<ozo::IQueueManager> manager;
  if (ozo::Succeeded(queue_factory_->CreateQueueManager(kPQueueOwner, manager.put()))) {
    manager->RemoveQueue(queue);
  }
}

PQueueSenderImpl::SendCounts PQueueSenderImpl::RunSendCycle() {
  ozo::ref_ptr<IVynStatusChecker> status;
  ozo::CheckResult(ozo::GetService(Locator(), status),
                   u"IVynStatusChecker interface is not supported");
  if (status->CheckStatus() != ozo::rcOk) {
    return {1, 0};
  }

  ozo::ref_ptr<ozo::IQueueManager> manager;
  ozo::CheckResult(queue_factory_->CreateQueueManager(kPQueueOwner, manager.put()),
                   u"Can not create IQueueManager");
  ozo::CheckResult(manager->EnumerateQueues(queue_list_), u"Can not enumerate queues");
  // A cycle may end before it reaches the last queue, through the byte limit or missing
  // acknowledgements; a fixed order would let the same queues go first each time.
  std::shuffle(queue_list_.begin(), queue_list_.end(), random_);
  queue_cursor_ = 0;

  ozo::ref_ptr<ISessionFactory> sessions;
  ozo::CheckResult(sender_.As(sessions), u"Can not get ISessionFactory interface");
  ozo::ref_ptr<IVynSession> session;
  ozo::CheckResult(sessions->CreateSession(session.put()), u"Can not create VYN session");

  // Shared by all queues of the cycle, and callbacks hold a plain pointer to it, so it must
  // outlive each waiter, which is local to SendQueue.
  CycleCounters counters;
  for (; queue_cursor_ < queue_list_.size() && !stopping_.load(std::memory_order_acquire);
       ++queue_cursor_) {
    if (!SendQueue(queue_list_[queue_cursor_], session.get(), counters)) {
      break;
    }
  }
  return {counters.sent.load(std::memory_order_acquire),
          counters.acknowledged.load(std::memory_order_acquire)};
}

bool PQueueSenderImpl::SendQueue(const ozo::types::string_t& queue, IVynSession* session,
                                 CycleCounters& counters) {
  StreamInfo info;
  ozo::ResultCode rc = streams_->GetStreamInfo(StreamId(queue), info);
  if (rc == ozo::rcNotFound) {
    // No stream belongs to this queue any more, so it goes with whatever it holds, and the cycle
    // moves on.
    RemoveQueue(queue.c_str());
    return true;
  }
  ozo::CheckResult(rc, u"Can not get Stream Info");
  // A skipped stream keeps its items in the queue for a later cycle.
  if (info.disabled || (info.checkVyn && membership_ && membership_->IsMember() != ozo::rcOk)) {
    return true;
  }

  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  ozo::CheckResult(queue_factory_->CreateAckConsumer(kPQueueOwner, queue.c_str(), consumer.put()),
                   u"Can not create AckConsumer");
  // Declared before the waiter, whose end cancels what is unanswered, so that the last
  // acknowledgements are written after every answer came.
  AckGroup acks(Locator(), consumer, queue_group_);
  Waiter waiter(Locator(), sender_.get(), session, info.service);
  SendItems(consumer, waiter, counters, acks);
  if (!AwaitAnswers(waiter, acks)) {
    return false;
  }
  uint32_t sent = counters.sent.load(std::memory_order_acquire);
  uint32_t acknowledged = counters.acknowledged.load(std::memory_order_acquire);
  // The totals cover the whole cycle: 300 sent with 0 acknowledged ends it, but if an earlier
  // queue had 200 acknowledged, a refused 100 here gives 300 and 200 and the next queue is tried.
  // An empty queue at the start gives 0 and 0 and goes on.
  return !((sent != 0 && acknowledged == 0) || sent >= kPQueueCycleByteLimit);
}

void PQueueSenderImpl::SendItems(const ozo::ref_ptr<ozo::IAckConsumer>& consumer, Waiter& waiter,
                                 CycleCounters& counters, AckGroup& acks) {
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindQueuedRecord;
  // The limit is checked before each item, so the last item of a cycle may pass it.
  while (counters.sent.load(std::memory_order_acquire) < kPQueueCycleByteLimit) {
    ozo::types::byte_range_t item{};
    uint64_t token = 0;
    // Any result but rcOk, a failure included, just ends this queue; items already handed to the
    // waiter are still awaited.
    if (consumer->GetNext(item, token) != ozo::rcOk) {
      return;
    }
    auto size = static_cast<uint32_t>(item.size());
    ozo::Object<BufferResponseCallbackImpl, ozo::LocatorObjectFactory>* created = nullptr;
    ozo::ResultCode rc = ozo::LocatorObjectFactory::Create<BufferResponseCallbackImpl>(
        Locator(), &created, consumer, token, size, &counters, &acks);
    if (ozo::Failed(rc)) {
      // No callback exists to roll the item back, so it is done here before raising.
      consumer->Rollback(token);
      ozo::CheckResult(rc, u"Can not create call back");
    }
    auto callback = ozo::ref_ptr<BufferResponseCallbackImpl>::Adopt(created);
    // Counted before the request is added, since the answer may arrive on another thread at once
    // and acknowledged must not run ahead of sent.
    counters.sent.fetch_add(size, std::memory_order_acq_rel);
    if (!waiter.AddRequest(callback.get(), item, options)) {
      ozo::CheckResult(ozo::rcUnspecifiedError, u"Can not AddRequest to waiter");
    }
  }
}

bool PQueueSenderImpl::AwaitAnswers(Waiter& waiter, AckGroup& acks) {
  for (;;) {
    ozo::ResultCode rc = waiter.Wait();
    // Written after every slice, so answers that have come leave their queue even while others are
    // outstanding.
    acks.Flush();
    // Only rcFalse with requests pending means another slice; any other result, a failure
    // included, ends the waiting, and the waiter's end cancels what is left.
    if (rc != ozo::rcFalse || waiter.Pending() == 0) {
      return true;
    }
    if (stopping_.load(std::memory_order_acquire)) {
      // Keeps the final release from waiting for slow answers; unanswered items are rolled back by
      // their callbacks and stay queued.
      waiter.CancelAll();
      return false;
    }
  }
}

ozo::IObjectFactory* PQueueSenderFactory() {
  return ozo::ClassFactorySlot<PQueueSenderImpl>::Get();
}

}  // namespace vyn
