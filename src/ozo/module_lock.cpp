/*
 * Keeps one atomic counter, initialized at compile time and shared by reference.
 */
#include "ozo/module_lock.h"

namespace ozo {

std::atomic<int32_t>& ModuleLockCount() {
  static constinit std::atomic<int32_t> count{0};
  return count;
}

}  // namespace ozo
