/*
 * Appends one string per event to a list under a mutex and answers rcOk, so a test can compare
 * additions and removals in the order they arrived.
 */
#include "tests/support/p2p_storage/recording_ask_user_sink.h"

#include "ozo/hex_text.h"

namespace vyn_test {

std::vector<std::string> RecordingAskUserSink::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingAskUserSink::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

ozo::ResultCode RecordingAskUserSink::OnObjectAdded(const uint8_t* md5) {
  std::lock_guard lock(mutex_);
  // md5 must point to 16 bytes, which give 32 digits.
  events_.push_back("added " + ozo::HexOfBytes(md5, 16));
  return ozo::rcOk;
}

ozo::ResultCode RecordingAskUserSink::OnObjectRemoved(const uint8_t* md5) {
  std::lock_guard lock(mutex_);
  events_.push_back("removed " + ozo::HexOfBytes(md5, 16));
  return ozo::rcOk;
}

}  // namespace vyn_test
