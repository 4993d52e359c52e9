// Update notifications under contention: sinks subscribe and unsubscribe while two threads fire,
// and no sink is called after its Unsubscribe returned.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "refhost/update_events/host_update_events.h"

namespace {

// Counts its notifications and fails the test when one comes after it was unsubscribed.
class CheckedSink : public updater::IUpdateEvents {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<updater::IUpdateEvents, ozo::IObject, ozo::IEvents, updater::IUpdateEvents>>;

  std::atomic<bool> gone{false};
  std::atomic<int> calls{0};
  std::atomic<int> late{0};

  ozo::ResultCode OnUpdateStarted(const ozo::types::wstring_t&) override { return Count(); }
  ozo::ResultCode OnUpdate(const updater::UpdateInfo&) override { return Count(); }
  ozo::ResultCode OnUpdateFailed(const ozo::types::wstring_t&, ozo::ResultCode) override {
    return Count();
  }

 private:
  // The three callbacks all end here, so started, update and failed calls count alike. A late call
  // counts in calls as well as in late.
  ozo::ResultCode Count() {
    calls.fetch_add(1, std::memory_order_relaxed);
    // Acquire pairs with the release store made after Unsubscribe returned: a call that sees true
    // here was still running after that return.
    if (gone.load(std::memory_order_acquire)) {
      late.fetch_add(1, std::memory_order_relaxed);
    }
    return ozo::rcOk;
  }
};

TEST(UpdateEventsStressTest, NoSinkIsCalledAfterItsUnsubscribeReturned) {
  auto source = ozo::MakeHostObject<refhost::HostUpdateEvents>();
  std::atomic<bool> stop{false};
  std::vector<std::thread> firing;
  for (int t = 0; t < 2; ++t) {
    firing.emplace_back([&] {
      updater::UpdateInfo info;
      info.component = u"VYN";
      for (int i = 0; i < 200000 && !stop.load(); ++i) {
        source->Fire(info);
      }
    });
  }
  int late = 0;
  int calls = 0;
  for (int round = 0; round < 300; ++round) {
    auto sink = ozo::MakeHostObject<CheckedSink>();
    ASSERT_EQ(source->Subscribe(sink.get()), ozo::rcOk);
    // Up to 100 yields wait for a first call, so that Unsubscribe tends to meet a firing thread. A
    // round may still end with no call, which is why calls is summed over the rounds instead of
    // being checked here.
    for (int spin = 0; spin < 100 && sink->calls.load() == 0; ++spin) {
      std::this_thread::yield();
    }
    ASSERT_EQ(source->Unsubscribe(sink.get()), ozo::rcOk);
    sink->gone.store(true, std::memory_order_release);
    // Leaves the firing threads time to make a late call while the sink still exists and its
    // counters can show it.
    for (int spin = 0; spin < 100; ++spin) {
      std::this_thread::yield();
    }
    late += sink->late.load();
    calls += sink->calls.load();
  }
  stop = true;
  for (std::thread& thread : firing) {
    thread.join();
  }
  EXPECT_EQ(late, 0);
  // Without a delivered call the zero above would prove nothing.
  EXPECT_GT(calls, 0);
}

}  // namespace
