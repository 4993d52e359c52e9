// The reference host's signature verifier (ozo::IFileSignatureVerifier) over OpenSSL.
//
// A file is vouched for when a detached signature beside it, FILE.sig (`openssl dgst -sha256
// -sign key.pem -out FILE.sig FILE`), verifies with a trusted key (TrustedKeys), or when a
// trusted catalog lists its SHA-256 digest (signature_catalogs.h): the result is then rcOk with
// kVerifiedBySignature and/or kVerifiedByCatalog and the catalog's path. Both are looked at on
// every call, so keys and catalogs may change while the host runs. Problems with keys,
// signatures or catalogs (unreadable, untrusted) are level-300 trace lines, and the file is then
// simply not vouched for by them; the outcome of each verification is a level-700 line.
//
//   auto verifier = ozo::MakeHostObject<refhost::HostSignatureVerifier>(
//       refhost::SignatureVerifierSettings{keys_folder, catalog_folder}, tracer);
//   locator->AddService<ozo::IFileSignatureVerifier>(verifier);
#ifndef REFHOST_CRYPTO_HOST_SIGNATURE_VERIFIER_H_
#define REFHOST_CRYPTO_HOST_SIGNATURE_VERIFIER_H_

#include <string>

#include "host/file_signature_verifier.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "refhost/crypto/signature_verifier_settings.h"

namespace refhost {

class HostSignatureVerifier : public ozo::IFileSignatureVerifier {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IFileSignatureVerifier, ozo::IObject, ozo::IFileSignatureVerifier>>;

  // A verifier of the folders of `settings`; `tracer` may be empty.
  HostSignatureVerifier(SignatureVerifierSettings settings, ozo::ref_ptr<ozo::ITracer> tracer);

  // The operations of include/host/file_signature_verifier.h; `options` are not read.
  ozo::ResultCode VerifySignatureByFilename(const char16_t* path,
                                            const ozo::VerificationOptions* options,
                                            ozo::VerificationResult* result) override;
  ozo::ResultCode VerifySignatureByIo(ozo::IIO* stream, const ozo::VerificationOptions* options,
                                      ozo::VerificationResult* result) override;

 private:
  // Verifies the bytes of `stream`, whose file is at `path` (empty: not a file, so no detached
  // signature); `name` says in trace lines what was verified.
  ozo::ResultCode Verify(ozo::IIO* stream, const std::string& path, const std::string& name,
                         ozo::VerificationResult& result) const;
  // Writes `text` as a level-`level` line "vynhost\tHostSignatureVerifier: <text>".
  void Trace(int32_t level, const std::string& text) const;

  const SignatureVerifierSettings settings_;
  const ozo::ref_ptr<ozo::ITracer> tracer_;
};

}  // namespace refhost

#endif  // REFHOST_CRYPTO_HOST_SIGNATURE_VERIFIER_H_
