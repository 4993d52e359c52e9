/*
 * Assembles a queue sender over real queues for a child process. The services the sender is to use
 * are registered in a test locator, which falls back to the reference host for others, and the
 * sender is then created from that locator. Send forwards to it, and destruction releases it
 * before the services.
 */
#include "tests/support/pqueue/child_queue_host.h"

#include <stdexcept>
#include <utility>

#include "cloud/queue_factory_impl.h"
#include "pqueue_sender/pqueue_sender_impl.h"

namespace vyn_test {

ChildQueueHost::ChildQueueHost(const std::string& root, ozo::IAsyncBufferSender* sender,
                               vyn::IVynStatusChecker* checks,
                               ObservedQueueFactory::StoredHook stored)
    : host_(root),
      locator_(ozo::MakeHostObject<TestLocator>()),
      timer_(ozo::MakeHostObject<CycleTimer>()),
      policy_(ozo::MakeHostObject<ScriptedStreamPolicy>()) {
  ozo::ref_ptr<ozo::IQueueFactory> real;
  if (ozo::Failed(cloud::CreateQueueFactory(root, real))) {
    throw std::runtime_error("cannot open the queues");
  }
  queues_ = ozo::MakeHostObject<ObservedQueueFactory>(real, std::move(stored));
  for (const char16_t* stream : kStreams) {
    policy_->AddStream(stream, "S");
  }
  // The services are registered before CreateInstance, so that they can be found as soon as the
  // sender receives the locator.
  locator_->SetFallback(host_.locator());
  locator_->Add<ozo::ITimer>(timer_.get());
  locator_->Add<ozo::IQueueFactory>(queues_.get());
  locator_->Add<vyn::IVynPersistentStream>(policy_.get());
  locator_->Add<ozo::IAsyncBufferSender>(sender);
  locator_->Add<vyn::IVynStatusChecker>(checks);
  if (ozo::Failed(vyn::PQueueSenderFactory()->CreateInstance(
          locator_.get(), vyn::IPQueueSender::kId, queue_sender_.put_void()))) {
    throw std::runtime_error("cannot create the queue sender");
  }
}

ChildQueueHost::~ChildQueueHost() {
  // The sender must go while the locator still offers its services, because its release stores
  // pending items.
  queue_sender_.reset();
  locator_->Clear();
}

ozo::ResultCode ChildQueueHost::Send(const std::u16string& stream, const std::string& data) {
  // Copies code unit by code unit without converting the encoding, which suits the plain ASCII
  // names in kStreams.
  ozo::types::wstring_t id(stream.begin(), stream.end());
  return queue_sender_->Send(id, ozo::types::ByteRange(data), false, 0);
}

}  // namespace vyn_test
