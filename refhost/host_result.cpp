/*
 * Rethrows the exception being handled so that the catch clauses can sort it by type.
 */
#include "refhost/host_result.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "ozo/exception.h"
#include "platform/win32_error.h"

namespace refhost {

ozo::ResultCode ResultFromCurrentException() noexcept {
  try {
    // With no exception being handled this ends the program through std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    return ozo::rcOutOfMemory;
  } catch (const std::invalid_argument&) {
    return ozo::rcInvalidArgument;
  } catch (const ozo::ResultCodeException& e) {
    return e.Code();
  } catch (const std::system_error& e) {
    // On POSIX both categories carry errno values; codes of other categories cannot go through the
    // errno table.
    if (e.code().category() == std::generic_category() ||
        e.code().category() == std::system_category()) {
      return ozo::ResultFromWin32Error(platform::Win32ErrorFromErrno(e.code().value()));
    }
    return ozo::rcUnexpected;
  } catch (...) {
    return ozo::rcUnexpected;
  }
}

}  // namespace refhost
