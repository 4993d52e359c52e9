// The host's check of a file's digital signature, by path or by stream. Besides the answer it
// reports whether a catalog (CAT) file signs the file, and where that catalog lies.
#ifndef HOST_FILE_SIGNATURE_VERIFIER_H_
#define HOST_FILE_SIGNATURE_VERIFIER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// How to verify; a caller that wants the host's defaults leaves every member zero or empty.
struct VerificationOptions {
  uint32_t flags = 0;
  uint32_t reserved = 0;
  types::bytes_t extra;
};

// Bit of VerificationResult::flags: a catalog file signs the file; catalogPath names it.
inline constexpr uint32_t kVerifiedByCatalog = 0x100;

// What the verifier found besides its answer.
struct VerificationResult {
  uint32_t flags = 0;
  // The full path of the catalog file when flags has kVerifiedByCatalog; empty otherwise.
  types::wstring_t catalogPath;
};

struct IFileSignatureVerifier : IObject {
  static constexpr InterfaceId kId = 0x64E12646;

  // Slot 3: verifies the file at `path`, filling `result`. rcOk when a signature is present,
  // verified and trusted; a positive code when it is verified but absent or untrusted; a
  // negative code when verification fails (rcInvalidArgument for a null `result`).
  virtual ResultCode VerifySignatureByFilename(const types::wstring_t& path,
                                               const VerificationOptions& options,
                                               VerificationResult* result) = 0;
  // Slot 4: as slot 3 for the file behind `stream`.
  virtual ResultCode VerifySignatureByIo(IIO* stream, const VerificationOptions& options,
                                         VerificationResult* result) = 0;

 protected:
  ~IFileSignatureVerifier() = default;
};

}  // namespace ozo

#endif  // HOST_FILE_SIGNATURE_VERIFIER_H_
