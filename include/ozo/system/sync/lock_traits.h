// Scoped holds of a readers-writer lock (RWLock or any class with LockShared, LockExclusive and
// Unlock returning result codes). A failing call raises CheckResultFailedException with its
// code and an empty message, raised at the fixed site "include/ozo/system/sync/lock_traits".
//
//   {
//     ozo::SharedLockGuard hold(files_lock_);   // LockShared now, Unlock at the closing brace
//     ...
//   }
#ifndef OZO_SYSTEM_SYNC_LOCK_TRAITS_H_
#define OZO_SYSTEM_SYNC_LOCK_TRAITS_H_

#include <exception>

#include "ozo/exception.h"
#include "ozo/system/sync/rw_lock.h"

namespace ozo {

// The raise site that lock failures report.
inline constexpr const char* kLockTraitsFile = "include/ozo/system/sync/lock_traits";
inline constexpr int32_t kLockTraitsLine = 40;

// The lock operations as raising calls.
template <class Lock>
struct LockTraits {
  // Takes `lock` for reading.
  static void LockShared(Lock& lock) { Check(lock.LockShared()); }
  // Takes `lock` for writing.
  static void LockExclusive(Lock& lock) { Check(lock.LockExclusive()); }
  // Releases a hold of `lock`.
  static void Unlock(Lock& lock) { Check(lock.Unlock()); }
  // Raises CheckResultFailedException for a failing `code`.
  static void Check(ResultCode code) {
    if (Failed(code)) {
      throw CheckResultFailedException(code, kLockTraitsFile, kLockTraitsLine);
    }
  }
};

namespace detail {

// Holds `lock` from construction to destruction; `Take` is the LockTraits call that takes it.
template <class Lock, void (*Take)(Lock&)>
class ScopedLockGuard {
 public:
  explicit ScopedLockGuard(Lock& lock) : lock_(lock) { Take(lock_); }
  // Releases the hold; a failing Unlock raises, unless an exception is already leaving the
  // scope (then that exception goes on and the failure is dropped).
  ~ScopedLockGuard() noexcept(false) {
    ResultCode rc = lock_.Unlock();
    if (std::uncaught_exceptions() == uncaught_) {
      LockTraits<Lock>::Check(rc);
    }
  }
  ScopedLockGuard(const ScopedLockGuard&) = delete;
  ScopedLockGuard& operator=(const ScopedLockGuard&) = delete;

 private:
  Lock& lock_;
  int uncaught_ = std::uncaught_exceptions();
};

}  // namespace detail

// Holds a lock for reading for the guard's scope.
template <class Lock>
class SharedLockGuard : public detail::ScopedLockGuard<Lock, &LockTraits<Lock>::LockShared> {
 public:
  using detail::ScopedLockGuard<Lock, &LockTraits<Lock>::LockShared>::ScopedLockGuard;
};

// Holds a lock for writing for the guard's scope.
template <class Lock>
class ExclusiveLockGuard : public detail::ScopedLockGuard<Lock, &LockTraits<Lock>::LockExclusive> {
 public:
  using detail::ScopedLockGuard<Lock, &LockTraits<Lock>::LockExclusive>::ScopedLockGuard;
};

// A guard takes the type of the lock it is given: `ozo::SharedLockGuard hold(lock);`.
template <class Lock>
SharedLockGuard(Lock&) -> SharedLockGuard<Lock>;
template <class Lock>
ExclusiveLockGuard(Lock&) -> ExclusiveLockGuard<Lock>;

}  // namespace ozo

#endif  // OZO_SYSTEM_SYNC_LOCK_TRAITS_H_
