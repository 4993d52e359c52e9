// The test host of the queue sender: the reference host in a fresh folder with real SQLite queues
// there, and swapped in over it the cycle timer, a scripted policy, a scripted asynchronous
// sender and the cloud client's switchable status and membership checks. The host's execution
// mode is switchable as it stands.
#ifndef TESTS_SUPPORT_PQUEUE_PQUEUE_TEST_HOST_H_
#define TESTS_SUPPORT_PQUEUE_PQUEUE_TEST_HOST_H_

#include <atomic>
#include <string>
#include <vector>

#include "cloud/switchable_checks.h"
#include "tests/support/pqueue/cycle_timer.h"
#include "tests/support/pqueue/observed_queue_factory.h"
#include "tests/support/pqueue/scripted_async_sender.h"
#include "tests/support/pqueue/scripted_stream_policy.h"
#include "tests/support/refhost/reference_host_fixture.h"
#include "vyn/pqueue_sender.h"

namespace vyn_test {

class PQueueTestHost : public ReferenceHostFixture {
 protected:
  // Opens the queues and offers every service.
  PQueueTestHost();
  // Releases what the host holds, then checks the allocator and the tracer.
  void TearDown() override;

  // A new queue sender through its class factory, or null (with the result in `rc`).
  ozo::ref_ptr<vyn::IPQueueSender> CreateSender(ozo::ResultCode* rc = nullptr);
  // Send of the bytes of `data` for `stream`.
  static ozo::ResultCode Send(vyn::IPQueueSender* sender, const std::u16string& stream,
                              const std::string& data, bool disable_on_failure = false,
                              uint32_t size_limit = 0);
  // The names of the sender's queues.
  std::vector<std::string> QueueNames() const;
  // The items of `queue`, oldest first, read without removing them.
  std::vector<std::string> QueueItems(const std::string& queue) const;
  // Stores `items` in `queue` directly, as an earlier run would have left them.
  void StoreItems(const std::string& queue, const std::vector<std::string>& items) const;
  // Closes the queue database and opens it again (every sender must be released before);
  // with `corrupt` the file is overwritten first, so the database is recreated.
  void ReopenQueues(bool corrupt = false);
  // Closes the queue database, so that another process may open it.
  void CloseQueues();
  // Checks that every item handed out so far ended in exactly one Ack or Rollback.
  void CheckSettled() const;
  // The data root of the queues.
  const std::string& root() const { return data_.path(); }
  // The host's execution mode.
  refhost::HostExecutionMode& execution_mode() const { return host_.execution_mode(); }

  ozo::ref_ptr<ozo::HostObject<ObservedQueueFactory>> queues_;
  ozo::ref_ptr<ozo::HostObject<CycleTimer>> timer_;
  ozo::ref_ptr<ozo::HostObject<ScriptedStreamPolicy>> policy_;
  ozo::ref_ptr<ozo::HostObject<ScriptedAsyncSender>> sender_;
  // The send status and the membership.
  ozo::ref_ptr<ozo::HostObject<cloud::SwitchableChecks>> checks_;

 private:
  ozo::ref_ptr<ozo::IQueueFactory> real_queues_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_PQUEUE_TEST_HOST_H_
