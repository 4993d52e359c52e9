// The host's check of a file's signature: whether a trusted signer vouches for the file, either
// by a signature of the file itself or by a signed catalog (CAT) file that lists the file's
// digest. How signatures and catalogs are kept is the host's; the reference host's way is in
// docs/host.md ("Signature verifier").
#ifndef HOST_FILE_SIGNATURE_VERIFIER_H_
#define HOST_FILE_SIGNATURE_VERIFIER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// Bits of VerificationResult::flags.
// A signature of the file itself verified with a trusted key.
inline constexpr uint32_t kVerifiedBySignature = 0x1;
// A trusted catalog file lists the file; VerificationResult::catalog_path names it.
inline constexpr uint32_t kVerifiedByCatalog = 0x100;

// Options of a verification: two words and a sequence, in this order. They are reserved:
// callers leave them zero or empty and the reference host does not read them.
struct VerificationOptions {
  uint32_t flags = 0;
  uint32_t reserved = 0;
  types::bytes_t extra;
};

// What a verification found. The verifier resets every member before it looks.
struct VerificationResult {
  // kVerifiedBySignature and/or kVerifiedByCatalog.
  uint32_t flags = 0;
  // The full path of the trusted catalog file that lists the file (kVerifiedByCatalog).
  types::wstring_t catalog_path;
  // The name of the trusted key that verified the file's own signature (kVerifiedBySignature).
  types::wstring_t signer;
};

struct IFileSignatureVerifier : IObject {
  static constexpr InterfaceId kId = 0x64E12646;

  // Slot 3: verifies the file at `path` (null-terminated UTF-16). rcOk (0): a trusted signature
  // or a trusted catalog vouches for the file; rcFalse (1): the file has no signature, or none
  // that verifies with a trusted key; negative: the verification failed (rcInvalidArgument for a
  // null `path` or `result`, the open's code for a file that cannot be read). `options` may be
  // null; `*result` receives what was found.
  virtual ResultCode VerifySignatureByFilename(const char16_t* path,
                                               const VerificationOptions* options,
                                               VerificationResult* result) = 0;
  // Slot 4: verifies the bytes of `stream` (read whole, its position restored afterwards) as
  // slot 3 does; the stream's own signature is found through its ozo::IFileDescriptor, so a
  // stream without one can only be vouched for by a catalog.
  virtual ResultCode VerifySignatureByIo(IIO* stream, const VerificationOptions* options,
                                         VerificationResult* result) = 0;

 protected:
  ~IFileSignatureVerifier() = default;
};

}  // namespace ozo

#endif  // HOST_FILE_SIGNATURE_VERIFIER_H_
