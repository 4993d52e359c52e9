// The cloud client's asynchronous sender of records (serialized by the client, docs/formats.md,
// "Record requests"); obtained by QueryInterface on a sender. Queues and their order are those of
// ozo::IAsyncBufferSender: requests of records and of bytes to one (service, session) share a
// queue, and FlushQueue and CancelRequest act on both.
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

  // Slot 3: withdraws the requests made with `callback`, as ozo::IAsyncBufferSender::CancelRequest.
  virtual ozo::ResultCode CancelRequest(IResponseBuffCallback* callback) = 0;
  // Slot 4: lets the requests queued for (`service`, `session`) go out now, as
  // ozo::IAsyncBufferSender::FlushQueue.
  virtual ozo::ResultCode FlushQueue(ozo::types::string_t service, IVynSession* session) = 0;
  // Slot 5: queues the record `request`, serialized at once, behind the packet header that
  // (`service`, `session`) has now; `callback` (may be null: no answer is read) gets exactly one
  // OnResponse with the answer's bytes. Failures as ozo::IAsyncBufferSender::MakeAsyncRequest,
  // and the serializer's code for a record it cannot write; `options` may be null.
  virtual ozo::ResultCode MakeRequest(ozo::types::string_t service, IVynSession* session,
                                      const ozo::SerObjRef* request,
                                      IResponseBuffCallback* callback,
                                      const ozo::RequestOptions* options) = 0;
  // Slot 6: sets the header record, serialized at once, that the requests of (`service`,
  // `session`) made from now on carry; null clears it. A session of the client drops its
  // headers when it goes away. rcMoreThan when too many (service, session) pairs of sessions
  // that never go away already have one; the serializer's code for a record it cannot write.
  virtual ozo::ResultCode SetPacketHeader(ozo::types::string_t service, IVynSession* session,
                                          const ozo::SerObjRef* header) = 0;

 protected:
  ~IAsyncSerializableSender() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_ASYNC_SERIALIZABLE_SENDER_H_
