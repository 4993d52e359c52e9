// The queue sender of a child process that a test or the soak kills: the reference host over a
// data root with its real queues (observed, so that each stored item can be reported), the
// cycle timer, a scripted policy with the streams "alpha", "beta" and "gamma", and the
// asynchronous sender and status checks the caller brings (scripted ones, or the cloud
// client's).
#ifndef TESTS_SUPPORT_PQUEUE_CHILD_QUEUE_HOST_H_
#define TESTS_SUPPORT_PQUEUE_CHILD_QUEUE_HOST_H_

#include <string>

#include "tests/support/common/test_locator.h"
#include "tests/support/pqueue/cycle_timer.h"
#include "tests/support/pqueue/observed_queue_factory.h"
#include "tests/support/pqueue/scripted_stream_policy.h"
#include "tests/support/refhost/test_reference_host.h"
#include "vyn/pqueue_sender.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/status_checker.h"

namespace vyn_test {

class ChildQueueHost {
 public:
  // The streams of the scripted policy.
  static constexpr const char16_t* kStreams[] = {u"alpha", u"beta", u"gamma"};

  // Wires the queue sender over the queues under `root`, sending through `sender` with the
  // status of `checks`; `stored` is told every item stored in a queue. Raises
  // std::runtime_error when the queues or the queue sender cannot be made.
  ChildQueueHost(const std::string& root, ozo::IAsyncBufferSender* sender,
                 vyn::IVynStatusChecker* checks, ObservedQueueFactory::StoredHook stored);
  // Releases the queue sender (which stores what is pending), then every service.
  ~ChildQueueHost();
  ChildQueueHost(const ChildQueueHost&) = delete;
  ChildQueueHost& operator=(const ChildQueueHost&) = delete;

  // Hands the bytes of `data` to the queue sender for `stream`.
  ozo::ResultCode Send(const std::u16string& stream, const std::string& data);
  // Releases the queue sender, which stores what is pending.
  void ReleaseSender() { queue_sender_.reset(); }
  // The timer whose cycles the job runs.
  CycleTimer& timer() { return *timer_; }

 private:
  TestReferenceHost host_;
  ozo::ref_ptr<ozo::HostObject<TestLocator>> locator_;
  ozo::ref_ptr<ozo::HostObject<CycleTimer>> timer_;
  ozo::ref_ptr<ozo::HostObject<ScriptedStreamPolicy>> policy_;
  ozo::ref_ptr<ozo::HostObject<ObservedQueueFactory>> queues_;
  ozo::ref_ptr<vyn::IPQueueSender> queue_sender_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_CHILD_QUEUE_HOST_H_
