/*
 * Runs the key generator against a temporary folder and checks paths, modes, key sizes and the
 * refusals. The steps build on each other: the first call creates the folder and the pair that the
 * later calls must leave alone.
 */
#include "service/key_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "cloud/rsa_key.h"
#include "tests/support/common/temp_dir.h"

namespace vynd {
namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  // Drops the file type bits, leaving the permissions to compare with 0700 or 0600.
  return info.st_mode & 0777;
}

TEST(KeyFilesTest, WritesAPrivatePairOnceAndNeverReplacesIt) {
  vyn_test::TempDir dir;
  std::string folder = dir.NarrowPath("new/keys");
  KeyFiles files = WriteKeyPair(folder, 2048, 42);
  EXPECT_EQ(files.private_key, folder + "/key_42_private.pem");
  EXPECT_EQ(files.public_key, folder + "/key_42_public.pem");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(files.private_key), 0600u);
  // Size is in bytes: 2048 bits / 8 = 256.
  EXPECT_EQ(cloud::RsaKey::LoadPrivate(files.private_key).Size(), 256u);
  EXPECT_EQ(cloud::RsaKey::LoadPublic(files.public_key).Size(), 256u);

  std::string private_text = FileText(files.private_key);
  std::string public_text = FileText(files.public_key);
  // Same folder and id as before, so the files exist; the texts saved above prove that neither was
  // touched.
  EXPECT_THROW(WriteKeyPair(folder, 2048, 42), std::system_error);
  EXPECT_EQ(FileText(files.private_key), private_text);
  EXPECT_EQ(FileText(files.public_key), public_text);

  // Id 1 is unused and the folder exists, which leaves the size of 1024 bits as the reason for the
  // refusal.
  EXPECT_THROW(WriteKeyPair(folder, 1024, 1), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(KeyFilePaths(folder, 1).private_key));
  EXPECT_THROW(WriteKeyPair("", 2048, 1), std::invalid_argument);
}

}  // namespace
}  // namespace vynd
