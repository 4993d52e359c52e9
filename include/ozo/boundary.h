// The two conversions of a caught exception back into a result code.
#ifndef OZO_BOUNDARY_H_
#define OZO_BOUNDARY_H_

#include "host/service_locator.h"
#include "ozo/result.h"

namespace ozo {

// Method boundary: classifies the exception being handled, writes a level-300 line
// "vynhlp\t<operation>() ..." through the locator's tracer and returns its code.
// Call only inside a catch-all handler.
ResultCode ResultFromException(IServiceLocator* locator, const char* operation) noexcept;

// Construction boundary: classifies the exception being handled, writes a level-300 line
// "Exception during object construction: ..." when the locator has a tracer, returns its code.
// Call only inside a catch-all handler.
ResultCode ConstructionGuard(IServiceLocator* locator) noexcept;

}  // namespace ozo

#endif  // OZO_BOUNDARY_H_
