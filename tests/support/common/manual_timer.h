// A timer whose sinks run only when the test fires them, on the test's thread.
//
//   auto timer = ozo::MakeHostObject<vyn_test::ManualTimer>();
//   locator()->Add<ozo::ITimer>(timer.get());
//   ... EXPECT_EQ(timer->Interval(sink), 1000u); EXPECT_TRUE(timer->Fire(sink)); ...
//
// It keeps the ITimer rules: an armed sink stays armed after a run unless it is stopped or
// removed, and a sink may start, stop or remove itself (or others) while it runs.
#ifndef TESTS_SUPPORT_COMMON_MANUAL_TIMER_H_
#define TESTS_SUPPORT_COMMON_MANUAL_TIMER_H_

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "host/timer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"

namespace vyn_test {

class ManualTimer : public ozo::ITimer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITimer, ozo::IObject, ozo::ITimer>>;

  ~ManualTimer();

  // Runs `sink` once when it is armed; false (and no run) otherwise.
  bool Fire(ozo::IRunnable* sink);
  // Runs every sink that is armed when the call begins, once each; returns how many ran.
  int FireAll();
  // True when `sink` is registered and armed.
  bool IsArmed(ozo::IRunnable* sink) const;
  // True when `sink` is registered.
  bool IsRegistered(ozo::IRunnable* sink) const;
  // The interval `sink` was last armed with, or nothing when it is not registered.
  std::optional<uint32_t> Interval(ozo::IRunnable* sink) const;
  // The intervals of the armed sinks, whoever registered them.
  std::vector<uint32_t> ArmedIntervals() const;
  // Calls of StartTimer and AddTimer so far.
  int StartCalls() const;
  // Calls of StopTimer so far.
  int StopCalls() const;
  // Calls of RemoveTimer so far.
  int RemoveCalls() const;

  // The ITimer operations (include/host/timer.h); nothing runs until the test fires a sink.
  ozo::ResultCode AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode IsTimerActive(ozo::IRunnable* sink) override;
  ozo::ResultCode StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode StopTimer(ozo::IRunnable* sink) override;
  ozo::ResultCode RemoveTimer(ozo::IRunnable* sink) override;

 private:
  struct Entry {
    ozo::ref_ptr<ozo::IRunnable> sink;
    bool armed = false;
    uint32_t interval_ms = 0;
  };
  // Arms `sink` as StartTimer does; `only_new` refuses a registered sink.
  ozo::ResultCode Arm(ozo::IRunnable* sink, uint32_t interval_ms, bool only_new);

  mutable std::mutex mutex_;
  std::map<ozo::IRunnable*, Entry> entries_;
  int start_calls_ = 0;
  int stop_calls_ = 0;
  int remove_calls_ = 0;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_MANUAL_TIMER_H_
