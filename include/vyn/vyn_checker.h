// The send decision of the send policy (class vyn::SendChecker): may a statistic go out now?
#ifndef VYN_VYN_CHECKER_H_
#define VYN_VYN_CHECKER_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IVynChecker : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xA791CE78;

  // Slot 3: rcOk when a record of statistic `id` may be sent now, rcFalse when not.
  virtual ozo::ResultCode NeedToSend(ozo::types::wstring_t id) = 0;

 protected:
  ~IVynChecker() = default;
};

// Adds the statistic's free-text parameters.
struct IVynCheckerEx : IVynChecker {
  static constexpr ozo::InterfaceId kId = 0x87E475AB;

  // Slot 4: stores the `params` text of statistic `id`: rcOk; rcNotFound when the settings
  // have no entry for it.
  virtual ozo::ResultCode GetParams(const ozo::types::wstring_t& id,
                                    ozo::types::string_t& params) = 0;

 protected:
  ~IVynCheckerEx() = default;
};

}  // namespace vyn

#endif  // VYN_VYN_CHECKER_H_
