// A scripted P2P file sender for the storage's tests: HaveFile answers what the test set, and
// every call is recorded, an upload with the bytes its stream read from the position it was
// handed at.
#ifndef TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_FILE_SENDER_H_
#define TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_FILE_SENDER_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ozo/interface_table.h"
#include "vyn/p2p_file_sender.h"

namespace vyn_test {

// One HaveFile or SendFileInBlocks call.
struct FileSenderCall {
  // "HaveFile" or "SendFileInBlocks".
  std::string kind;
  std::array<uint8_t, 16> md5{};
  uint64_t size = 0;
  // HaveFile: the storage time in seconds; SendFileInBlocks: the block size.
  uint32_t value = 0;
  // SendFileInBlocks: what the stream read.
  std::string content;
};

class ScriptedFileSender : public vyn::IP2PFileSender {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IP2PFileSender, ozo::IObject, vyn::IP2PFileSender>>;

  // HaveFile answers `rc` and, on success, `answer` with `block_size` (at first rcOk, answer 0).
  void SetHaveFile(uint32_t answer, uint32_t block_size = 0, ozo::ResultCode rc = ozo::rcOk);
  // SendFileInBlocks answers `rc` (at first rcOk).
  void SetUploadResult(ozo::ResultCode rc);
  // The calls so far, oldest first.
  std::vector<FileSenderCall> Calls() const;
  // The uploads so far.
  std::vector<FileSenderCall> Uploads() const;

  ozo::ResultCode HaveFile(const uint8_t* md5, uint64_t file_size, uint32_t storage_time,
                           uint32_t* block_size, uint32_t* answer) override;
  ozo::ResultCode SendFileInBlocks(const uint8_t* md5, uint64_t file_size, uint32_t block_size,
                                   ozo::IIO* stream) override;

 private:
  mutable std::mutex mutex_;
  uint32_t answer_ = vyn::kP2PAnswerNone;
  uint32_t block_size_ = 0;
  ozo::ResultCode have_rc_ = ozo::rcOk;
  ozo::ResultCode upload_rc_ = ozo::rcOk;
  std::vector<FileSenderCall> calls_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_FILE_SENDER_H_
