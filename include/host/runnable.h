// A unit of work that a host thread (the timer) runs.
#ifndef HOST_RUNNABLE_H_
#define HOST_RUNNABLE_H_

#include "ozo/object.h"

namespace ozo {

struct IRunnable : IObject {
  static constexpr InterfaceId kId = 0xE8305A5D;

  // Does the work; the caller ignores the result.
  virtual ResultCode Run() = 0;

 protected:
  ~IRunnable() = default;
};

}  // namespace ozo

#endif  // HOST_RUNNABLE_H_
