// The cloud client's queue factory over one queue database (also its group commit), and its
// plain C++ constructor.
#ifndef CLOUD_QUEUE_FACTORY_IMPL_H_
#define CLOUD_QUEUE_FACTORY_IMPL_H_

#include <filesystem>
#include <memory>

#include "cloud/queue_store.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "vynclnt/queue_factory.h"
#include "vynclnt/queue_group.h"

namespace cloud {

class QueueFactoryImpl : public ozo::IQueueFactory, public ozo::IQueueGroup {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IQueueFactory, ozo::IObject, ozo::IQueueFactory>,
                      ozo::Entry<ozo::IQueueGroup, ozo::IQueueGroup>>;

  // A factory of the queues in `store`.
  explicit QueueFactoryImpl(std::shared_ptr<QueueStore> store);

  ozo::ResultCode CreateAckConsumer(const char* consumer, const char* queue,
                                    ozo::IAckConsumer** out) override;
  ozo::ResultCode CreateProducer(const char* owner, const char* queue, uint32_t size_limit,
                                 ozo::IQueueProducer** out) override;
  ozo::ResultCode CreateQueueManager(const char* name, ozo::IQueueManager** out) override;
  ozo::ResultCode BeginGroup() override;
  ozo::ResultCode CommitGroup() override;
  ozo::ResultCode CancelGroup() override;

 private:
  std::shared_ptr<QueueStore> store_;
};

// Opens the queue database "vynclnt_queues.db" under `data_root` (creating both when missing)
// and stores a factory of its queues in `out`; failures are traced through `tracer`, which may
// be null. Only one factory at a time may use a data root. rcOk; rcInvalidArgument for an empty
// root; rcLocked when another factory (of this or another process) uses the root; the mapped
// file system or SQLite error otherwise. A database that is unreadable is rebuilt from what can
// still be read of it; when records were lost, the first CreateProducer of each queue then
// answers rcQueueDatabaseRecreated.
ozo::ResultCode CreateQueueFactory(const std::filesystem::path& data_root,
                                   ozo::ref_ptr<ozo::IQueueFactory>& out,
                                   ozo::ref_ptr<ozo::ITracer> tracer = nullptr);

}  // namespace cloud

#endif  // CLOUD_QUEUE_FACTORY_IMPL_H_
