// A re-entrant critical section; usable with std::lock_guard and std::unique_lock.
#ifndef PLATFORM_CRITICAL_SECTION_H_
#define PLATFORM_CRITICAL_SECTION_H_

#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Enters; the owning thread may enter again.
  void lock() { mutex_.lock(); }
  // One attempt to enter.
  bool try_lock() { return mutex_.try_lock(); }
  // Leaves once.
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

}  // namespace platform

#endif  // PLATFORM_CRITICAL_SECTION_H_
