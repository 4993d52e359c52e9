// Whether the cloud client may send now.
#ifndef VYNCLNT_STATUS_CHECKER_H_
#define VYNCLNT_STATUS_CHECKER_H_

#include "ozo/object.h"

namespace vyn {

struct IVynStatusChecker : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x45416D49;

  // rcOk when sending may proceed now; rcFalse when it must wait.
  virtual ozo::ResultCode CheckStatus() = 0;

 protected:
  ~IVynStatusChecker() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_STATUS_CHECKER_H_
