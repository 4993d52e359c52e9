/*
 * Exercises a RequestDispatcher with real worker threads: the test thread enqueues, flushes,
 * cancels and shuts down, while the workers call a lambda that stands in for the service and pass
 * its answer to a recording callback. Hooks in the callbacks and in the lambda stop a worker at a
 * chosen point, and Signal objects hand control between the threads, so the interleavings are
 * forced rather than left to timing. Waits through Signal and WaitAnswered come before the
 * assertions, since counters and results are written on worker threads. The tests fix what Cancel
 * returns, how many requests a queue sends at once, and which callbacks are answered at shutdown.
 */
#include "cloud/request_dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/cloud/recording_callback.h"

namespace cloud {
namespace {

using cloud_test::kTestPatience;
using cloud_test::NewCallback;

// A flag that one thread raises and others wait for, at most kTestPatience.
class Signal {
 public:
  // The flag is never lowered, so a Wait that starts after Raise returns at once and the order of
  // the two calls does not matter. The lock is released before notify_all so that a woken waiter
  // does not block on it straight away.
  void Raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  // Returns false when the time runs out with the flag still down, so callers assert on the
  // result. The predicate also absorbs spurious wake-ups.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kTestPatience, [&] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// The session is fixed at 1, so requests made here differ in their queue by service name alone:
// the default "S" puts them in one queue, different names in separate ones. The callback is passed
// as a raw pointer, and the tests hold their own reference for as long as they inspect it.
AsyncRequest RequestFor(vyn::IResponseBuffCallback* callback, std::string service = "S") {
  AsyncRequest request;
  request.service = std::move(service);
  request.session = 1;
  request.callback = callback;
  return request;
}

ServiceAnswer Answer(ozo::ResultCode code) {
  ServiceAnswer answer;
  answer.result = code;
  answer.body = "answer";
  return answer;
}

// The other settings keep their defaults; tests that depend on the queue delay or the in-flight
// limit set those themselves.
RequestDispatcher::Settings Workers(uint32_t count) {
  RequestDispatcher::Settings settings;
  settings.worker_threads = count;
  return settings;
}

// Cancel returns rcFalse here because the answer is already being delivered, and it must not
// return before that delivery ends. A caller can therefore release what its callback uses once
// Cancel is back.
TEST(RequestDispatcherTest, CancelWaitsForADeliveryInProgressOnAnotherThread) {
  RequestDispatcher dispatcher(Workers(1), [](const AsyncRequest&) { return Answer(5); });
  Signal entered;
  Signal may_finish;
  bool finished = false;
  auto callback = NewCallback();
  callback->SetHook([&](ozo::ResultCode) {
    entered.Raise();
    EXPECT_TRUE(may_finish.Wait());
    // A plain bool is enough: the test thread reads it after Cancel has waited for this hook. A
    // Cancel that returned early would be caught by finding it still false.
    finished = true;
  });
  int waits = 0;
  // The cancel lets the delivery finish only once it has started to wait for it.
  dispatcher.SetCancelWaitObserver([&] {
    ++waits;
    may_finish.Raise();
  });

  ASSERT_EQ(dispatcher.Enqueue(RequestFor(callback.get())), ozo::rcOk);
  // Without this wait, Cancel could run before the delivery starts, withdraw the request and
  // return rcOk instead.
  ASSERT_TRUE(entered.Wait());
  EXPECT_EQ(dispatcher.Cancel(callback.get()), ozo::rcFalse);
  EXPECT_TRUE(finished);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(callback->calls(), 1);
  EXPECT_EQ(callback->result(), 5);
  EXPECT_EQ(callback->data(), "answer");
}

// The hook runs on the thread that Cancel would have to wait for, so waiting would never end.
// Cancel has to recognise its own delivery and return rcFalse at once.
TEST(RequestDispatcherTest, CancelFromInsideItsOwnDeliveryReturns) {
  RequestDispatcher* self = nullptr;
  RequestDispatcher dispatcher(Workers(1), [](const AsyncRequest&) { return Answer(0); });
  self = &dispatcher;
  auto callback = NewCallback();
  // Starts as rcOk, a value the test does not expect, so that rcFalse at the end proves that the
  // inner Cancel ran and returned.
  ozo::ResultCode inner = ozo::rcOk;
  callback->SetHook([&](ozo::ResultCode) { inner = self->Cancel(callback.get()); });
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(callback.get())), ozo::rcOk);
  ASSERT_TRUE(callback->WaitAnswered());
  dispatcher.Shutdown();
  EXPECT_EQ(inner, ozo::rcFalse);
  EXPECT_EQ(callback->calls(), 1);
}

// Two deliveries that each cancel the other's callback would wait for each other for ever;
// the second cancel sees the circle and does not wait.
TEST(RequestDispatcherTest, CrosswiseCancelsFromTwoDeliveriesDoNotDeadlock) {
  // Two workers are needed: each hook holds its worker until the other hook has started, which a
  // single worker could never satisfy.
  RequestDispatcher dispatcher(Workers(2), [](const AsyncRequest&) { return Answer(0); });
  auto first = NewCallback();
  auto second = NewCallback();
  Signal first_in;
  Signal second_in;
  first->SetHook([&](ozo::ResultCode) {
    first_in.Raise();
    // Both deliveries are under way before either cancels. Otherwise one could be over by the time
    // the other cancels it, and no circle would form.
    EXPECT_TRUE(second_in.Wait());
    dispatcher.Cancel(second.get());
  });
  second->SetHook([&](ozo::ResultCode) {
    second_in.Raise();
    EXPECT_TRUE(first_in.Wait());
    dispatcher.Cancel(first.get());
  });
  // Different service names keep the two requests in separate queues, so that neither waits for
  // the other to finish.
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(first.get(), "one")), ozo::rcOk);
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(second.get(), "two")), ozo::rcOk);
  ASSERT_TRUE(first->WaitAnswered());
  ASSERT_TRUE(second->WaitAnswered());
  dispatcher.Shutdown();
  EXPECT_EQ(first->calls(), 1);
  EXPECT_EQ(second->calls(), 1);
}

