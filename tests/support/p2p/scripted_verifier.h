// A scripted signature verifier for the P2P sender's tests: answers every verification with
// the code, flags and catalog path the test sets, and records what it was asked.
#ifndef TESTS_SUPPORT_P2P_SCRIPTED_VERIFIER_H_
#define TESTS_SUPPORT_P2P_SCRIPTED_VERIFIER_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_signature_verifier.h"
#include "ozo/interface_table.h"

namespace vyn_test {

// One verification as the verifier received it.
struct Verification {
  // "ByFilename" or "ByIo".
  std::string kind;
  // The path asked about (ByFilename), or empty.
  std::u16string path;
  // The stream asked about (ByIo), or null.
  ozo::IIO* stream = nullptr;
  // The options' members as given.
  uint32_t options_flags = 0;
  uint32_t options_reserved = 0;
  size_t options_extra = 0;
};

class ScriptedVerifier : public ozo::IFileSignatureVerifier {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IFileSignatureVerifier, ozo::IObject, ozo::IFileSignatureVerifier>>;

  // Every following verification answers `rc` and reports `flags` and `catalog_path` (at
  // first: rcFalse, no flags, no catalog: a file without a trusted signature).
  void SetAnswer(ozo::ResultCode rc, uint32_t flags = 0, std::u16string catalog_path = {});
  // The verifications so far, oldest first.
  std::vector<Verification> Requests() const;

  ozo::ResultCode VerifySignatureByFilename(const char16_t* path,
                                            const ozo::VerificationOptions* options,
                                            ozo::VerificationResult* result) override;
  ozo::ResultCode VerifySignatureByIo(ozo::IIO* stream, const ozo::VerificationOptions* options,
                                      ozo::VerificationResult* result) override;

 private:
  // Records `request` and fills `result` with the scripted answer.
  ozo::ResultCode Answer(Verification request, const ozo::VerificationOptions* options,
                         ozo::VerificationResult* result);

  mutable std::mutex mutex_;
  ozo::ResultCode rc_ = ozo::rcFalse;
  uint32_t flags_ = 0;
  std::u16string catalog_path_;
  std::vector<Verification> requests_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_SCRIPTED_VERIFIER_H_
