// Test helpers for ordering threads without sleeping: a one-way gate and a bounded wait.
#ifndef TESTS_SUPPORT_REFHOST_TEST_GATE_H_
#define TESTS_SUPPORT_REFHOST_TEST_GATE_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace refhost {

// A gate that threads wait at until it opens; it stays open.
class Gate {
 public:
  // Lets every waiter, present and future, through.
  void Open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  // Waits until the gate opens; false when it stayed shut for 10 seconds.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, std::chrono::seconds(10), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Polls `condition`, yielding between polls, for at most 10 seconds; true when it held.
template <class Condition>
bool Eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

}  // namespace refhost

#endif  // TESTS_SUPPORT_REFHOST_TEST_GATE_H_
