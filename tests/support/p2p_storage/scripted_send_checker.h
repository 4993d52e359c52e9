// A scripted P2P send checker for the storage's tests: answers each object with the answer the
// test set for its digest (or the common answer), and records every question with the plain
// content that the stream read from position 0.
#ifndef TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_SEND_CHECKER_H_
#define TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_SEND_CHECKER_H_

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/p2p_send_checker.h"
#include "ozo/interface_table.h"

namespace vyn_test {

// One question as the checker received it.
struct StatusRequest {
  std::array<uint8_t, 16> md5{};
  std::u16string description;
  uint64_t time = 0;
  uint32_t flags = 0;
  // What the stream read from position 0 to its end.
  std::string content;
};

class ScriptedSendChecker : public ozo::IP2PSendChecker {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IP2PSendChecker, ozo::IObject, ozo::IP2PSendChecker>>;

  // Every object without an answer of its own gets `answer` (at first kP2PProceed).
  void SetAnswer(uint32_t answer);
  // The object of `md5` gets `answer`.
  void SetAnswerFor(const std::array<uint8_t, 16>& md5, uint32_t answer);
  // Every question fails with `rc` while it is negative.
  void SetFailure(ozo::ResultCode rc);
  // The questions so far, oldest first.
  std::vector<StatusRequest> Requests() const;
  // Forgets the questions.
  void ClearRequests();

  ozo::ResultCode GetFileStatus(ozo::IIO* stream, const ozo::types::wstring_t& description,
                                uint64_t time, uint32_t flags, const uint8_t* md5,
                                uint32_t* answer) override;

 private:
  mutable std::mutex mutex_;
  uint32_t answer_ = ozo::kP2PProceed;
  std::map<std::array<uint8_t, 16>, uint32_t> answers_;
  ozo::ResultCode failure_ = ozo::rcOk;
  std::vector<StatusRequest> requests_;
};

// The bytes that `stream` reads from its current position to its end.
std::string ReadToEnd(ozo::IIO* stream);

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_SCRIPTED_SEND_CHECKER_H_
