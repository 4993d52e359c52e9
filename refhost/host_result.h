// The result code of an exception caught at an operation of a reference host object.
#ifndef REFHOST_HOST_RESULT_H_
#define REFHOST_HOST_RESULT_H_

#include "ozo/result.h"

namespace refhost {

// The conversion the reference host's objects give ozo::Boundary. Maps the exception being
// handled: std::bad_alloc to rcOutOfMemory, std::invalid_argument to
// rcInvalidArgument, an ozo result-code exception to its code, a std::system_error of the
// generic category through its errno, anything else to rcUnexpected. Call only in a catch-all.
ozo::ResultCode ResultFromCurrentException() noexcept;

}  // namespace refhost

#endif  // REFHOST_HOST_RESULT_H_
