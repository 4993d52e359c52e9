// The catalog (CAT) files of the reference host: signed lists of file digests in one folder.
// NAME.cat holds lines as `sha256sum` writes them: 64 hexadecimal digits of a SHA-256 digest,
// a blank, a blank or '*', and a file name (a leading '\' of an escaped line is accepted); other
// lines are ignored. NAME.cat.sig is a detached signature of NAME.cat that a trusted key must
// verify (TrustedKeys); a catalog without one that verifies is ignored. A file is listed in a
// catalog when its digest is, whatever name the line gives.
#ifndef REFHOST_CRYPTO_SIGNATURE_CATALOGS_H_
#define REFHOST_CRYPTO_SIGNATURE_CATALOGS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/crypto/trusted_keys.h"

namespace refhost {

// Largest catalog file that is read.
inline constexpr uint64_t kMaxCatalogSize = 16 << 20;

// A trusted catalog that lists a file.
struct CatalogMatch {
  // The catalog file's path: the folder, '/', NAME.cat.
  std::string path;
  // The file name of the key that verified the catalog's signature.
  std::string signer;
};

// True when the catalog text `text` has a line with the digest `digest` (kSha256Size bytes).
bool CatalogLists(std::string_view text, std::span<const uint8_t> digest);

// The first catalog of `folder`, in file name order, that lists `digest` and whose signature a
// key of `keys` verifies; nullopt when there is none (also when the folder is missing). Catalogs
// that list the digest but cannot be read or are not trusted, and a folder that cannot be
// listed, are appended to `problems` as sentences.
std::optional<CatalogMatch> FindInCatalogs(const std::string& folder,
                                           std::span<const uint8_t> digest, const TrustedKeys& keys,
                                           std::vector<std::string>& problems);

}  // namespace refhost

#endif  // REFHOST_CRYPTO_SIGNATURE_CATALOGS_H_
