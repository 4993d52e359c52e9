// Creates sessions of the cloud client; obtained by QueryInterface on a sender.
#ifndef VYNCLNT_SESSION_FACTORY_H_
#define VYNCLNT_SESSION_FACTORY_H_

#include "ozo/object.h"
#include "vynclnt/session.h"

namespace vyn {

struct ISessionFactory : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x3B2D210D;

  // Stores a new session with a fresh random id: rcOk; rcInvalidArgument for a null `session`.
  virtual ozo::ResultCode CreateSession(IVynSession** session) = 0;

 protected:
  ~ISessionFactory() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_SESSION_FACTORY_H_