// Between sending and delivery a request can still be withdrawn: Cancel returns rcOk without
// waiting for the sender, and the answer that arrives later is thrown away.
TEST(RequestDispatcherTest, CancelWhileSendingDropsTheAnswer) {
  // The signals are declared before the dispatcher because its lambda refers to them; being
  // destroyed in reverse order, they outlive it.
  Signal sending;
  Signal may_answer;
  RequestDispatcher dispatcher(Workers(1), [&](const AsyncRequest&) {
    sending.Raise();
    EXPECT_TRUE(may_answer.Wait());
    return Answer(0);
  });
  auto callback = NewCallback();
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(callback.get())), ozo::rcOk);
  ASSERT_TRUE(sending.Wait());
  EXPECT_EQ(dispatcher.Cancel(callback.get()), ozo::rcOk);
  may_answer.Raise();
  dispatcher.Shutdown();
  EXPECT_EQ(callback->calls(), 0);
  // Nothing is left to withdraw for this callback, so a second Cancel returns rcFalse, even after
  // Shutdown.
  EXPECT_EQ(dispatcher.Cancel(callback.get()), ozo::rcFalse);
}

TEST(RequestDispatcherTest, RequestsOfOneQueueGoOutInOrderOneAtATime) {
  std::mutex mutex;
  std::vector<std::string> sent;
  int in_flight = 0;
  int most_in_flight = 0;
  // Four workers compete for a single queue, so a missing per-queue limit would show as
  // overlapping calls or as bodies out of order.
  RequestDispatcher dispatcher(Workers(4), [&](const AsyncRequest& request) {
    {
      std::lock_guard lock(mutex);
      sent.push_back(request.body);
      most_in_flight = std::max(most_in_flight, ++in_flight);
    }
    // The count is lowered under a second lock, not the first. In the gap between them another
    // worker could enter and raise in_flight to 2, which most_in_flight would record.
    std::lock_guard lock(mutex);
    --in_flight;
    return Answer(0);
  });
  std::vector<ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>> callbacks;
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    callbacks.push_back(NewCallback());
    AsyncRequest request = RequestFor(callbacks.back().get());
    request.body = std::to_string(i);
    expected.push_back(request.body);
    ASSERT_EQ(dispatcher.Enqueue(std::move(request)), ozo::rcOk);
  }
  for (auto& callback : callbacks) {
    ASSERT_TRUE(callback->WaitAnswered());
  }
  dispatcher.Shutdown();
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(most_in_flight, 1);
}

