// The cloud client's synchronous sender of records: the client writes the request and the packet
// header with the host's binary serializer and reads the answer back into a response record
// (docs/formats.md, "Record requests"). Obtained from the locator, or by QueryInterface on a
// sender of a client that has the host's serializer.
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

  // Slot 3: sends the record `request` with the packet header record `header` (null: none) to
  // `service` in `session` (null: the client's default session) and waits for the answer, which
  // is decoded into the record that `response` refers to (null: the answer is not read); records
  // held inside it are created by their type ids and owned by their holders. Returns the
  // service's non-negative result, or a failure: those of ozo::ISyncBufferSender, the binary
  // serializer's code for a record it cannot write or an answer that does not decode (the
  // response record is then a default record), rcInvalidArgument for a reference without record
  // or block. `options` may be null (kind 0).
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
