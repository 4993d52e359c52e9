/*
 * Searches a folder of signed digest lists for one SHA-256 digest. FindInCatalogs takes the sorted
 * "*.cat" files in turn, scans each text line by line and, only when the digest is listed, reads
 * the signature and checks it against the keys. A catalog that fails a step is passed over, with a
 * sentence in the shared problem list where there is something to report, and the first one that
 * passes is returned.
 */
#include "refhost/crypto/signature_catalogs.h"

#include "ozo/hex_text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "refhost/crypto/trust_file.h"

namespace refhost {
namespace {

// Number of hexadecimal digits of a SHA-256 digest.
constexpr size_t kDigestDigits = 2 * kSha256Size;

// True when `line` is a digest line of `digest`.
bool LineLists(std::string_view line, std::span<const uint8_t> digest) {
  if (!line.empty() && line.front() == '\\') {
    line.remove_prefix(1);
  }
  // The size test must come first: it guarantees 64 digits and two more characters, so that
  // indexes 64 and 65 exist.
  if (line.size() < kDigestDigits + 2 || line[kDigestDigits] != ' ' ||
      (line[kDigestDigits + 1] != ' ' && line[kDigestDigits + 1] != '*')) {
    return false;
  }
  for (size_t i = 0; i < kSha256Size; ++i) {
    int high = ozo::HexDigitValue(line[2 * i]);
    int low = ozo::HexDigitValue(line[2 * i + 1]);
    // The sign checks come before the shift because a character that is no digit gives a negative
    // value. "1f" gives 1 and 15, so (1 << 4) | 15 = 31.
    if (high < 0 || low < 0 || ((high << 4) | low) != digest[i]) {
      return false;
    }
  }
  return true;
}

// The SHA-256 digest of `bytes`; empty when OpenSSL cannot make one.
std::vector<uint8_t> Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return std::vector<uint8_t>(digest, digest + size);
}

// The regular files named "*.cat" in `folder`, sorted; a missing folder has none.
std::vector<std::string> CatalogFiles(const std::string& folder,
                                      std::vector<std::string>& problems) {
  std::vector<std::string> files;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  // An error ends the loop, but the files found until then are kept and still searched.
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->path().extension() == ".cat" && it->is_regular_file(ignored)) {
      files.push_back(it->path().string());
    }
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    problems.push_back("the catalog folder " + folder + " cannot be listed: " + error.message());
  }
  // Directory order is unspecified; sorting makes the choice repeatable when several catalogs list
  // the digest.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

bool CatalogLists(std::string_view text, std::span<const uint8_t> digest) {
  // LineLists reads 32 digest bytes without checking, so other lengths must be refused here.
  if (digest.size() != kSha256Size) {
    return false;
  }
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (LineLists(line, digest)) {
      return true;
    }
    // A last line without newline must end the loop explicitly: npos + 1 wraps to 0 and would scan
    // the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return false;
}

std::optional<CatalogMatch> FindInCatalogs(const std::string& folder,
                                           std::span<const uint8_t> digest, const TrustedKeys& keys,
                                           std::vector<std::string>& problems) {
  for (const std::string& path : CatalogFiles(folder, problems)) {
    std::string text;
    // Scanning first means that a catalog which does not list the digest needs no signature and
    // causes no complaint about it.
    if (ozo::Failed(ReadTrustFile(path, kMaxCatalogSize, MissingFile::kProblem, text, problems)) ||
        !CatalogLists(text, digest)) {
      continue;
    }
    std::string signature;
    if (ozo::Failed(ReadTrustFile(path + ".sig", TrustedKeys::kMaxSignatureSize,
                                  MissingFile::kProblem, signature, problems))) {
      continue;
    }
    // The signature is checked over the same text in memory that was scanned, so the file cannot
    // change between the two steps.
    const std::string* signer = keys.Verify(Sha256(text), signature);
    if (signer == nullptr) {
      problems.push_back("the catalog " + path + " is not signed by a trusted key; ignored");
      continue;
    }
    return CatalogMatch{path, *signer};
  }
  return std::nullopt;
}

}  // namespace refhost
