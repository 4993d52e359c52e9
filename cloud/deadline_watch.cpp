/*
 * Stops HTTP requests that outlive their deadline, with one thread for all of them. A Ticket
 * enters a client and its deadline for as long as it lives, and the thread sleeps until the
 * earliest deadline and stops what is due. Entries and flags are shared under one mutex, and each
 * new entry or raised flag wakes the thread.
 */
#include "cloud/deadline_watch.h"

#include <httplib.h>

#include <algorithm>

namespace cloud {
namespace {

// How often a stopped request that has not ended yet is stopped again.
constexpr auto kRestopInterval = std::chrono::milliseconds(20);

}  // namespace

DeadlineWatch::DeadlineWatch() : thread_([this] { Run(); }) {}

DeadlineWatch::~DeadlineWatch() {
  {
    std::lock_guard lock(mutex_);
    exit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

DeadlineWatch::Ticket::Ticket(DeadlineWatch& watch, httplib::Client& client,
                              Clock::time_point deadline)
    : watch_(watch), deadline_(deadline) {
  {
    std::lock_guard lock(watch_.mutex_);
    // Ids are not derived from the client, so several tickets may watch the same one.
    id_ = watch_.next_id_++;
    watch_.entries_.emplace(id_, Entry{&client, deadline});
  }
  watch_.changed_.notify_all();
}

DeadlineWatch::Ticket::~Ticket() {
  // The watch stops clients under its lock, so once the entry is gone no stop is running.
  std::lock_guard lock(watch_.mutex_);
  watch_.entries_.erase(id_);
}

bool DeadlineWatch::Ticket::Stopped() const {
  std::lock_guard lock(watch_.mutex_);
  auto it = watch_.entries_.find(id_);
  return it != watch_.entries_.end() && it->second.stopped;
}

void DeadlineWatch::AbortAll() {
  {
    std::lock_guard lock(mutex_);
    abort_all_ = true;
  }
  changed_.notify_all();
}

void DeadlineWatch::Run() {
  std::unique_lock lock(mutex_);
  while (!exit_) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = Clock::time_point::max();
    for (auto& [id, entry] : entries_) {
      if (abort_all_ || entry.deadline <= now) {
        entry.stopped = true;
        entry.client->stop();
        // A stop that comes before the request has opened its socket has nothing to close, so it
        // is repeated until the ticket is gone.
        wake = std::min(wake, now + kRestopInterval);
      } else {
        wake = std::min(wake, entry.deadline);
      }
    }
    // No entry set a wake time, so only a notification can bring work.
    if (wake == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, wake);
    }
  }
}

}  // namespace cloud
