// The asynchronous requests of the cloud client: queued per (service, session), sent by a small
// pool of worker threads, answered exactly once through their callbacks.
//
// Each queue sends its requests in the order they were queued, at most `in_flight_per_queue` at
// once (so with more than one, answers may come in another order); different queues go out in
// parallel. A request in flight takes one worker thread.
// A request waits in its queue at most the queue delay, or until its queue is flushed. A
// request is answered by one OnResponse on a worker thread, unless it is cancelled first. At
// shutdown, queued requests are answered with rcOperationCancelled without being sent.
#ifndef CLOUD_REQUEST_DISPATCHER_H_
#define CLOUD_REQUEST_DISPATCHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/service_exchange.h"
#include "ozo/ref_ptr.h"
#include "vynclnt/response_callback.h"

namespace cloud {

// One request as the dispatcher keeps it.
struct AsyncRequest {
  std::string service;
  uint64_t session = 0;
  // Request target and body, ready to post.
  std::string target;
  std::string body;
  // Null for a request whose answer nobody reads.
  ozo::ref_ptr<vyn::IResponseBuffCallback> callback;
};

class RequestDispatcher {
 public:
  // Sends one request and returns its answer; called on worker threads, never after shutdown.
  using Exchange = std::function<ServiceAnswer(const AsyncRequest& request)>;

  struct Settings {
    uint32_t worker_threads = 2;
    std::chrono::milliseconds queue_delay{0};
    // Requests of one queue in flight at once (at least one).
    uint32_t in_flight_per_queue = 1;
  };

  // Starts `settings.worker_threads` workers (at least one).
  RequestDispatcher(const Settings& settings, Exchange exchange);
  // Shuts down.
  ~RequestDispatcher();
  RequestDispatcher(const RequestDispatcher&) = delete;
  RequestDispatcher& operator=(const RequestDispatcher&) = delete;

  // Queues `request`: rcOk, or rcInvalidState after shutdown (then nothing is answered).
  ozo::ResultCode Enqueue(AsyncRequest request);
  // Makes the queued requests of (`service`, `session`) due now: rcOk, rcInvalidState after
  // shutdown.
  ozo::ResultCode Flush(const std::string& service, uint64_t session);
  // Withdraws the requests of `callback` as IAsyncBufferSender::CancelRequest describes: rcOk
  // when one was withdrawn, rcFalse when none was outstanding. When the delivery it would wait
  // for waits itself, directly or through others, for a delivery on the calling thread, it
  // returns without waiting instead of deadlocking.
  ozo::ResultCode Cancel(vyn::IResponseBuffCallback* callback);
  // Refuses new requests, answers the queued ones with rcOperationCancelled and waits for the
  // workers to end. Called on a worker thread (from inside an OnResponse) it lets the workers
  // end on their own instead. A second call does nothing.
  void Shutdown();

  // Calls `observer` (with the dispatcher's lock held) each time a Cancel starts to wait for a
  // delivery on another thread.
  void SetCancelWaitObserver(std::function<void()> observer);

 private:
  struct State;

  // The loop of one worker thread.
  static void Work(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
};

}  // namespace cloud

#endif  // CLOUD_REQUEST_DISPATCHER_H_
