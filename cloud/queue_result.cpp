/*
 * Turns failures of the queue operations into result codes and checks the names given to them. The
 * conversion rethrows the exception in flight, picks a code by its type and writes a trace line.
 * Name checks raise exceptions that end in the same conversion when they run inside such an
 * operation.
 */
#include "cloud/queue_result.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "ozo/exception.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "vynclnt/queue_factory.h"

namespace cloud {
namespace {

// Writes one level-300 line of `parts`; trace failures never escape.
template <class... Parts>
void TraceFailure(const ozo::ref_ptr<ozo::ITracer>& tracer, const Parts&... parts) noexcept {
  // The callers are already handling a failure, perhaps a lack of memory. An exception leaving
  // this noexcept function would end the process.
  try {
    ozo::TraceStream line(tracer, ozo::kTraceError);
    if (line) {
      ((line << "vynclnt\t") << ... << parts);
    }
  } catch (...) {
  }
}

// Raises `code` with a message about the name kind `what`.
[[noreturn]] void RaiseBadName(ozo::ResultCode code, const char* what, const char* problem,
                               ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  throw ozo::SystemException(code, where.file, where.line,
                             ozo::WidenAscii(std::string("The ") + what + " name " + problem));
}

}  // namespace

ozo::ResultCode ResultFromQueueException(const ozo::ref_ptr<ozo::ITracer>& tracer,
                                         const char* operation) noexcept {
  // The first matching handler wins, so exceptions with a code of their own come before
  // ozo::Exception, and std::bad_alloc before its base std::exception.
  try {
    throw;
  } catch (const ozo::ResultCodeException& e) {
    TraceFailure(tracer, operation, "() ", e);
    return e.Code();
  } catch (const ozo::Exception& e) {
    TraceFailure(tracer, operation, "() ", e);
    return ozo::rcUnexpected;
  } catch (const std::bad_alloc&) {
    TraceFailure(tracer, operation, "() out of memory");
    return ozo::rcOutOfMemory;
  } catch (const std::exception& e) {
    TraceFailure(tracer, operation, "() std::exception ", e.what());
    return ozo::rcUnexpected;
  } catch (...) {
    TraceFailure(tracer, operation, "() unknown exception");
    return ozo::rcUnexpected;
  }
}

std::string_view CheckQueueName(const char* name, const char* what) {
  if (name == nullptr || *name == '\0') {
    RaiseBadName(ozo::rcInvalidArgument, what, "is empty");
  }
  // Reads at most one byte past the limit, which is enough to tell that a name is too long. A name
  // of exactly the limit passes.
  size_t length = ::strnlen(name, ozo::kMaxQueueNameLength + 1);
  if (length > ozo::kMaxQueueNameLength) {
    std::string problem = "is longer than " + std::to_string(ozo::kMaxQueueNameLength) + " bytes";
    RaiseBadName(ozo::rcInvalidSize, what, problem.c_str());
  }
  // The view points into the caller's string and is valid only as long as that is.
  return std::string_view(name, length);
}

}  // namespace cloud
