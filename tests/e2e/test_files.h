// Files the end-to-end tests make and read back: pseudo-random content, whole-file reads, MD5.
#ifndef TESTS_E2E_TEST_FILES_H_
#define TESTS_E2E_TEST_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vyn_e2e {

// The lower-case hexadecimal MD5 digest of `bytes`.
std::string Md5Hex(const std::string& bytes);

// The whole content of the file at `path`; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// Writes `size` pseudo-random bytes drawn from `seed` to `path`.
void WriteRandomFile(const std::string& path, size_t size, uint32_t seed);

}  // namespace vyn_e2e

#endif  // TESTS_E2E_TEST_FILES_H_
