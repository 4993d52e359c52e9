/*
 * Puts a relay between the inner timer and each sink, so that a callback can follow every
 * completed run. The inner timer sees only relays, kept in `relays_` under the sink's address;
 * AddTimer and StartTimer create them, while the other operations look them up and answer rcFalse
 * when there is none. `mutex_` guards that map alone and is not held during calls to the inner
 * timer.
 */
#include "tools/vynhost/cycle_watch.h"

#include <atomic>
#include <utility>

#include "ozo/boundary.h"
#include "refhost/host_result.h"

namespace vynhost {

// What `inner` runs instead of a sink: the sink, then the watch's callback.
class CycleWatch::Relay : public ozo::IRunnable {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IRunnable, ozo::IObject, ozo::IRunnable>>;

  Relay(ozo::ref_ptr<ozo::IRunnable> sink, RunEnded ended)
      : sink_(std::move(sink)), ended_(std::move(ended)) {}

  // Records whether the sink is armed; StartTimer and StopTimer inside a run change it too.
  void SetArmed(bool armed) { armed_.store(armed, std::memory_order_release); }

  // The flag is read after the sink returns, so a StartTimer or StopTimer made during the run is
  // already counted. The sink's own result code is not passed on.
  ozo::ResultCode Run() override {
    return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
      sink_->Run();
      ended_(armed_.load(std::memory_order_acquire));
      return ozo::rcOk;
    });
  }

 private:
  const ozo::ref_ptr<ozo::IRunnable> sink_;
  const RunEnded ended_;
  // Written by whichever thread calls the watch and read on the timer's thread.
  std::atomic<bool> armed_{false};
};

CycleWatch::CycleWatch(ozo::ref_ptr<ozo::ITimer> inner, RunEnded ended)
    : inner_(std::move(inner)), ended_(std::move(ended)) {}

// Takes the relays off the inner timer so that it does not go on running them once the watch is
// gone.
CycleWatch::~CycleWatch() {
  for (auto& [sink, relay] : relays_) {
    inner_->RemoveTimer(relay.get());
  }
}

ozo::ref_ptr<ozo::HostObject<CycleWatch::Relay>> CycleWatch::RelayOf(ozo::IRunnable* sink,
                                                                     bool create) {
  std::lock_guard guard(mutex_);
  // A sink keeps one relay until it is removed, so the inner timer can recognise a repeated
  // AddTimer.
  auto found = relays_.find(sink);
  if (found != relays_.end()) {
    return found->second;
  }
  if (!create) {
    return {};
  }
  auto relay = ozo::MakeHostObject<Relay>(ozo::ref_ptr<ozo::IRunnable>(sink), ended_);
  // The relay holds a reference to the sink, so the address used as key cannot be reused by
  // another object while the entry exists.
  relays_.emplace(sink, relay);
  return relay;
}

ozo::ResultCode CycleWatch::AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
    if (sink == nullptr) {
      return ozo::rcInvalidArgument;
    }
    auto relay = RelayOf(sink, true);
    ozo::ResultCode rc = inner_->AddTimer(relay.get(), interval_ms);
    // Other answers, such as rcAlreadyDone, leave the flag as it was.
    if (rc == ozo::rcOk) {
      relay->SetArmed(true);
    }
    return rc;
  });
}

ozo::ResultCode CycleWatch::IsTimerActive(ozo::IRunnable* sink) {
  return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
    auto relay = RelayOf(sink, false);
    return relay ? inner_->IsTimerActive(relay.get()) : ozo::rcFalse;
  });
}

ozo::ResultCode CycleWatch::StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
    if (sink == nullptr) {
      return ozo::rcInvalidArgument;
    }
    auto relay = RelayOf(sink, true);
    // Set before the inner call, because a short run could end before StartTimer returns and would
    // then report itself as not armed.
    relay->SetArmed(true);
    ozo::ResultCode rc = inner_->StartTimer(relay.get(), interval_ms);
    if (ozo::Failed(rc)) {
      relay->SetArmed(false);
    }
    return rc;
  });
}

ozo::ResultCode CycleWatch::StopTimer(ozo::IRunnable* sink) {
  return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
    auto relay = RelayOf(sink, false);
    if (!relay) {
      return ozo::rcFalse;
    }
    relay->SetArmed(false);
    return inner_->StopTimer(relay.get());
  });
}

ozo::ResultCode CycleWatch::RemoveTimer(ozo::IRunnable* sink) {
  return ozo::Boundary(refhost::ResultFromCurrentException, [&] {
    auto relay = RelayOf(sink, false);
    if (!relay) {
      return ozo::rcFalse;
    }
    relay->SetArmed(false);
    // The inner timer waits for a run in progress; only then is the relay forgotten.
    ozo::ResultCode rc = inner_->RemoveTimer(relay.get());
    // Locked only after the inner call: a run being waited for may itself call StartTimer, which
    // needs this mutex, and the two would block each other.
    std::lock_guard guard(mutex_);
    relays_.erase(sink);
    return rc;
  });
}

}  // namespace vynhost
