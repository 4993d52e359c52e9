// The spin lock that serialises the first construction of a class factory.
#ifndef PLATFORM_SPIN_LOCK_H_
#define PLATFORM_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>

namespace platform {

// Busy attempts before the waiting starts to sleep.
inline constexpr int kSpinBusyAttempts = 4000;

// Calls `attempt` until it returns true: kSpinBusyAttempts times back to back, then `sleep(1)`
// (one millisecond) before each further attempt, without limit.
template <class Attempt, class Sleep>
void SpinUntil(Attempt&& attempt, Sleep&& sleep) {
  for (int i = 0; i < kSpinBusyAttempts; ++i) {
    if (attempt()) {
      return;
    }
  }
  for (;;) {
    sleep(uint32_t{1});
    if (attempt()) {
      return;
    }
  }
}

// A 32-bit word, 0 free and 1 held. Lock makes 4000 back-to-back attempts, then sleeps one
// millisecond before each further attempt, without limit (SpinUntil).
class SpinLock {
 public:
  constexpr SpinLock() = default;
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;

  // Takes the lock, sleeping with SleepMilliseconds.
  void lock();
  // Takes the lock, sleeping with `sleep` (a test's stand-in for SleepMilliseconds).
  template <class Sleep>
  void LockWith(Sleep&& sleep) {
    SpinUntil([this] { return try_lock(); }, sleep);
  }
  // One attempt: true when the lock was taken.
  bool try_lock() { return word_.exchange(1, std::memory_order_acquire) != 1; }
  // Releases the lock by an exchange with 0.
  void unlock() { word_.exchange(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};

}  // namespace platform

#endif  // PLATFORM_SPIN_LOCK_H_
