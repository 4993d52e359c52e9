#include "platform/spin_lock.h"

#include "platform/sleep.h"

namespace platform {

void SpinLock::lock() {
  for (int attempt = 0; attempt < kBusyAttempts; ++attempt) {
    if (try_lock()) {
      return;
    }
  }
  for (;;) {
    SleepMilliseconds(1);
    if (try_lock()) {
      return;
    }
  }
}

}  // namespace platform
