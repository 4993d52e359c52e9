/*
 * Answers the two file sender calls from values the test sets beforehand and appends a record of
 * each call to one list, which Calls returns whole and Uploads filters by kind. One mutex guards
 * the script and the list, and the getters return copies, so a test can look while another thread
 * still sends.
 */
#include "tests/support/p2p_storage/scripted_file_sender.h"

#include <algorithm>

#include "tests/support/p2p_storage/scripted_send_checker.h"

namespace vyn_test {
namespace {

FileSenderCall Call(std::string kind, const uint8_t* md5, uint64_t size, uint32_t value) {
  FileSenderCall call;
  call.kind = std::move(kind);
  // Takes 16 bytes, the size of the record's digest, so md5 must point to at least that many.
  std::copy(md5, md5 + call.md5.size(), call.md5.begin());
  call.size = size;
  call.value = value;
  return call;
}

}  // namespace

void ScriptedFileSender::SetHaveFile(uint32_t answer, uint32_t block_size, ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  answer_ = answer;
  block_size_ = block_size;
  have_rc_ = rc;
}

void ScriptedFileSender::SetUploadResult(ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  upload_rc_ = rc;
}

std::vector<FileSenderCall> ScriptedFileSender::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FileSenderCall> ScriptedFileSender::Uploads() const {
  std::lock_guard lock(mutex_);
  std::vector<FileSenderCall> uploads;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(uploads),
               [](const FileSenderCall& call) { return call.kind == "SendFileInBlocks"; });
  return uploads;
}

ozo::ResultCode ScriptedFileSender::HaveFile(const uint8_t* md5, uint64_t file_size,
                                             uint32_t storage_time, uint32_t* block_size,
                                             uint32_t* answer) {
  std::lock_guard lock(mutex_);
  calls_.push_back(Call("HaveFile", md5, file_size, storage_time));
  // The call is already recorded here; on a failure block_size and answer stay untouched.
  if (ozo::Failed(have_rc_)) {
    return have_rc_;
  }
  *block_size = block_size_;
  *answer = answer_;
  return ozo::rcOk;
}

ozo::ResultCode ScriptedFileSender::SendFileInBlocks(const uint8_t* md5, uint64_t file_size,
                                                     uint32_t block_size, ozo::IIO* stream) {
  FileSenderCall call = Call("SendFileInBlocks", md5, file_size, block_size);
  // Reads before locking, so a slow stream blocks no other call; concurrent uploads are listed as
  // they take the lock afterwards, not as they began.
  call.content = ReadToEnd(stream);
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return upload_rc_;
}

}  // namespace vyn_test
