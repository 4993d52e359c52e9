// The sink through which an asynchronous request of the cloud client is answered.
#ifndef VYNCLNT_RESPONSE_CALLBACK_H_
#define VYNCLNT_RESPONSE_CALLBACK_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

// Marker base of response callbacks; it has no operations and no id of its own, so it cannot
// be obtained by QueryInterface.
struct IResponseCallback : ozo::IObject {
 protected:
  ~IResponseCallback() = default;
};

// Answer of one request as the service's result code and its response bytes.
struct IResponseBuffCallback : IResponseCallback {
  static constexpr ozo::InterfaceId kId = 0x5CCC5A9B;

  // Called once per accepted request, on a thread of the cloud client: `result` is the
  // service's non-negative result, or a failure code when the request failed or the client
  // shut down first; `data` (the response body) is valid during the call only.
  virtual void OnResponse(ozo::ResultCode result, const ozo::types::byte_range_t& data) = 0;

 protected:
  ~IResponseBuffCallback() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_RESPONSE_CALLBACK_H_
