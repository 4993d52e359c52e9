#include "cloud/request_dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "ozo/types/containers.h"

namespace cloud {
namespace {

using Clock = std::chrono::steady_clock;
using QueueKey = std::pair<std::string, uint64_t>;

enum class Phase { kQueued, kSending, kDelivering, kDone };

struct Pending {
  AsyncRequest request;
  Clock::time_point due;
  Phase phase = Phase::kQueued;
  // Set by Cancel while the request is being sent: its answer is dropped.
  bool cancelled = false;
  std::thread::id deliverer;
};
using PendingPtr = std::shared_ptr<Pending>;

struct Queue {
  std::deque<PendingPtr> items;
  // Requests taken from the front that workers are sending.
  uint32_t sending = 0;
};

}  // namespace

struct RequestDispatcher::State {
  Settings settings;
  Exchange exchange;

  std::mutex mutex;
  // Work became available, or shutdown began.
  std::condition_variable work;
  // A delivery ended.
  std::condition_variable delivered;
  std::map<QueueKey, Queue> queues;
  // Outstanding requests that have a callback, by callback.
  std::unordered_multimap<vyn::IResponseBuffCallback*, PendingPtr> by_callback;
  // Threads inside Cancel waiting for a delivery, and the request each waits for.
  std::map<std::thread::id, PendingPtr> waiting;
  std::vector<std::thread::id> worker_ids;
  std::function<void()> cancel_wait_observer;
  bool stopping = false;

  // Drops `pending` from the callback index; called under the lock.
  void Unindex(const PendingPtr& pending) {
    auto [first, last] = by_callback.equal_range(pending->request.callback.get());
    for (auto it = first; it != last; ++it) {
      if (it->second == pending) {
        by_callback.erase(it);
        return;
      }
    }
  }

  // Removes the queue `key` when nothing of it is queued or sent; called under the lock.
  void DropIfIdle(const QueueKey& key) {
    auto it = queues.find(key);
    if (it != queues.end() && it->second.sending == 0 && it->second.items.empty()) {
      queues.erase(it);
    }
  }

  // True when waiting on this thread for the delivery of `pending` would close a circle of
  // waits back to a delivery this thread is making; called under the lock.
  bool WouldDeadlock(const Pending& pending) const {
    std::thread::id self = std::this_thread::get_id();
    std::thread::id thread = pending.deliverer;
    for (size_t hops = 0; hops <= waiting.size(); ++hops) {
      if (thread == self) {
        return true;
      }
      auto it = waiting.find(thread);
      if (it == waiting.end()) {
        return false;
      }
      thread = it->second->deliverer;
    }
    return false;
  }

  // Answers `pending` (unless it was cancelled) and forgets it; called with `lock` held,
  // returns with it held. The callback runs and is released outside the lock.
  void Deliver(std::unique_lock<std::mutex>& lock, PendingPtr pending, ServiceAnswer& answer) {
    ozo::ref_ptr<vyn::IResponseBuffCallback> callback = pending->request.callback;
    if (callback && !pending->cancelled) {
      pending->phase = Phase::kDelivering;
      pending->deliverer = std::this_thread::get_id();
      lock.unlock();
      try {
        callback->OnResponse(answer.result, ozo::types::ByteRange(answer.body));
      } catch (...) {
        // A callback that breaks the no-throw rule of interface slots must not end the worker.
      }
      lock.lock();
    }
    pending->phase = Phase::kDone;
    if (callback) {
      Unindex(pending);
      delivered.notify_all();
    }
    pending->request.callback.reset();
    lock.unlock();
    callback.reset();
    pending.reset();
    lock.lock();
  }
};

RequestDispatcher::RequestDispatcher(const Settings& settings, Exchange exchange)
    : state_(std::make_shared<State>()) {
  state_->settings = settings;
  state_->settings.in_flight_per_queue = std::max<uint32_t>(settings.in_flight_per_queue, 1);
  state_->exchange = std::move(exchange);
  uint32_t count = std::max<uint32_t>(settings.worker_threads, 1);
  std::lock_guard lock(state_->mutex);
  for (uint32_t i = 0; i < count; ++i) {
    workers_.emplace_back([state = state_] { Work(state); });
    state_->worker_ids.push_back(workers_.back().get_id());
  }
}

RequestDispatcher::~RequestDispatcher() {
  Shutdown();
}

ozo::ResultCode RequestDispatcher::Enqueue(AsyncRequest request) {
  auto pending = std::make_shared<Pending>();
  pending->request = std::move(request);
  pending->due = Clock::now() + state_->settings.queue_delay;
  QueueKey key(pending->request.service, pending->request.session);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      return ozo::rcInvalidState;
    }
    state_->queues[key].items.push_back(pending);
    if (pending->request.callback) {
      state_->by_callback.emplace(pending->request.callback.get(), pending);
    }
  }
  state_->work.notify_one();
  return ozo::rcOk;
}

