/*
 * Makes repeatable file content from a seed, reads files back as raw bytes and digests them
 * through OpenSSL.
 */
#include "tests/e2e/test_files.h"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <random>

#include "ozo/hex_text.h"

namespace vyn_e2e {

std::string Md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return ozo::HexOfBytes(digest, length);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open equals the end iterator at once, giving an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteRandomFile(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Keeps the low 8 bits of each draw.
    c = static_cast<char>(random());
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace vyn_e2e
