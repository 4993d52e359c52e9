/*
 * Turns each reported digest into hexadecimal text and appends it to one of two lists. A single
 * mutex guards both lists, and readers get copies, so events may arrive while another thread
 * reads.
 */
#include "tools/vynhost/ask_user_recorder.h"

#include "ozo/hex_text.h"

namespace vynhost {
namespace {

// The events pass a bare pointer without a length, so callers must supply at least this many
// bytes.
constexpr size_t kDigestSize = 16;

}  // namespace

ozo::ResultCode AskUserRecorder::OnObjectAdded(const uint8_t* md5) {
  if (md5 == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(mutex_);
  added_.push_back(ozo::HexOfBytes(md5, kDigestSize));
  return ozo::rcOk;
}

ozo::ResultCode AskUserRecorder::OnObjectRemoved(const uint8_t* md5) {
  if (md5 == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(mutex_);
  removed_.push_back(ozo::HexOfBytes(md5, kDigestSize));
  return ozo::rcOk;
}

std::vector<std::string> AskUserRecorder::Added() const {
  std::lock_guard guard(mutex_);
  return added_;
}

std::vector<std::string> AskUserRecorder::Removed() const {
  std::lock_guard guard(mutex_);
  return removed_;
}

}  // namespace vynhost
