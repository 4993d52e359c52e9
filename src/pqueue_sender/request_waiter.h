// RequestWaiter<Sender>: the asynchronous requests of one queue in one send cycle. It counts
// the requests in flight, lets the cycle wait for their answers in one-second slices and
// cancels what is still outstanding.
//
//   RequestWaiter<ozo::IAsyncBufferSender> waiter(locator, sender, session, "S");
//   waiter.AddRequest(callback, data, options);   // false: not sent
//   while (waiter.Wait() == ozo::rcFalse && waiter.Pending() != 0) { if (stop) waiter.CancelAll();
//   }
//
// Each request goes out with a request callback of its own, which passes the answer on to the
// caller's callback and then tells the waiter. The request callbacks keep a plain pointer to
// their waiter: the waiter's destruction cancels every request still in its list, and the
// sender's CancelRequest guarantees that no answer follows a cancellation and that an answer
// being delivered on another thread has ended when it returns. So no answer reaches a request
// callback after its waiter is gone.
#ifndef PQUEUE_SENDER_REQUEST_WAITER_H_
#define PQUEUE_SENDER_REQUEST_WAITER_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "host/service_locator.h"
#include "ozo/boundary.h"
#include "ozo/interface_table.h"
#include "ozo/object_factory.h"
#include "ozo/ref_ptr.h"
#include "ozo/result.h"
#include "ozo/rtl/objbase.h"
#include "ozo/types/containers.h"
#include "platform/critical_section.h"
#include "platform/event.h"
#include "vynclnt/request_options.h"
#include "vynclnt/response_callback.h"
#include "vynclnt/session.h"

namespace vyn {

// Longest single wait of RequestWaiter::Wait in milliseconds.
inline constexpr uint32_t kRequestWaitSliceMs = 1000;

// What RequestWaiter::Wait does between its steps: nothing. A test may give the waiter a seam
// of its own to act at that point.
struct NoWaitSeam {
  // Called by Wait after it reset the done event and before it announces that it waits.
  static void EventReset() {}
};

template <class Sender, class Seam = NoWaitSeam>
class RequestWaiter {
 public:
  // The request callback: forwards one answer to the inner callback, then tells its waiter.
  template <class Callback, class Data>
  class CallBack;
  using RequestCallBack = CallBack<IResponseBuffCallback, const ozo::types::byte_range_t&>;

  // A waiter for requests to `service` in `session` through `sender`; raises
  // std::runtime_error "sl is NULL", "sender is NULL", "cannot create event" or
  // "cannot set event".
  RequestWaiter(ozo::IServiceLocator* locator, Sender* sender, IVynSession* session,
                ozo::types::string_t service);
  // Cancels what is outstanding, then releases the request callbacks, the session and the
  // sender.
  ~RequestWaiter();
  RequestWaiter(const RequestWaiter&) = delete;
  RequestWaiter& operator=(const RequestWaiter&) = delete;

  // Sends `data` with `options`, answered through `callback`: true when the sender accepted
  // the request; false after CancelAll, or when the request callback could not be made or
  // the sender refused the request (then no answer comes).
  bool AddRequest(IResponseBuffCallback* callback, const ozo::types::byte_range_t& data,
                  const ozo::RequestOptions& options);
  // Flushes the sender's queue and waits at most one slice for the outstanding answers:
  // the flush's result when nothing is outstanding; rcOk when the last answer came; rcFalse
  // when the slice ran out; the event's failure code otherwise.
  ozo::ResultCode Wait();
  // Cancels every outstanding request; no request is added afterwards.
  void CancelAll();
  // Requests sent and not yet answered.
  int32_t Pending() const { return pending_.load(std::memory_order_acquire); }

 private:
  using Requests = std::list<ozo::ref_ptr<RequestCallBack>>;

  // Counts the answer of the request at `position` and drops it from the list.
  void Answered(typename Requests::iterator position) noexcept;

