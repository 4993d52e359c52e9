/*
 * Decides whether the bytes of a file or stream are vouched for, by a detached signature beside
 * the file or by a signed catalog. Both entry points check their arguments, empty the caller's
 * result and settle on a path, then hand over to Verify. Verify computes one SHA-256 digest, loads
 * the keys and tests that digest against both sources, each of which sets its own flag. The return
 * code follows from the flags, while problems met with keys, signatures or catalogs are collected
 * as text and traced instead of being returned.
 */
#include "refhost/crypto/host_signature_verifier.h"

#include <openssl/evp.h>

#include <optional>
#include <utility>
#include <vector>

#include "host/file_descriptor.h"
#include "ozo/boundary.h"
#include "ozo/file_io.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "refhost/crypto/signature_catalogs.h"
#include "refhost/crypto/stream_digest.h"
#include "refhost/crypto/trust_file.h"
#include "refhost/crypto/trusted_keys.h"
#include "refhost/files/host_file_stream.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

// The path of the file behind `stream` (empty when it answers no ozo::IFileDescriptor): rcOk or
// the descriptor's failure.
ozo::ResultCode PathOf(ozo::IIO* stream, std::string& path) {
  ozo::ref_ptr<ozo::IFileDescriptor> descriptor;
  path.clear();
  // A stream that does not offer the interface counts as success with an empty path, so callers
  // must test the path for emptiness to learn that there is no file. Only a failing GetPath is
  // reported as an error.
  if (ozo::Failed(stream->QueryInterface(ozo::IFileDescriptor::kId, descriptor.put_void()))) {
    return ozo::rcOk;
  }
  if (!descriptor) {
    return ozo::rcOk;
  }
  ozo::types::wstring_t wide;
  ozo::ResultCode rc = descriptor->GetPath(&wide);
  if (ozo::Failed(rc)) {
    return rc;
  }
  path = ozo::ToUtf8(std::u16string_view(wide.data(), wide.size()));
  return ozo::rcOk;
}

// `result` emptied, as every verification starts.
void Reset(ozo::VerificationResult& result) {
  result.flags = 0;
  result.catalog_path.clear();
  result.signer.clear();
}

// `text` (UTF-8) into `out`, keeping `out`'s allocator.
void AssignWide(const std::string& text, ozo::types::wstring_t& out) {
  std::u16string wide = ozo::FromUtf8(text);
  out.assign(wide.begin(), wide.end());
}

}  // namespace

HostSignatureVerifier::HostSignatureVerifier(SignatureVerifierSettings settings,
                                             ozo::ref_ptr<ozo::ITracer> tracer)
    : settings_(std::move(settings)), tracer_(std::move(tracer)) {}

ozo::ResultCode HostSignatureVerifier::VerifySignatureByFilename(
    const char16_t* path, const ozo::VerificationOptions* /*options*/,
    ozo::VerificationResult* result) {
  if (path == nullptr || *path == 0 || result == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    // This runs after the argument checks: a rejected call leaves the caller's result as it was,
    // while a later failure, such as a file that cannot be opened, leaves it empty.
    Reset(*result);
    std::string absolute = ozo::ToUtf8(AbsolutePath(path));
    ozo::ref_ptr<ozo::IIO> stream;
    ozo::ResultCode rc = ozo::CreateIOFromFile(path, stream.put());
    if (ozo::Failed(rc)) {
      Trace(ozo::kTraceError, absolute + " cannot be opened (result " + ResultHex(rc) + ")");
      return rc;
    }
    return Verify(stream.get(), absolute, absolute, *result);
  });
}

ozo::ResultCode HostSignatureVerifier::VerifySignatureByIo(
    ozo::IIO* stream, const ozo::VerificationOptions* /*options*/,
    ozo::VerificationResult* result) {
  if (stream == nullptr || result == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    Reset(*result);
    std::string path;
    ozo::ResultCode rc = PathOf(stream, path);
    if (ozo::Failed(rc)) {
      Trace(ozo::kTraceError,
            "the stream's file descriptor gives no path (result " + ResultHex(rc) + ")");
      return rc;
    }
    // The substitute name is for trace lines only. The path itself stays empty, which is what
    // makes Verify skip the detached signature.
    return Verify(stream, path, path.empty() ? "a stream without file" : path, *result);
  });
}

ozo::ResultCode HostSignatureVerifier::Verify(ozo::IIO* stream, const std::string& path,
                                              const std::string& name,
                                              ozo::VerificationResult& result) const {
  std::vector<uint8_t> digest;
  // Both sources are judged by this digest, so a stream that cannot be read ends the verification
  // with its own code. The later problems merely withhold a flag.
  ozo::ResultCode rc = DigestStream(stream, EVP_sha256(), true, digest);
  if (ozo::Failed(rc)) {
    Trace(ozo::kTraceError, name + " cannot be read (result " + ResultHex(rc) + ")");
    return rc;
  }
  std::vector<std::string> problems;
  TrustedKeys keys = TrustedKeys::Load(settings_.trusted_keys_folder, problems);

  std::string outcome;
  if (!path.empty()) {
    std::string signature;
    // Having no .sig is an ordinary case here, hence kExpected; catalogs pass kProblem for theirs.
    // A failure in rc only selects the outcome text below and is not returned.
    rc = ReadTrustFile(path + ".sig", TrustedKeys::kMaxSignatureSize, MissingFile::kExpected,
                       signature, problems);
    if (ozo::Succeeded(rc)) {
      if (const std::string* signer = keys.Verify(digest, signature)) {
        result.flags |= ozo::kVerifiedBySignature;
        AssignWide(*signer, result.signer);
        outcome = "signed by the trusted key " + *signer;
      } else {
        outcome = "its signature is not made by a trusted key for these bytes";
      }
    } else if (IsMissingFile(rc)) {
      outcome = "no signature file";
    } else {
      outcome = "its signature file cannot be used";
    }
  }
  // The search runs even after a good signature, so both flags can be set. It needs the digest and
  // no path, which lets a catalog vouch for a stream without a file.
  std::optional<CatalogMatch> catalog =
      FindInCatalogs(settings_.catalog_folder, digest, keys, problems);
  if (catalog) {
    result.flags |= ozo::kVerifiedByCatalog;
    AssignWide(catalog->path, result.catalog_path);
    // With both sources the text reads "signed by the trusted key ec.pem; listed in the trusted
    // catalog ...". The std::string is needed because the conditional yields a plain character
    // pointer, to which a literal cannot be added.
    outcome += (outcome.empty() ? "" : "; ") + std::string("listed in the trusted catalog ") +
               catalog->path + " (key " + catalog->signer + ")";
  }
  for (const std::string& problem : problems) {
    Trace(ozo::kTraceError, problem);
  }
  bool trusted = result.flags != 0;
  Trace(ozo::kTraceDetail, name + ": " + (trusted ? "trusted" : "not trusted") +
                               (outcome.empty() ? "" : ", " + outcome));
  // rcFalse says that the check ran and nothing vouched for the bytes, so a caller must tell it
  // apart from rcOk.
  return trusted ? ozo::rcOk : ozo::rcFalse;
}

void HostSignatureVerifier::Trace(int32_t level, const std::string& text) const {
  ozo::TraceStream line(tracer_, level);
  if (line) {
    line << "vynhost\tHostSignatureVerifier: " << text;
  }
}

}  // namespace refhost
