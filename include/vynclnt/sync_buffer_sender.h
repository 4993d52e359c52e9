// The cloud client's synchronous sender of ready bytes.
#ifndef VYNCLNT_SYNC_BUFFER_SENDER_H_
#define VYNCLNT_SYNC_BUFFER_SENDER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"
#include "vynclnt/request_options.h"
#include "vynclnt/session.h"

namespace ozo {

// What the service answered to a synchronous request.
struct SyncResponse {
  // The service's result code (the value MakeSyncRequest returns).
  int32_t result = 0;
  // The HTTP status of the answer, 0 when none came.
  uint32_t status = 0;
  // The response body (empty on a failure).
  types::bytes_t data;
};

struct ISyncBufferSender : IObject {
  static constexpr InterfaceId kId = 0xD5505930;

  // Sends `request` to `service` in `session` (null: the client's default session) on the
  // calling thread and waits at most `timeout_ms` (0: the client's time-out) for the answer.
  // Returns the service's non-negative result, or a failure: rcOperationTimeout, rcNotReady
  // (service unreachable), rcUnspecifiedError (error status or malformed answer), rcInvalidSize
  // (answer too long), rcOperationCancelled (stopped by shutdown), the argument codes of
  // IAsyncBufferSender::MakeAsyncRequest, rcInvalidState after shutdown (docs/formats.md has
  // the whole mapping). `response` (may be null) receives the answer; `options` may be null.
  virtual ResultCode MakeSyncRequest(types::string_t service, vyn::IVynSession* session,
                                     const types::byte_range_t* request,
                                     const RequestOptions* options, SyncResponse* response,
                                     uint32_t timeout_ms) = 0;

 protected:
  ~ISyncBufferSender() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_SYNC_BUFFER_SENDER_H_
