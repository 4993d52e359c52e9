/*
 * Both verification calls turn their arguments into a Verification and hand it to Answer, which
 * records it and replies from the script. SetAnswer, Requests and Answer share one mutex, so a
 * changed script applies whole to later requests.
 */
#include "tests/support/p2p/scripted_verifier.h"

#include <utility>

namespace vyn_test {

void ScriptedVerifier::SetAnswer(ozo::ResultCode rc, uint32_t flags, std::u16string catalog_path) {
  std::lock_guard guard(mutex_);
  rc_ = rc;
  flags_ = flags;
  catalog_path_ = std::move(catalog_path);
}

std::vector<Verification> ScriptedVerifier::Requests() const {
  std::lock_guard guard(mutex_);
  return requests_;
}

ozo::ResultCode ScriptedVerifier::VerifySignatureByFilename(const char16_t* path,
                                                            const ozo::VerificationOptions* options,
                                                            ozo::VerificationResult* result) {
  // A null path is recorded as an empty one, so Requests() cannot tell the two apart.
  return Answer({"ByFilename", path != nullptr ? std::u16string(path) : std::u16string(), nullptr},
                options, result);
}

ozo::ResultCode ScriptedVerifier::VerifySignatureByIo(ozo::IIO* stream,
                                                      const ozo::VerificationOptions* options,
                                                      ozo::VerificationResult* result) {
  // The stream is recorded as a raw pointer without a reference, so use it to compare identity,
  // not to read from later.
  return Answer({"ByIo", {}, stream}, options, result);
}

ozo::ResultCode ScriptedVerifier::Answer(Verification request,
                                         const ozo::VerificationOptions* options,
                                         ozo::VerificationResult* result) {
  // Refused calls return before anything is recorded.
  if (result == nullptr || options == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(mutex_);
  request.options_flags = options->flags;
  request.options_reserved = options->reserved;
  request.options_extra = options->extra.size();
  requests_.push_back(std::move(request));
  // The result is filled whatever `rc_` is, even a failure code.
  result->flags = flags_;
  result->catalog_path = catalog_path_;
  return rc_;
}

}  // namespace vyn_test
