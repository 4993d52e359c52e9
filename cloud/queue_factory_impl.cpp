/*
 * Creates consumers, producers and queue managers over one shared QueueStore and passes the group
 * calls on to it. Each method runs its body inside ozo::Boundary with a QueueFailure that carries
 * the method's name, so a check that raises ends as a result code for the caller. The objects made
 * here each take a share of the store; the database thus stays open, and its root locked, until
 * the factory and all of them are released.
 */
#include "cloud/queue_factory_impl.h"

#include <string>
#include <utility>

#include "cloud/ack_consumer_impl.h"
#include "cloud/queue_manager_impl.h"
#include "cloud/queue_producer_impl.h"
#include "cloud/queue_result.h"
#include "host/host_object.h"
#include "ozo/exception.h"
#include "ozo/text.h"

namespace cloud {
namespace {

// Raises rcInvalidArgument for a null out parameter, else empties it.
template <class I>
void CheckOut(I** out) {
  if (out == nullptr) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"The out parameter is null");
  }
  *out = nullptr;
}

}  // namespace

QueueFactoryImpl::QueueFactoryImpl(std::shared_ptr<QueueStore> store) : store_(std::move(store)) {}

ozo::ResultCode QueueFactoryImpl::CreateAckConsumer(const char* consumer, const char* queue,
                                                    ozo::IAckConsumer** out) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::CreateAckConsumer"), [&] {
    // Comes before the name checks, so that a refused name leaves the caller a null pointer and
    // not a stale one.
    CheckOut(out);
    std::string_view owner = CheckQueueName(consumer, "consumer");
    std::string_view name = CheckQueueName(queue, "queue");
    // The name is resolved once and the consumer keeps only the id. Zero means no such queue:
    // unlike CreateProducer, this method does not create one.
    int64_t id = store_->FindQueue(owner, name);
    if (id == 0) {
      ozo::CheckResult(ozo::rcNotFound, u"There is no queue " + ozo::FromUtf8(name) + u" of " +
                                            ozo::FromUtf8(owner));
    }
    *out = ozo::MakeHostObject<AckConsumerImpl>(store_, id).detach();
    return ozo::rcOk;
  });
}

ozo::ResultCode QueueFactoryImpl::CreateProducer(const char* owner, const char* queue,
                                                 uint32_t size_limit, ozo::IQueueProducer** out) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::CreateProducer"), [&] {
    CheckOut(out);
    std::string_view owner_name = CheckQueueName(owner, "owner");
    std::string_view name = CheckQueueName(queue, "queue");
    // Creates the queue if it is missing, so a consumer can be opened before the first item is
    // added.
    store_->OpenQueue(owner_name, name);
    // The producer gets its own copies of the names, because the views do not own their
    // characters.
    auto producer = ozo::MakeHostObject<QueueProducerImpl>(store_, std::string(owner_name),
                                                           std::string(name), size_limit);
    // Taken only once the producer exists, so a failure above does not use up the notice.
    // rcQueueDatabaseRecreated comes with a usable producer in `out`; callers must not treat it as
    // a failed creation.
    ozo::ResultCode rc =
        store_->TakeRecreatedNotice(owner_name, name) ? ozo::rcQueueDatabaseRecreated : ozo::rcOk;
    *out = producer.detach();
    return rc;
  });
}

ozo::ResultCode QueueFactoryImpl::CreateQueueManager(const char* name, ozo::IQueueManager** out) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::CreateQueueManager"), [&] {
    CheckOut(out);
    std::string_view owner = CheckQueueName(name, "manager");
    *out = ozo::MakeHostObject<QueueManagerImpl>(store_, std::string(owner)).detach();
    return ozo::rcOk;
  });
}

ozo::ResultCode QueueFactoryImpl::BeginGroup() {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::BeginGroup"), [&] {
    store_->BeginGroup();
    return ozo::rcOk;
  });
}

ozo::ResultCode QueueFactoryImpl::CommitGroup() {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::CommitGroup"), [&] {
    store_->CommitGroup();
    return ozo::rcOk;
  });
}

ozo::ResultCode QueueFactoryImpl::CancelGroup() {
  // Without an open group this answers rcFalse, whereas CommitGroup fails with rcInvalidState, so
  // a cancel can be issued without knowing whether a group is open.
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueFactoryImpl::CancelGroup"),
                       [&] { return store_->CancelGroup() ? ozo::rcOk : ozo::rcFalse; });
}

ozo::ResultCode CreateQueueFactory(const std::filesystem::path& data_root,
                                   ozo::ref_ptr<ozo::IQueueFactory>& out,
                                   ozo::ref_ptr<ozo::ITracer> tracer) {
  // Releases the factory that `out` may still hold before the store is opened. Otherwise reopening
  // the same root through the same variable would meet its own lock and answer rcLocked.
  out.reset();
  return ozo::Boundary(QueueFailure(tracer, "vynclnt::CreateQueueFactory"), [&] {
    // The store is opened by its constructor. If that raises, `out` has not been assigned and
    // stays null.
    auto store = std::make_shared<QueueStore>(data_root, tracer);
    out = ozo::MakeHostObject<QueueFactoryImpl>(std::move(store));
    return ozo::rcOk;
  });
}

}  // namespace cloud
