// A sink of the P2P file storage's ask-user events that keeps the digests it is told of, so a
// command can report which cached objects were offered to the user or withdrawn.
#ifndef TOOLS_VYNHOST_ASK_USER_RECORDER_H_
#define TOOLS_VYNHOST_ASK_USER_RECORDER_H_

#include <mutex>
#include <string>
#include <vector>

#include "ozo/interface_table.h"
#include "vyn/ask_user_events.h"

namespace vynhost {

class AskUserRecorder : public vyn::IPersistentConfirmedAskUserEvents {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IPersistentConfirmedAskUserEvents, ozo::IObject,
                                 vyn::IPersistentConfirmedAskUserEvents>>;

  // Keeps the digest of an object offered to the user.
  ozo::ResultCode OnObjectAdded(const uint8_t* md5) override;
  // Keeps the digest of an offered object that left the cache.
  ozo::ResultCode OnObjectRemoved(const uint8_t* md5) override;

  // The digests announced as offered, as hexadecimal text, in order.
  std::vector<std::string> Added() const;
  // The digests announced as removed, in order.
  std::vector<std::string> Removed() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> added_;
  std::vector<std::string> removed_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_ASK_USER_RECORDER_H_