TEST(RequestDispatcherTest, AQueueSendsAtMostItsLimitAtOnceInOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> sent;
  int in_flight = 0;
  int most_in_flight = 0;
  bool release = false;
  // More workers than the limit of 3, so that the queue's limit and not the number of threads is
  // what holds requests back.
  RequestDispatcher::Settings settings = Workers(5);
  settings.in_flight_per_queue = 3;
  RequestDispatcher dispatcher(settings, [&](const AsyncRequest& request) {
    std::unique_lock lock(mutex);
    sent.push_back(request.body);
    most_in_flight = std::max(most_in_flight, ++in_flight);
    changed.notify_all();
    // Waiting gives up the mutex, so further workers can enter and be counted while this request
    // stays in flight.
    changed.wait(lock, [&] { return release; });
    --in_flight;
    return Answer(0);
  });
  std::vector<ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>> callbacks;
  for (int i = 0; i < 10; ++i) {
    callbacks.push_back(NewCallback());
    AsyncRequest request = RequestFor(callbacks.back().get());
    request.body = std::to_string(i);
    ASSERT_EQ(dispatcher.Enqueue(std::move(request)), ozo::rcOk);
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kTestPatience, [&] { return in_flight == 3; }));
    // The first three of the queue (the workers may reach the service in any order).
    std::vector<std::string> first(sent);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2"}));
    release = true;
  }
  changed.notify_all();
  for (auto& callback : callbacks) {
    ASSERT_TRUE(callback->WaitAnswered());
    EXPECT_EQ(callback->calls(), 1);
  }
  dispatcher.Shutdown();
  // Checked after Shutdown: all ten requests went out once, and the limit of 3 also held while the
  // remaining seven followed the release.
  EXPECT_EQ(sent.size(), 10u);
  EXPECT_EQ(most_in_flight, 3);
}

// A host may drop the client from inside an answer; the worker must neither join itself nor
// touch freed memory, and what is still queued is answered.
TEST(RequestDispatcherTest, ShutdownFromInsideADeliveryEndsCleanly) {
  RequestDispatcher::Settings settings = Workers(2);
  // The long delay keeps both requests in their queues; flushing "a" sends the trigger alone and
  // leaves "b" waiting when the dispatcher is destroyed.
  settings.queue_delay = std::chrono::hours(1);
  auto dispatcher =
      std::make_unique<RequestDispatcher>(settings, [](const AsyncRequest&) { return Answer(0); });
  auto trigger = NewCallback();
  auto queued = NewCallback();
  // The dispatcher goes only once this thread has stopped calling it.
  Signal flushed;
  trigger->SetHook([&](ozo::ResultCode) {
    EXPECT_TRUE(flushed.Wait());
    // The destructor runs here on a worker's own thread, in the middle of a delivery.
    dispatcher.reset();
  });
  ASSERT_EQ(dispatcher->Enqueue(RequestFor(trigger.get(), "a")), ozo::rcOk);
  ASSERT_EQ(dispatcher->Enqueue(RequestFor(queued.get(), "b")), ozo::rcOk);
  ASSERT_EQ(dispatcher->Flush("a", 1), ozo::rcOk);
  flushed.Raise();
  ASSERT_TRUE(trigger->WaitAnswered());
  EXPECT_EQ(dispatcher, nullptr);
  ASSERT_TRUE(queued->WaitAnswered());
  EXPECT_EQ(trigger->calls(), 1);
  EXPECT_EQ(trigger->result(), 0);
  EXPECT_EQ(queued->calls(), 1);
  // The request in "b" was never sent, yet its callback gets one answer with the cancellation
  // code, so no caller is left waiting.
  EXPECT_EQ(queued->result(), ozo::rcOperationCancelled);
}

// Shutdown does not flush: requests still held by the delay are answered with rcOperationCancelled
// and never reach the sender. One withdrawn by Cancel beforehand gets no answer at all.
TEST(RequestDispatcherTest, QueuedRequestsAreAnsweredAtShutdownWithoutBeingSent) {
  int sent = 0;
  RequestDispatcher::Settings settings = Workers(2);
  settings.queue_delay = std::chrono::hours(1);
  RequestDispatcher dispatcher(settings, [&](const AsyncRequest&) {
    ++sent;
    return Answer(0);
  });
  auto first = NewCallback();
  auto second = NewCallback();
  auto withdrawn = NewCallback();
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(first.get(), "a")), ozo::rcOk);
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(second.get(), "b")), ozo::rcOk);
  ASSERT_EQ(dispatcher.Enqueue(RequestFor(withdrawn.get(), "b")), ozo::rcOk);
  EXPECT_EQ(dispatcher.Cancel(withdrawn.get()), ozo::rcOk);
  dispatcher.Shutdown();
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(first->calls(), 1);
  EXPECT_EQ(first->result(), ozo::rcOperationCancelled);
  EXPECT_EQ(second->calls(), 1);
  EXPECT_EQ(withdrawn->calls(), 0);
  // After Shutdown a request is refused through the return value alone; the count below stays at 1
  // because the callback is not called for it.
  EXPECT_EQ(dispatcher.Enqueue(RequestFor(first.get())), ozo::rcInvalidState);
  EXPECT_EQ(dispatcher.Flush("a", 1), ozo::rcInvalidState);
  EXPECT_EQ(first->calls(), 1);
}

}  // namespace
}  // namespace cloud
