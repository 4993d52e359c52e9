// The spin lock that serialises the first construction of a class factory.
#ifndef PLATFORM_SPIN_LOCK_H_
#define PLATFORM_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>

namespace platform {

// A 32-bit word, 0 free and 1 held. Lock makes 4000 back-to-back attempts, then sleeps one
// millisecond before each further attempt, without limit.
class SpinLock {
 public:
  static constexpr int kBusyAttempts = 4000;

  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Takes the lock.
  void lock();
  // One attempt: true when the lock was taken.
  bool try_lock() { return word_.exchange(1, std::memory_order_acquire) != 1; }
  // Releases the lock by an exchange with 0.
  void unlock() { word_.exchange(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace platform

#endif  // PLATFORM_SPIN_LOCK_H_
