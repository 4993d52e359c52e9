/*
 * Traces a failed construction's result code as an error, dropping exceptions so tracing cannot
 * break the noexcept promise.
 */
#include "ozo/object_factory.h"

#include "ozo/trace.h"

namespace ozo::detail {

void TraceConstructionFailure(IServiceLocator* locator, ResultCode code) noexcept {
  try {
    OZO_TRACE_LINE(QueryService<ITracer>(locator), kTraceError)
        << "Failed to construct object; result = " << hex << static_cast<uint32_t>(code);
  } catch (...) {
  }
}

}  // namespace ozo::detail
