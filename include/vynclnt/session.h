// A session of the cloud client: the requests made in it carry its id to the service.
#ifndef VYNCLNT_SESSION_H_
#define VYNCLNT_SESSION_H_

#include <cstdint>

#include "ozo/object.h"

namespace vyn {

struct IVynSession : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x6A1D3C57;

  // Stores the session's id (never 0): rcOk; rcInvalidArgument for a null `id`.
  virtual ozo::ResultCode GetId(uint64_t* id) = 0;

 protected:
  ~IVynSession() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_SESSION_H_
