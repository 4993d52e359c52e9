// The cloud client's persistent queues: named queues of byte items that survive restarts.
//
// A queue is named by its owner's name and its own name, both non-empty narrow texts of at most
// kMaxQueueNameLength bytes, compared bytewise. A queue exists from the first CreateProducer
// for it until RemoveQueue. The consumer name of CreateAckConsumer and the manager name of
// CreateQueueManager are the owner names whose queues they read or manage.
#ifndef VYNCLNT_QUEUE_FACTORY_H_
#define VYNCLNT_QUEUE_FACTORY_H_

#include <cstddef>
#include <cstdint>

#include "ozo/object.h"
#include "vynclnt/ack_consumer.h"
#include "vynclnt/queue_manager.h"
#include "vynclnt/queue_producer.h"

namespace ozo {

// Success of CreateProducer: the queue database was damaged and has been rebuilt from what could
// still be read of it, and items stored before were lost. Answered once per queue of a factory
// whose rebuilt database lost items.
inline constexpr ResultCode rcQueueDatabaseRecreated = MakeResult(0x20000001);

// Longest owner, consumer, manager or queue name in bytes.
inline constexpr size_t kMaxQueueNameLength = 512;

struct IQueueFactory : IObject {
  static constexpr InterfaceId kId = 0x03ED713C;

  // A consumer of the existing queue `queue` of owner `consumer`: rcOk; rcNotFound when there
  // is no such queue; rcInvalidArgument (null or empty name, null `out`) or rcInvalidSize
  // (name too long) for bad arguments.
  virtual ResultCode CreateAckConsumer(const char* consumer, const char* queue,
                                       IAckConsumer** out) = 0;
  // A producer of the queue `queue` of `owner`, creating the queue when needed. Its AddData
  // refuses items that would bring the queue's stored bytes (handed-out items included) above
  // `size_limit` bytes; 0 means no limit. rcOk, or rcQueueDatabaseRecreated; bad arguments as
  // CreateAckConsumer.
  virtual ResultCode CreateProducer(const char* owner, const char* queue, uint32_t size_limit,
                                    IQueueProducer** out) = 0;
  // A manager of the queues of owner `name`: rcOk; bad arguments as CreateAckConsumer.
  virtual ResultCode CreateQueueManager(const char* name, IQueueManager** out) = 0;

 protected:
  ~IQueueFactory() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_QUEUE_FACTORY_H_
