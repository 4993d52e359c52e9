/*
 * Records each status question with the content its stream yields, then answers it from the
 * script: a set failure first, then the digest's own answer, then the common one. ReadToEnd is
 * shared with the scripted file sender.
 */
#include "tests/support/p2p_storage/scripted_send_checker.h"

#include <algorithm>

namespace vyn_test {

std::string ReadToEnd(ozo::IIO* stream) {
  std::string content;
  char buffer[4096];
  for (;;) {
    uint32_t read = 0;
    // A failed read ends the loop like the end of the stream, and the bytes read so far are
    // returned. With full reads, 5000 bytes arrive as 4096 and 904, and a third read of 0 ends it.
    if (ozo::Failed(stream->Read(buffer, sizeof(buffer), &read)) || read == 0) {
      return content;
    }
    content.append(buffer, read);
  }
}

void ScriptedSendChecker::SetAnswer(uint32_t answer) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
}

void ScriptedSendChecker::SetAnswerFor(const std::array<uint8_t, 16>& md5, uint32_t answer) {
  std::lock_guard lock(mutex_);
  answers_[md5] = answer;
}

void ScriptedSendChecker::SetFailure(ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  failure_ = rc;
}

std::vector<StatusRequest> ScriptedSendChecker::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ScriptedSendChecker::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ozo::ResultCode ScriptedSendChecker::GetFileStatus(ozo::IIO* stream,
                                                   const ozo::types::wstring_t& description,
                                                   uint64_t time, uint32_t flags,
                                                   const uint8_t* md5, uint32_t* answer) {
  StatusRequest request;
  std::copy(md5, md5 + request.md5.size(), request.md5.begin());
  request.description.assign(description.begin(), description.end());
  request.time = time;
  request.flags = flags;
  request.content = ReadToEnd(stream);
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  // Leaves answer unwritten, though the question is already recorded.
  if (ozo::Failed(failure_)) {
    return failure_;
  }
  auto own = answers_.find(request.md5);
  *answer = own != answers_.end() ? own->second : answer_;
  return ozo::rcOk;
}

}  // namespace vyn_test
