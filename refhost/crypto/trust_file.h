// Reading the small files the signature verifier trusts or checks (keys, detached signatures,
// catalogs) with a size bound, and saying in one sentence why one could not be used.
#ifndef REFHOST_CRYPTO_TRUST_FILE_H_
#define REFHOST_CRYPTO_TRUST_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ozo/result.h"

namespace refhost {

// Whether a missing file is a problem worth reporting.
enum class MissingFile { kProblem, kExpected };

// Reads the file at `path` (UTF-8), at most `limit` bytes, into `bytes`: rcOk, or the failure of
// refhost::ReadFile (rcPlatformFileNotFound or rcPlatformPathNotFound when it is missing,
// rcInvalidSize when it is larger). A failure is appended to `problems` as a sentence naming the
// file, except a missing file with MissingFile::kExpected.
ozo::ResultCode ReadTrustFile(const std::string& path, uint64_t limit, MissingFile missing,
                              std::string& bytes, std::vector<std::string>& problems);

// True for the codes of a file (or folder) that does not exist.
bool IsMissingFile(ozo::ResultCode code);

// `code` as "0x" and eight hexadecimal digits.
std::string ResultHex(ozo::ResultCode code);

}  // namespace refhost

#endif  // REFHOST_CRYPTO_TRUST_FILE_H_
