// Aborts HTTP requests that run past their deadline.
//
// The per-read time-outs of the HTTP client bound each wait on the socket, not a whole
// request: a service that answers a byte at a time could keep a request alive for ever. The
// watch's thread stops the client of every request whose deadline has passed, and stops it
// again every few milliseconds until the request has ended, so that a stop that came before the
// client's socket was opened is not lost.
#ifndef CLOUD_DEADLINE_WATCH_H_
#define CLOUD_DEADLINE_WATCH_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace httplib {
class Client;
}  // namespace httplib

namespace cloud {

class DeadlineWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the watch's thread.
  DeadlineWatch();
  // Stops and joins the thread; every request must have ended.
  ~DeadlineWatch();
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  // One watched request: registered at construction, unregistered at destruction, which also
  // waits for a stop of its client in progress. Construct it after the client and before send.
  class Ticket {
   public:
    Ticket(DeadlineWatch& watch, httplib::Client& client, Clock::time_point deadline);
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // True once the watch has stopped the request (deadline passed or AbortAll).
    bool Stopped() const;
    // True once the request's deadline has passed.
    bool Expired() const { return Clock::now() >= deadline_; }

   private:
    DeadlineWatch& watch_;
    uint64_t id_;
    Clock::time_point deadline_;
  };

  // Stops every request that is watched now or later, at once (shutdown).
  void AbortAll();

 private:
  struct Entry {
    httplib::Client* client;
    Clock::time_point deadline;
    bool stopped = false;
  };

  // The thread: stops expired requests until the watch is destroyed.
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_id_ = 1;
  bool abort_all_ = false;
  bool exit_ = false;
  std::thread thread_;
};

}  // namespace cloud

#endif  // CLOUD_DEADLINE_WATCH_H_
