#include "cloud/abort_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace cloud {

AbortSignal::AbortSignal() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (handle_ < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd for the abort signal");
  }
}

AbortSignal::~AbortSignal() {
  close(handle_);
}

void AbortSignal::Raise() {
  if (raised_.exchange(true, std::memory_order_acq_rel)) {
    return;
  }
  // The counter stays non-zero, so the handle stays readable for every later wait.
  uint64_t one = 1;
  while (write(handle_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

}  // namespace cloud
