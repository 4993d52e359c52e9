/*
 * Converts service modes to and from text and applies the current mode to requests. Next decides
 * about one request under the mutex and only reports a delay; Wait does the waiting, and Stop can
 * cut it short. The mutex guards both the mode and the stop flag, so a countdown stays exact when
 * several threads call Next.
 */
#include "service/service_mode.h"

#include "service/number_text.h"

namespace vynd {

std::optional<ServiceMode> ParseServiceMode(std::string_view text) {
  if (text == "accept") {
    return ServiceMode::Accept();
  }
  if (text == "refuse") {
    return ServiceMode::Refuse();
  }
  constexpr std::string_view kRefusePrefix = "refuse:";
  constexpr std::string_view kDelayPrefix = "delay:";
  if (text.starts_with(kRefusePrefix)) {
    // A count that cannot be read or exceeds the limit falls through to the nullopt at the end.
    if (auto count = ParseUnsigned(text.substr(kRefusePrefix.size()), kMaxRefusals, false)) {
      return *count == 0 ? ServiceMode::Accept()
                         : ServiceMode::RefuseNext(static_cast<uint32_t>(*count));
    }
  } else if (text.starts_with(kDelayPrefix)) {
    if (auto ms = ParseUnsigned(text.substr(kDelayPrefix.size()), kMaxDelayMs, false)) {
      return ServiceMode::Delay(static_cast<uint32_t>(*ms));
    }
  }
  return std::nullopt;
}

std::string FormatServiceMode(const ServiceMode& mode) {
  switch (mode.kind) {
    case ServiceMode::Kind::kRefuse:
      return "refuse";
    case ServiceMode::Kind::kRefuseNext:
      return "refuse:" + std::to_string(mode.value);
    case ServiceMode::Kind::kDelay:
      return "delay:" + std::to_string(mode.value);
    case ServiceMode::Kind::kAccept:
      break;
  }
  return "accept";
}

ModeSwitch::ModeSwitch(ServiceMode initial) : mode_(initial) {}

void ModeSwitch::Set(const ServiceMode& mode) {
  std::lock_guard lock(mutex_);
  // A count of 0 is stored as accept because Next decrements before it compares: 0 would wrap to
  // 4294967295 and go on refusing.
  mode_ =
      mode.kind == ServiceMode::Kind::kRefuseNext && mode.value == 0 ? ServiceMode::Accept() : mode;
}

ServiceMode ModeSwitch::Get() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

ModeSwitch::Decision ModeSwitch::Next() {
  std::lock_guard lock(mutex_);
  Decision decision;
  switch (mode_.kind) {
    case ServiceMode::Kind::kRefuse:
      decision.refuse = true;
      break;
    case ServiceMode::Kind::kRefuseNext:
      decision.refuse = true;
      // From a count of 2, the first call leaves 1 and the second reaches 0 and switches to
      // accept; both calls refuse.
      if (--mode_.value == 0) {
        mode_ = ServiceMode::Accept();
      }
      break;
    case ServiceMode::Kind::kDelay:
      decision.delay = std::chrono::milliseconds(mode_.value);
      break;
    case ServiceMode::Kind::kAccept:
      break;
  }
  return decision;
}

bool ModeSwitch::Wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  // wait_for releases the mutex while it sleeps, so Next and Set are not held up. It tests
  // stopped_ before sleeping, so a wait begun after Stop returns false at once.
  return !stopped_changed_.wait_for(lock, delay, [this] { return stopped_; });
}

void ModeSwitch::Stop() {
  {
    // Setting the flag under the mutex keeps the notification from falling between a waiter's test
    // of stopped_ and its sleep, where it would be lost.
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  stopped_changed_.notify_all();
}

}  // namespace vynd
