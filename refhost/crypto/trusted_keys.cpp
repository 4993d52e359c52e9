/*
 * Builds a set of public keys from a folder and checks signatures against it through OpenSSL. Load
 * lists the key files, reads each within a size limit and parses it, turning each failure into a
 * sentence and going on with the next file. Verify then tries the keys in their stored order and
 * stops at the first match. Both OpenSSL helpers empty the error queue before they return.
 */
#include "refhost/crypto/trusted_keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "refhost/crypto/trust_file.h"

namespace refhost {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// The public key of the PEM text `pem`; null when it holds none.
std::unique_ptr<EVP_PKEY, PkeyFree> ParsePublicKey(const std::string& pem) {
  // The BIO reads straight from the memory of `pem` without copying it, so `pem` must outlive it.
  // The cast to int cannot overflow for Load's files, which are at most 64 KiB.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  if (bio) {
    key.reset(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  }
  // A failed parse leaves entries in OpenSSL's per-thread error queue, where later, unrelated
  // calls could take them for their own.
  ERR_clear_error();
  return key;
}

// True when `key` verifies `signature` over the SHA-256 digest `digest`.
bool VerifiesDigest(EVP_PKEY* key, std::span<const uint8_t> digest, std::string_view signature) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The order matters: the context must exist and be initialised before the digest type is set,
  // and the type must be set before verifying. The result is compared with 1 because OpenSSL
  // answers 0 for a mismatch and a negative value for some errors, which would count as true.
  bool verified =
      ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
      EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                      signature.size(), digest.data(), digest.size()) == 1;
  ERR_clear_error();
  return verified;
}

// The regular files named "*.pem" in `folder`, sorted; a missing folder has none.
std::vector<std::filesystem::path> KeyFiles(const std::string& folder,
                                            std::vector<std::string>& problems) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) {
    if (error != std::errc::no_such_file_or_directory) {
      problems.push_back("the trusted keys folder " + folder +
                         " cannot be listed: " + error.message());
    }
    return files;
  }
  // A failing increment turns the iterator into the end iterator, so the loop stops and `error` is
  // examined after it. Files found up to then are kept.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    // Kept apart from `error` so that one entry whose type cannot be read is skipped, not mistaken
    // for a failed listing.
    std::error_code ignored;
    if (it->path().extension() == ".pem" && it->is_regular_file(ignored)) {
      files.push_back(it->path());
    }
  }
  if (error) {
    problems.push_back("the trusted keys folder " + folder +
                       " cannot be listed: " + error.message());
  }
  // Directory order is unspecified; sorting fixes which name Verify gives when several keys match.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types. The special members below are defined
// after it because destroying or moving the vector needs the complete type.
struct TrustedKeys::Key {
  std::string name;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

TrustedKeys::TrustedKeys() = default;
TrustedKeys::TrustedKeys(TrustedKeys&&) noexcept = default;
TrustedKeys& TrustedKeys::operator=(TrustedKeys&&) noexcept = default;
TrustedKeys::~TrustedKeys() = default;

TrustedKeys TrustedKeys::Load(const std::string& folder, std::vector<std::string>& problems) {
  TrustedKeys keys;
  for (const std::filesystem::path& file : KeyFiles(folder, problems)) {
    std::string pem;
    if (ozo::Failed(
            ReadTrustFile(file.string(), kMaxKeyFileSize, MissingFile::kProblem, pem, problems))) {
      continue;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key = ParsePublicKey(pem);
    if (!key) {
      problems.push_back(file.string() + " holds no PEM public key");
      continue;
    }
    keys.keys_.push_back(Key{file.filename().string(), std::move(key)});
  }
  return keys;
}

// The result points into `keys_`, so it must not be used after this set is destroyed or assigned
// to.
const std::string* TrustedKeys::Verify(std::span<const uint8_t> digest,
                                       std::string_view signature) const {
  if (digest.size() != kSha256Size || signature.empty()) {
    return nullptr;
  }
  for (const Key& key : keys_) {
    if (VerifiesDigest(key.key.get(), digest, signature)) {
      return &key.name;
    }
  }
  return nullptr;
}

size_t TrustedKeys::size() const {
  return keys_.size();
}

}  // namespace refhost