  platform::CriticalSection lock_;  // guards requests_ and the callbacks' cancel marks
  Requests requests_;
  std::atomic<int32_t> pending_{0};
  // 0 idle, 1 a wait is in progress, 2 the last answer has signalled done_.
  std::atomic<int32_t> wait_state_{0};
  std::atomic<int32_t> cancelled_{0};
  platform::ManualResetEvent done_;
  ozo::ref_ptr<Sender> sender_;
  ozo::ref_ptr<IVynSession> session_;
  ozo::types::string_t service_;
  ozo::ref_ptr<ozo::IServiceLocator> locator_;
};

template <class Sender, class Seam>
template <class Callback, class Data>
class RequestWaiter<Sender, Seam>::CallBack : public ozo::ObjectRootEx<ozo::DirectServiceStrategy>,
                                              public Callback {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<Callback, ozo::IObject, Callback>>;

  explicit CallBack(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

  // Passes the answer on to the inner callback, then counts it at the waiter.
  void OnResponse(ozo::ResultCode result, Data data) override {
    ozo::Boundary(Locator(), "RequestWaiter::CallBack::OnResponse",
                  [&] { inner_->OnResponse(result, data); });
    if (waiter_ != nullptr) {
      waiter_->Answered(position_);
    }
  }

 private:
  friend class RequestWaiter;

  RequestWaiter* waiter_ = nullptr;
  ozo::ref_ptr<Callback> inner_;
  typename Requests::iterator position_{};
  bool cancel_sent_ = false;  // guarded by the waiter's lock
};

template <class Sender, class Seam>
RequestWaiter<Sender, Seam>::RequestWaiter(ozo::IServiceLocator* locator, Sender* sender,
                                           IVynSession* session, ozo::types::string_t service)
    : sender_(sender), session_(session), service_(std::move(service)), locator_(locator) {
  if (locator == nullptr) {
    throw std::runtime_error("sl is NULL");
  }
  if (sender == nullptr) {
    throw std::runtime_error("sender is NULL");
  }
  if (done_.Create(false) != platform::kErrorSuccess) {
    throw std::runtime_error("cannot create event");
  }
  if (done_.Set() != platform::kErrorSuccess) {
    throw std::runtime_error("cannot set event");
  }
}

template <class Sender, class Seam>
RequestWaiter<Sender, Seam>::~RequestWaiter() {
  CancelAll();
  Requests released;
  {
    std::lock_guard hold(lock_);
    released.swap(requests_);
  }
  released.clear();
  session_.reset();
  sender_.reset();
  done_.Close();
}

template <class Sender, class Seam>
bool RequestWaiter<Sender, Seam>::AddRequest(IResponseBuffCallback* callback,
                                             const ozo::types::byte_range_t& data,
                                             const ozo::RequestOptions& options) {
  if (cancelled_.load(std::memory_order_acquire) != 0) {
    return false;
  }
  ozo::Object<RequestCallBack, ozo::LocatorObjectFactory>* created = nullptr;
  if (ozo::Failed(ozo::LocatorObjectFactory::Create<RequestCallBack>(locator_.get(), &created))) {
    return false;
  }
  auto request = ozo::ref_ptr<RequestCallBack>::Adopt(created);
  typename Requests::iterator position;
  try {
    ozo::types::string_t service = service_;
    {
      std::lock_guard hold(lock_);
      if (cancelled_.load(std::memory_order_acquire) != 0) {
        return false;
      }
      position = requests_.insert(requests_.end(), request);
      request->waiter_ = this;
      request->inner_ = ozo::ref_ptr<IResponseBuffCallback>(callback);
      request->position_ = position;
    }
    pending_.fetch_add(1, std::memory_order_acq_rel);
    ozo::ResultCode rc = sender_->MakeAsyncRequest(std::move(service), session_.get(), &data,
                                                   request.get(), &options);
    if (ozo::Failed(rc)) {
      pending_.fetch_sub(1, std::memory_order_acq_rel);
      std::lock_guard hold(lock_);
      requests_.erase(position);
      return false;
    }
    return true;
  } catch (...) {
    // Only copying the service name and growing the list can raise, both before the request
    // is counted or sent.
    return false;
  }
}

template <class Sender, class Seam>
ozo::ResultCode RequestWaiter<Sender, Seam>::Wait() {
  ozo::ResultCode flushed = sender_->FlushQueue(service_, session_.get());
  if (Pending() == 0) {
    return flushed;
  }
  done_.Reset();
  Seam::EventReset();
  wait_state_.store(1, std::memory_order_release);
  ozo::ResultCode result = ozo::rcOk;
  if (Pending() == 0) {
    if (wait_state_.load(std::memory_order_acquire) == 1) {
      done_.Set();
    }
  } else {
    platform::Win32Error waited = done_.Wait(kRequestWaitSliceMs);
    result =
        waited == platform::kErrorWaitTimeout ? ozo::rcFalse : ozo::ResultFromWin32Error(waited);
  }
  wait_state_.store(0, std::memory_order_release);
  return result;
}

template <class Sender, class Seam>
void RequestWaiter<Sender, Seam>::CancelAll() {
  cancelled_.fetch_add(1, std::memory_order_acq_rel);
  // One request at a time, so that cancelling needs no memory: answered requests leave the
  // list by themselves, cancelled ones stay marked until the waiter goes.
  for (;;) {
    ozo::ref_ptr<RequestCallBack> next;
    {
      std::lock_guard hold(lock_);
      for (const ozo::ref_ptr<RequestCallBack>& request : requests_) {
        if (!request->cancel_sent_) {
          request->cancel_sent_ = true;
          next = request;
          break;
        }
      }
    }
    if (!next) {
      return;
    }
    sender_->CancelRequest(next.get());
  }
}

template <class Sender, class Seam>
void RequestWaiter<Sender, Seam>::Answered(typename Requests::iterator position) noexcept {
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    int32_t waiting = 1;
    if (wait_state_.compare_exchange_strong(waiting, 2, std::memory_order_acq_rel)) {
      done_.Set();
    }
  }
  ozo::ref_ptr<RequestCallBack> answered;
  {
    std::lock_guard hold(lock_);
    answered = std::move(*position);
    requests_.erase(position);
  }
}

}  // namespace vyn

#endif  // PQUEUE_SENDER_REQUEST_WAITER_H_
