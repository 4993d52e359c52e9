// The host's execution mode: whether components may send anything now.
#ifndef HOST_EXECUTION_MODE_PROVIDER_H_
#define HOST_EXECUTION_MODE_PROVIDER_H_

#include "ozo/object.h"

namespace ozo {

struct IExecutionModeProvider : IObject {
  static constexpr InterfaceId kId = 0x26248558;

  // 0 (rcOk) when sending is allowed; rcFalse when nothing may be sent now.
  virtual ResultCode GetExecutionMode() = 0;

 protected:
  ~IExecutionModeProvider() = default;
};

}  // namespace ozo

#endif  // HOST_EXECUTION_MODE_PROVIDER_H_
