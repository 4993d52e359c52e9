/*
 * Turns the exception being handled into a result code and, if a tracer is available, usually an
 * error line. Both entry points rethrow the current exception with a bare throw and sort it by
 * type, so they must be called while an exception is being handled; without one, that throw ends
 * the process. One serves method calls, the other object construction, which has separate codes
 * for contract violations and memory shortage.
 */
#include "ozo/boundary.h"

#include <new>

#include "ozo/exception.h"
#include "ozo/trace.h"

namespace ozo {
namespace {

ref_ptr<ITracer> TracerOf(IServiceLocator* locator) {
  return QueryService<ITracer>(locator);
}

const char* WhatOrNull(const std::exception& e) {
  const char* what = e.what();
  return what != nullptr ? what : "(null)";
}

// Writes one level-300 line of `parts`; trace failures never escape.
template <class... Parts>
void TraceError(const ref_ptr<ITracer>& tracer, const Parts&... parts) noexcept {
  try {
    TraceStream line(tracer, kTraceError);
    // When the stream tests false, the parts are not formatted at all.
    if (line) {
      (line << ... << parts);
    }
  } catch (...) {
  }
}

}  // namespace

ResultCode ResultFromException(IServiceLocator* locator, const char* operation) noexcept {
  ref_ptr<ITracer> tracer = TracerOf(locator);
  try {
    throw;
  } catch (const ResultCodeException& e) {
    TraceError(tracer, "vynhlp\t", operation, "() ", e);
    // The code is passed on unchanged, rcOk included.
    return e.Code();
  } catch (const Exception& e) {
    TraceError(tracer, "vynhlp\t", operation, "() ozo::Exception ", e);
    return rcUnspecifiedError;
  } catch (const std::exception& e) {
    TraceError(tracer, "vynhlp\t", operation, "() std::exception ", WhatOrNull(e));
    return rcUnspecifiedError;
  } catch (...) {
    TraceError(tracer, "vynhlp\t", operation, "() Unknown exception");
    return rcUnspecifiedError;
  }
}

ResultCode ConstructionGuard(IServiceLocator* locator) noexcept {
  ref_ptr<ITracer> tracer = TracerOf(locator);
  constexpr const char* kContext = "Exception during object construction: ";
  try {
    throw;
  } catch (const contract::RequireViolation& e) {
    TraceError(tracer, kContext, e);
    return rcRequireViolation;
  } catch (const contract::InvariantViolation& e) {
    TraceError(tracer, kContext, e);
    return rcInvariantViolation;
  } catch (const contract::EnsureViolation& e) {
    TraceError(tracer, kContext, e);
    return rcEnsureViolation;
  } catch (const ResultCodeException& e) {
    TraceError(tracer, kContext, e);
    // An exception carrying rcOk becomes rcUnexpected, so a failed construction isn't reported as
    // success.
    return e.Code() != rcOk ? e.Code() : rcUnexpected;
  } catch (const Exception& e) {
    TraceError(tracer, kContext, e);
    return rcUnhandledException;
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler has to stand before that one to yield
    // rcOutOfMemory.
    TraceError(tracer, kContext, "bad_alloc");
    return rcOutOfMemory;
  } catch (const std::exception& e) {
    TraceError(tracer, kContext, WhatOrNull(e));
    return rcUnhandledException;
  } catch (...) {
    // Unlike the method version, this case leaves no trace line.
    return rcUnhandledException;
  }
}

}  // namespace ozo
