// A sink of ask-user events for the storage's tests: records each event as "added <md5>" or
// "removed <md5>" (32 lower-case hexadecimal digits).
#ifndef TESTS_SUPPORT_P2P_STORAGE_RECORDING_ASK_USER_SINK_H_
#define TESTS_SUPPORT_P2P_STORAGE_RECORDING_ASK_USER_SINK_H_

#include <mutex>
#include <string>
#include <vector>

#include "ozo/interface_table.h"
#include "vyn/ask_user_events.h"

namespace vyn_test {

class RecordingAskUserSink : public vyn::IPersistentConfirmedAskUserEvents {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IPersistentConfirmedAskUserEvents, ozo::IObject,
                                 vyn::IPersistentConfirmedAskUserEvents>>;

  // The events so far, oldest first.
  std::vector<std::string> Events() const;
  // Forgets the events.
  void Clear();

  ozo::ResultCode OnObjectAdded(const uint8_t* md5) override;
  ozo::ResultCode OnObjectRemoved(const uint8_t* md5) override;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_RECORDING_ASK_USER_SINK_H_
