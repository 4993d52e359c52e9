// Whether the user takes part in VYN.
#ifndef VYNCLNT_MEMBERSHIP_CHECK_H_
#define VYNCLNT_MEMBERSHIP_CHECK_H_

#include "ozo/object.h"

namespace vyn {

struct IVynMembershipCheck : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xA4B7AEF1;

  // rcOk when the user takes part; rcFalse when not.
  virtual ozo::ResultCode IsMember() = 0;

 protected:
  ~IVynMembershipCheck() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_MEMBERSHIP_CHECK_H_
