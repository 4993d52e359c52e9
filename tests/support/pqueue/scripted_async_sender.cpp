/*
 * Plays the service side of asynchronous sending under a test's control. A request gets its answer
 * kind from the script when it is made and waits in outstanding_; a flush or AnswerHeld moves it
 * to delivering_, and its entry there goes once OnResponse has returned. Cancelling removes
 * waiting requests and blocks on delivered_ while another thread is answering the same callback.
 * One mutex guards all this state, and it is released around hooks and OnResponse but held while
 * the script runs.
 */
#include "tests/support/pqueue/scripted_async_sender.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "host/host_object.h"
#include "tests/support/common/scripted_session.h"

namespace vyn_test {

ScriptedAsyncSender::ScriptedAsyncSender()
    : script_([](const std::string&) { return Answer::kPositive; }) {}

ScriptedAsyncSender::~ScriptedAsyncSender() {
  // The answer threads use this object through a plain pointer, so they must end before its
  // members go.
  JoinAnswerThreads();
}

// Requests already outstanding keep the answer the earlier script gave them.
void ScriptedAsyncSender::SetScript(Script script) {
  std::lock_guard hold(mutex_);
  script_ = std::move(script);
}

void ScriptedAsyncSender::SetDelivery(Delivery delivery) {
  std::lock_guard hold(mutex_);
  delivery_ = delivery;
}

void ScriptedAsyncSender::SetRequestResult(ozo::ResultCode rc) {
  std::lock_guard hold(mutex_);
  request_result_ = rc;
}

void ScriptedAsyncSender::SetSessionResult(ozo::ResultCode rc) {
  std::lock_guard hold(mutex_);
  session_result_ = rc;
}

void ScriptedAsyncSender::SetFlushHook(std::function<void()> hook) {
  std::lock_guard hold(mutex_);
  flush_hook_ = std::move(hook);
}

void ScriptedAsyncSender::SetCancelHook(std::function<void()> hook) {
  std::lock_guard hold(mutex_);
  cancel_hook_ = std::move(hook);
}

int ScriptedAsyncSender::AnswerHeld(ozo::ResultCode result, size_t limit) {
  // The null service selects held requests of every service and session. With nothing held, the
  // count is 0 and no thread starts.
  auto callbacks = Take(Answer::kHeld, nullptr, nullptr, limit);
  int count = static_cast<int>(callbacks.size());
  DeliverOnThread(std::move(callbacks), result);
  return count;
}

void ScriptedAsyncSender::JoinAnswerThreads() {
  // Repeats because an answer may cause another flush that starts further threads while these are
  // being joined. Must not be called from an answer thread, which could end up joining itself.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard hold(mutex_);
      // The threads are taken out under the lock but joined without it, since Deliver needs the
      // mutex to finish.
      threads.swap(answer_threads_);
    }
    if (threads.empty()) {
      return;
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
}

std::vector<SentRequest> ScriptedAsyncSender::Requests() const {
  std::lock_guard hold(mutex_);
  return requests_;
}

std::vector<std::string> ScriptedAsyncSender::SentData() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> data;
  for (const SentRequest& request : requests_) {
    data.push_back(request.data);
  }
  return data;
}

int ScriptedAsyncSender::Outstanding() const {
  std::lock_guard hold(mutex_);
  return static_cast<int>(outstanding_.size());
}

int ScriptedAsyncSender::Cancelled() const {
  std::lock_guard hold(mutex_);
  return cancelled_;
}

int ScriptedAsyncSender::FlushCalls() const {
  std::lock_guard hold(mutex_);
  return flush_calls_;
}

int ScriptedAsyncSender::SessionsCreated() const {
  std::lock_guard hold(mutex_);
  return sessions_created_;
}

