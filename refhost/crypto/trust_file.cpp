/*
 * Wraps ReadFile so that a failure leaves both a result code for the caller and, where it matters,
 * a readable line in a shared problem list.
 */
#include "refhost/crypto/trust_file.h"

#include <cstdio>

#include "ozo/text.h"
#include "refhost/files/stream_bytes.h"

namespace refhost {

ozo::ResultCode ReadTrustFile(const std::string& path, uint64_t limit, MissingFile missing,
                              std::string& bytes, std::vector<std::string>& problems) {
  ozo::ResultCode rc = ReadFile(ozo::FromUtf8(path), limit, bytes);
  // An expected missing file adds no sentence, but its failing code is still returned.
  if (ozo::Failed(rc) && !(IsMissingFile(rc) && missing == MissingFile::kExpected)) {
    problems.push_back(rc == ozo::rcInvalidSize
                           ? path + " is larger than " + std::to_string(limit) + " bytes"
                           : path + " cannot be read (result " + ResultHex(rc) + ")");
  }
  return rc;
}

bool IsMissingFile(ozo::ResultCode code) {
  return code == ozo::rcPlatformFileNotFound || code == ozo::rcPlatformPathNotFound;
}

std::string ResultHex(ozo::ResultCode code) {
  // Two characters for "0x", eight digits and the terminating zero make 11.
  char text[11];
  std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(code));
  return text;
}

}  // namespace refhost
