// The cloud client's asynchronous sender of ready bytes.
//
// Requests are queued per (service, session) and sent in the order they were made by the
// client's worker threads, a few of one queue at once over the client's kept-alive connections
// (so answers may come in another order); queues of different services or sessions are sent in
// parallel. A service name is a non-empty narrow text of at most kMaxServiceNameLength
// bytes; a null session stands for the client's own default session.
#ifndef VYNCLNT_ASYNC_BUFFER_SENDER_H_
#define VYNCLNT_ASYNC_BUFFER_SENDER_H_

#include <cstddef>

#include "ozo/object.h"
#include "ozo/types/containers.h"
#include "vynclnt/request_options.h"
#include "vynclnt/response_callback.h"
#include "vynclnt/session.h"

namespace ozo {

// Longest service name in bytes.
inline constexpr size_t kMaxServiceNameLength = 256;

struct IAsyncBufferSender : IObject {
  static constexpr InterfaceId kId = 0xC439CE7A;

  // Withdraws every request made with `callback`. When it returns, no OnResponse of those
  // requests runs or will run, except the one the calling thread is inside of: a delivery in
  // progress on another thread is waited for (unless that delivery waits in turn, directly or
  // through others, for one on the calling thread: then it is not waited for, instead of a
  // deadlock). rcOk when a request was withdrawn, rcFalse when none was outstanding (answered
  // already, being answered, or unknown); rcInvalidArgument for a null callback.
  virtual ResultCode CancelRequest(vyn::IResponseBuffCallback* callback) = 0;
  // Lets the requests queued for (`service`, `session`) go out now, without waiting for their
  // answers: rcOk (also when nothing is queued); rcInvalidArgument or rcInvalidSize for a bad
  // service name or a session that is not the client's; rcInvalidState after shutdown.
  virtual ResultCode FlushQueue(types::string_t service, vyn::IVynSession* session) = 0;
  // Queues a copy of `data` for `service` in `session`. rcOk: accepted, and `callback` (when
  // not null) gets exactly one OnResponse later, on a worker thread. A negative code: not
  // accepted and no OnResponse follows: rcInvalidArgument (bad name, null or malformed range,
  // foreign session), rcInvalidSize (name or data too long), rcInvalidState (after shutdown).
  // `options` may be null (kind 0).
  virtual ResultCode MakeAsyncRequest(types::string_t service, vyn::IVynSession* session,
                                      const types::byte_range_t* data,
                                      vyn::IResponseBuffCallback* callback,
                                      const RequestOptions* options) = 0;

 protected:
  ~IAsyncBufferSender() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_ASYNC_BUFFER_SENDER_H_
