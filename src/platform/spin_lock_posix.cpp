/*
 * Supplies the blocking lock by handing SleepMilliseconds to LockWith.
 */
#include "platform/spin_lock.h"

#include "platform/sleep.h"

namespace platform {

void SpinLock::lock() {
  LockWith(SleepMilliseconds);
}

}  // namespace platform
