// How the service answers statistics requests, switchable while it runs: accept them, refuse
// them all, refuse the next n, or delay every answer. Tests and the demo use it to make the
// cloud client see failures and time-outs.
//
// Written as text: "accept", "refuse", "refuse:<n>" (n from 0 to kMaxRefusals), "delay:<ms>"
// (ms from 0 to kMaxDelayMs).
#ifndef SERVICE_SERVICE_MODE_H_
#define SERVICE_SERVICE_MODE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vynd {

// Longest delay a mode may ask for.
inline constexpr uint32_t kMaxDelayMs = 600000;
// Largest count of a "refuse:<n>" mode.
inline constexpr uint32_t kMaxRefusals = 1000000;

struct ServiceMode {
  enum class Kind { kAccept, kRefuse, kRefuseNext, kDelay };

  // Accepts every request.
  static ServiceMode Accept() { return ServiceMode(Kind::kAccept, 0); }
  // Refuses every request.
  static ServiceMode Refuse() { return ServiceMode(Kind::kRefuse, 0); }
  // Refuses the next `count` requests, then accepts.
  static ServiceMode RefuseNext(uint32_t count) { return ServiceMode(Kind::kRefuseNext, count); }
  // Answers every request after `ms` milliseconds.
  static ServiceMode Delay(uint32_t ms) { return ServiceMode(Kind::kDelay, ms); }

  ServiceMode() = default;
  ServiceMode(Kind k, uint32_t v) : kind(k), value(v) {}
  bool operator==(const ServiceMode&) const = default;

  Kind kind = Kind::kAccept;
  // The count of kRefuseNext, the milliseconds of kDelay, else 0.
  uint32_t value = 0;
};

// Reads a mode written as text (above); nullopt for anything else.
std::optional<ServiceMode> ParseServiceMode(std::string_view text);
// The text of `mode`, as ParseServiceMode reads it.
std::string FormatServiceMode(const ServiceMode& mode);

// The mode of a running service; every call may come from any thread.
class ModeSwitch {
 public:
  // What to do with one request.
  struct Decision {
    bool refuse = false;
    std::chrono::milliseconds delay{0};
  };

  // Starts in `initial`.
  explicit ModeSwitch(ServiceMode initial = ServiceMode::Accept());

  // Switches to `mode` from the next request on.
  void Set(const ServiceMode& mode);
  // The current mode; a "refuse:<n>" mode shows the refusals still to come.
  ServiceMode Get() const;
  // Decides about the next request: counts one refusal of a "refuse:<n>" mode, which turns into
  // "accept" after its last one.
  Decision Next();
  // Waits `delay`, or less when Stop is called: true when the whole delay has passed.
  bool Wait(std::chrono::milliseconds delay);
  // Ends every wait in progress or started later.
  void Stop();

 private:
  mutable std::mutex mutex_;
  std::condition_variable stopped_changed_;
  ServiceMode mode_;
  bool stopped_ = false;
};

}  // namespace vynd

#endif  // SERVICE_SERVICE_MODE_H_
