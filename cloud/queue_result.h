// What the queue objects share at their interface operations: the exception boundary and the
// check of names.
#ifndef CLOUD_QUEUE_RESULT_H_
#define CLOUD_QUEUE_RESULT_H_

#include <string_view>

#include "host/tracer.h"
#include "ozo/boundary.h"
#include "ozo/ref_ptr.h"
#include "ozo/result.h"

namespace cloud {

// Maps the exception being handled to a result code (an ozo result-code exception to its code,
// std::bad_alloc to rcOutOfMemory, anything else to rcUnexpected) and writes the level-300 line
// "vynclnt\t<operation>() <description>". Call only inside a catch-all handler.
ozo::ResultCode ResultFromQueueException(const ozo::ref_ptr<ozo::ITracer>& tracer,
                                         const char* operation) noexcept;

// The conversion that ozo::Boundary applies at the cloud client's operation `operation`:
// ResultFromQueueException with `tracer`, which must outlive the call.
inline auto QueueFailure(const ozo::ref_ptr<ozo::ITracer>& tracer, const char* operation) {
  return [&tracer, operation]() noexcept { return ResultFromQueueException(tracer, operation); };
}

// The name `name` of the kind `what` ("owner", "queue", ...); raises rcInvalidArgument when it
// is null or empty and rcInvalidSize when it is longer than kMaxQueueNameLength bytes.
std::string_view CheckQueueName(const char* name, const char* what);

}  // namespace cloud

#endif  // CLOUD_QUEUE_RESULT_H_
