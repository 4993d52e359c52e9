// The cloud client's asynchronous sender of records (serialized by the client); obtained by
// QueryInterface on a sender. Queues and their order are those of ozo::IAsyncBufferSender.
#ifndef VYNCLNT_ASYNC_SERIALIZABLE_SENDER_H_
#define VYNCLNT_ASYNC_SERIALIZABLE_SENDER_H_

#include "ozo/object.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/types/containers.h"
#include "vynclnt/request_options.h"
#include "vynclnt/response_callback.h"
#include "vynclnt/session.h"

namespace vyn {

struct IAsyncSerializableSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xA4F12C26;

  // Withdraws the requests made with `callback`, as ozo::IAsyncBufferSender::CancelRequest.
  virtual ozo::ResultCode CancelRequest(IResponseBuffCallback* callback) = 0;
  // Lets the requests queued for (`service`, `session`) go out now.
  virtual ozo::ResultCode FlushQueue(ozo::types::string_t service, IVynSession* session) = 0;
  // Queues the record `request`, serialized at once, behind the packet header of (`service`,
  // `session`); `callback` (may be null: no answer is read) gets exactly one OnResponse.
  virtual ozo::ResultCode MakeRequest(ozo::types::string_t service, IVynSession* session,
                                      const ozo::SerObjRef* request,
                                      IResponseBuffCallback* callback,
                                      const ozo::RequestOptions* options) = 0;
  // Sets the header record sent with the following requests of (`service`, `session`).
  virtual ozo::ResultCode SetPacketHeader(ozo::types::string_t service, IVynSession* session,
                                          const ozo::SerObjRef* header) = 0;

 protected:
  ~IAsyncSerializableSender() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_ASYNC_SERIALIZABLE_SENDER_H_
