/*
 * Serves stream settings from a map that the test fills, and records which streams were disabled.
 * Lookups hand out copies made under the mutex, so a change reaches a caller only at its next
 * lookup.
 */
#include "tests/support/pqueue/scripted_stream_policy.h"

namespace vyn_test {

void ScriptedStreamPolicy::AddStream(const std::u16string& id, const std::string& service,
                                     bool check_vyn, bool disabled) {
  vyn::StreamInfo info;
  info.id.assign(id.begin(), id.end());
  info.service.assign(service.begin(), service.end());
  info.checkVyn = check_vyn;
  info.disabled = disabled;
  std::lock_guard hold(mutex_);
  // Replaces an existing entry whole, so adding a stream again also resets its disabled flag; the
  // list behind Disabled keeps its entries.
  streams_[id] = std::move(info);
}

void ScriptedStreamPolicy::RemoveStream(const std::u16string& id) {
  std::lock_guard hold(mutex_);
  streams_.erase(id);
}

void ScriptedStreamPolicy::SetStreamInfoResult(ozo::ResultCode rc) {
  std::lock_guard hold(mutex_);
  info_result_ = rc;
}

std::vector<std::u16string> ScriptedStreamPolicy::Disabled() const {
  std::lock_guard hold(mutex_);
  return disabled_;
}

ozo::ResultCode ScriptedStreamPolicy::DisableStream(const ozo::types::wstring_t& stream_id) {
  std::u16string id(stream_id.begin(), stream_id.end());
  std::lock_guard hold(mutex_);
  // Recorded before the lookup, so unknown ids and repeated calls appear too: disabling one stream
  // twice gives two entries.
  disabled_.push_back(id);
  auto stream = streams_.find(id);
  if (stream != streams_.end()) {
    stream->second.disabled = true;
  }
  return ozo::rcOk;
}

ozo::ResultCode ScriptedStreamPolicy::GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                                    vyn::StreamInfo& info) {
  std::lock_guard hold(mutex_);
  // Only failure codes take effect, and they win over the map. `info` is left untouched on every
  // failure.
  if (ozo::Failed(info_result_)) {
    return info_result_;
  }
  auto stream = streams_.find(std::u16string(stream_id.begin(), stream_id.end()));
  if (stream == streams_.end()) {
    return ozo::rcNotFound;
  }
  info = stream->second;
  return ozo::rcOk;
}

ozo::ResultCode ScriptedStreamPolicy::GetStatStreamInfo(const ozo::types::wstring_t&,
                                                        vyn::StreamInfo&) {
  return ozo::rcNotImplemented;
}

ozo::ResultCode ScriptedStreamPolicy::MembershipCheck(const ozo::types::wstring_t&) {
  return ozo::rcNotImplemented;
}

}  // namespace vyn_test
