// The cloud client's synchronous sender of records (serialized by the client).
#ifndef VYNCLNT_SYNC_SERIALIZABLE_SENDER_H_
#define VYNCLNT_SYNC_SERIALIZABLE_SENDER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/types/containers.h"
#include "vynclnt/request_options.h"
#include "vynclnt/session.h"

namespace vyn {

struct ISyncSerializableSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x32DE8FE2;

  // Sends the record `request` with the packet header record `header` to `service` in
  // `session` and waits for the answer, which is decoded into the record that `response`
  // refers to. The result is the service's, or a failure as ozo::ISyncBufferSender's.
  virtual ozo::ResultCode MakeSyncRequest(ozo::types::string_t service, IVynSession* session,
                                          const ozo::SerObjRef* request,
                                          const ozo::SerObjRef* response,
                                          const ozo::RequestOptions* options,
                                          const ozo::SerObjRef* header) = 0;

 protected:
  ~ISyncSerializableSender() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_SYNC_SERIALIZABLE_SENDER_H_
