// The exception boundary of every interface operation, and the two conversions of a caught
// exception back into a result code. No exception crosses an interface slot: each operation
// runs its work as `return ozo::Boundary(locator, "Class::Operation", [&] { ... });`, and code
// outside the module (the reference host, the cloud client) passes its own conversion.
#ifndef OZO_BOUNDARY_H_
#define OZO_BOUNDARY_H_

#include <type_traits>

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

// Runs `body`, the work of one interface operation, and returns its result: the code `body`
// returns, or rcOk when it returns nothing. When an exception leaves `body`, `failure()` is
// called inside the catch-all handler (so it may rethrow to classify the exception) and its
// code is returned instead.
template <class Failure, class Body>
ResultCode Boundary(Failure&& failure, Body&& body) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return rcOk;
    } else {
      return body();
    }
  } catch (...) {
    return failure();
  }
}

// The module's boundary of the interface operation `operation`: an exception leaving `body` is
// traced and converted by ResultFromException.
template <class Body>
ResultCode Boundary(IServiceLocator* locator, const char* operation, Body&& body) {
  return Boundary([&]() noexcept { return ResultFromException(locator, operation); }, body);
}

}  // namespace ozo

#endif  // OZO_BOUNDARY_H_