ozo::ResultCode RequestDispatcher::Flush(const std::string& service, uint64_t session) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) {
      return ozo::rcInvalidState;
    }
    auto it = state_->queues.find(QueueKey(service, session));
    if (it == state_->queues.end()) {
      return ozo::rcOk;
    }
    Clock::time_point now = Clock::now();
    for (const PendingPtr& pending : it->second.items) {
      pending->due = std::min(pending->due, now);
    }
  }
  state_->work.notify_all();
  return ozo::rcOk;
}

ozo::ResultCode RequestDispatcher::Cancel(vyn::IResponseBuffCallback* callback) {
  std::vector<PendingPtr> withdrawn;
  bool found = false;
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    PendingPtr wait_for;
    auto [first, last] = s.by_callback.equal_range(callback);
    for (auto it = first; it != last;) {
      PendingPtr pending = it->second;
      if (pending->phase == Phase::kQueued) {
        QueueKey key(pending->request.service, pending->request.session);
        std::deque<PendingPtr>& items = s.queues.at(key).items;
        items.erase(std::find(items.begin(), items.end(), pending));
        s.DropIfIdle(key);
        pending->phase = Phase::kDone;
        withdrawn.push_back(std::move(pending));
        it = s.by_callback.erase(it);
        found = true;
        continue;
      }
      if (pending->phase == Phase::kSending) {
        pending->cancelled = true;
        found = true;
      } else if (pending->phase == Phase::kDelivering &&
                 pending->deliverer != std::this_thread::get_id() && !s.WouldDeadlock(*pending)) {
        wait_for = pending;
      }
      ++it;
    }
    if (!wait_for) {
      break;
    }
    s.waiting[std::this_thread::get_id()] = wait_for;
    if (s.cancel_wait_observer) {
      s.cancel_wait_observer();
    }
    s.delivered.wait(lock, [&] { return wait_for->phase != Phase::kDelivering; });
    s.waiting.erase(std::this_thread::get_id());
  }
  lock.unlock();
  // The withdrawn requests' callbacks are released here, outside the lock.
  withdrawn.clear();
  return found ? ozo::rcOk : ozo::rcFalse;
}

void RequestDispatcher::Shutdown() {
  std::vector<std::thread> workers;
  bool on_worker;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    workers.swap(workers_);
    const auto& ids = state_->worker_ids;
    on_worker = std::find(ids.begin(), ids.end(), std::this_thread::get_id()) != ids.end();
  }
  state_->work.notify_all();
  for (std::thread& worker : workers) {
    if (on_worker) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void RequestDispatcher::SetCancelWaitObserver(std::function<void()> observer) {
  std::lock_guard lock(state_->mutex);
  state_->cancel_wait_observer = std::move(observer);
}

void RequestDispatcher::Work(const std::shared_ptr<State>& state) {
  State& s = *state;
  std::unique_lock lock(s.mutex);
  for (;;) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    auto ready = s.queues.end();
    for (auto it = s.queues.begin(); it != s.queues.end(); ++it) {
      Queue& queue = it->second;
      if (queue.sending >= s.settings.in_flight_per_queue || queue.items.empty()) {
        continue;
      }
      if (s.stopping || queue.items.front()->due <= now) {
        ready = it;
        break;
      }
      wake = std::min(wake, queue.items.front()->due);
    }
    if (ready == s.queues.end()) {
      if (s.stopping) {
        return;
      }
      if (wake == Clock::time_point::max()) {
        s.work.wait(lock);
      } else {
        s.work.wait_until(lock, wake);
      }
      continue;
    }

    QueueKey key = ready->first;
    Queue& queue = ready->second;
    PendingPtr pending = queue.items.front();
    queue.items.pop_front();
    ++queue.sending;
    pending->phase = Phase::kSending;
    bool send = !s.stopping;
    lock.unlock();
    ServiceAnswer answer;
    if (send) {
      try {
        answer = s.exchange(pending->request);
      } catch (const std::bad_alloc&) {
        answer.result = ozo::rcOutOfMemory;
      } catch (...) {
        answer.result = ozo::rcUnexpected;
      }
    } else {
      answer.result = ozo::rcOperationCancelled;
    }
    lock.lock();
    // The queue stays in the map while it has requests in flight.
    --queue.sending;
    s.DropIfIdle(key);
    s.Deliver(lock, std::move(pending), answer);
  }
}

}  // namespace cloud