ozo::ResultCode ScriptedAsyncSender::CancelRequest(vyn::IResponseBuffCallback* callback) {
  if (callback == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> withdrawn;
  std::unique_lock hold(mutex_);
  // One callback may stand for several requests; all of them are withdrawn, and each counts in
  // cancelled_.
  for (auto it = outstanding_.begin(); it != outstanding_.end();) {
    if (it->callback.get() == callback) {
      withdrawn.push_back(std::move(it->callback));
      it = outstanding_.erase(it);
    } else {
      ++it;
    }
  }
  cancelled_ += static_cast<int>(withdrawn.size());
  // The hook is copied and run unlocked, so it may call this sender or replace itself.
  if (std::function<void()> hook = cancel_hook_) {
    hold.unlock();
    hook();
    hold.lock();
  }
  std::thread::id self = std::this_thread::get_id();
  // Entries of the calling thread are left out, so a callback that cancels itself from within
  // OnResponse does not wait for its own return.
  delivered_.wait(hold, [&] {
    return std::none_of(delivering_.begin(), delivering_.end(), [&](const Delivering& d) {
      return d.callback == callback && d.thread != self;
    });
  });
  hold.unlock();
  // rcFalse means nothing was withdrawn, even if the call waited for an answer to finish.
  return withdrawn.empty() ? ozo::rcFalse : ozo::rcOk;
}

ozo::ResultCode ScriptedAsyncSender::FlushQueue(ozo::types::string_t service,
                                                vyn::IVynSession* session) {
  std::function<void()> hook;
  Delivery delivery;
  {
    std::lock_guard hold(mutex_);
    ++flush_calls_;
    // Hook and delivery are read together before the hook runs, so a delivery set by the hook
    // applies from the next flush.
    hook = flush_hook_;
    delivery = delivery_;
  }
  if (hook) {
    hook();
  }
  std::string name(service.begin(), service.end());
  // Both groups are taken before any answer goes out, so a request made from within OnResponse
  // waits for another flush. Positive answers come first: requests answered positive, negative,
  // positive are delivered within the flush as first, third, second. On answer threads the two
  // groups have no fixed order between them.
  auto positive = Take(Answer::kPositive, &name, session);
  auto negative = Take(Answer::kNegative, &name, session);
  if (delivery == Delivery::kWithinFlush) {
    Deliver(std::move(positive), ozo::rcOk);
    Deliver(std::move(negative), ozo::rcUnspecifiedError);
  } else {
    DeliverOnThread(std::move(positive), ozo::rcOk);
    DeliverOnThread(std::move(negative), ozo::rcUnspecifiedError);
  }
  return ozo::rcOk;
}

ozo::ResultCode ScriptedAsyncSender::MakeAsyncRequest(ozo::types::string_t service,
                                                      vyn::IVynSession* session,
                                                      const ozo::types::byte_range_t* data,
                                                      vyn::IResponseBuffCallback* callback,
                                                      const ozo::RequestOptions* options) {
  // Empty data is accepted, an empty service name is not. Requests refused here or by
  // request_result_ are not recorded and never reach the script.
  if (data == nullptr || data->end() < data->begin() || service.empty()) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard hold(mutex_);
  if (ozo::Failed(request_result_)) {
    return request_result_;
  }
  SentRequest request{std::string(service.begin(), service.end()), session,
                      std::string(data->begin(), data->end()),
                      options != nullptr ? options->kind : 0};
  // The script runs with the mutex held, so it must not call back into this sender.
  Answer answer = script_(request.data);
  // Without a callback nobody can be answered: the request shows up in Requests but not in
  // Outstanding.
  if (callback != nullptr) {
    outstanding_.push_back(
        {ozo::ref_ptr<vyn::IResponseBuffCallback>(callback), answer, request.service, session});
  }
  // Moved last, because the outstanding entry above still copies the service name from it.
  requests_.push_back(std::move(request));
  return ozo::rcOk;
}

ozo::ResultCode ScriptedAsyncSender::CreateSession(vyn::IVynSession** session) {
  if (session == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // Shared by all instances, so two senders in one process do not hand out the same session id.
  static std::atomic<uint64_t> next_id{1};
  std::lock_guard hold(mutex_);
  if (ozo::Failed(session_result_)) {
    *session = nullptr;
    return session_result_;
  }
  ++sessions_created_;
  *session = ozo::MakeHostObject<ScriptedSession>(next_id.fetch_add(1)).detach();
  return ozo::rcOk;
}

std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> ScriptedAsyncSender::Take(
    Answer answer, const std::string* service, vyn::IVynSession* session, size_t limit) {
  std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> taken;
  std::lock_guard hold(mutex_);
  for (auto it = outstanding_.begin(); it != outstanding_.end() && taken.size() < limit;) {
    // A null `service` switches off the session comparison as well.
    bool selected = it->answer == answer &&
                    (service == nullptr || (it->service == *service && it->session == session));
    if (selected) {
      // The delivering thread is not known yet: until it is, a cancelling thread waits.
      delivering_.push_back({it->callback.get(), std::thread::id()});
      taken.push_back(std::move(it->callback));
      it = outstanding_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void ScriptedAsyncSender::Deliver(std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> callbacks,
                                  ozo::ResultCode result) {
  // Static, so the bytes outlive each call. Failed answers carry them too.
  static const unsigned char kResponse[] = {'o', 'k'};
  ozo::types::byte_range_t response{kResponse, kResponse + sizeof(kResponse)};
  for (ozo::ref_ptr<vyn::IResponseBuffCallback>& callback : callbacks) {
    {
      std::lock_guard hold(mutex_);
      for (Delivering& delivering : delivering_) {
        if (delivering.callback == callback.get()) {
          delivering.thread = std::this_thread::get_id();
        }
      }
    }
    // Called without the lock, so the callback may make or cancel requests here.
    callback->OnResponse(result, response);
    {
      std::lock_guard hold(mutex_);
      auto it = std::find_if(delivering_.begin(), delivering_.end(),
                             [&](const Delivering& d) { return d.callback == callback.get(); });
      // Removes one entry per answer, so a callback taken for two requests stays listed until both
      // are answered.
      delivering_.erase(it);
    }
    delivered_.notify_all();
    // The reference is dropped only after the entry is gone, so the address in delivering_ cannot
    // be reused by another callback meanwhile.
    callback.reset();
  }
}

void ScriptedAsyncSender::DeliverOnThread(
    std::vector<ozo::ref_ptr<vyn::IResponseBuffCallback>> callbacks, ozo::ResultCode result) {
  if (callbacks.empty()) {
    return;
  }
  // The new thread may start at once, but Deliver waits for this lock until the thread is stored
  // for joining.
  std::lock_guard hold(mutex_);
  answer_threads_.emplace_back([this, result, callbacks = std::move(callbacks)]() mutable {
    Deliver(std::move(callbacks), result);
  });
}

}  // namespace vyn_test
