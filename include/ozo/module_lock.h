// The module's count of live objects, which decides whether the module may be unloaded.
#ifndef OZO_MODULE_LOCK_H_
#define OZO_MODULE_LOCK_H_

#include <atomic>
#include <cstdint>

namespace ozo {

// moduleLockCount: live objects completed by Object<T, Factory>.
std::atomic<int32_t>& ModuleLockCount();

namespace detail {

// Holds one unit of the module lock count for its lifetime.
class ObjectModuleAutoLock {
 public:
  ObjectModuleAutoLock() { ModuleLockCount().fetch_add(1, std::memory_order_acq_rel); }
  ~ObjectModuleAutoLock() { ModuleLockCount().fetch_sub(1, std::memory_order_acq_rel); }
  ObjectModuleAutoLock(const ObjectModuleAutoLock&) = delete;
  ObjectModuleAutoLock& operator=(const ObjectModuleAutoLock&) = delete;
};

}  // namespace detail
}  // namespace ozo

#endif  // OZO_MODULE_LOCK_H_
