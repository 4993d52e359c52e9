#include "cloud/key_pair.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "cloud/rsa_key.h"
#include "tests/support/common/temp_dir.h"

namespace cloud {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(KeyPairTest, WritesLoadablePemFilesWithPrivateModeForTheSecret) {
  vyn_test::TempDir dir;
  std::string private_path = dir.NarrowPath("service.key");
  std::string public_path = dir.NarrowPath("service.pub");
  GenerateKeyPair(private_path, public_path, 2048);

  EXPECT_EQ(ModeOf(private_path), 0600u);
  EXPECT_EQ(ModeOf(public_path), 0644u);
  EXPECT_EQ(ReadAll(private_path).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  EXPECT_EQ(ReadAll(public_path).rfind("-----BEGIN PUBLIC KEY-----", 0), 0u);
  EXPECT_EQ(RsaKey::LoadPrivate(private_path).Size(), 256u);
  EXPECT_EQ(RsaKey::LoadPublic(public_path).Size(), 256u);
  // Nothing but the two keys is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST(KeyPairTest, NeverReplacesExistingFiles) {
  vyn_test::TempDir dir;
  std::string private_path = dir.NarrowPath("service.key");
  std::string public_path = dir.NarrowPath("service.pub");
  std::ofstream(public_path) << "keep me";

  EXPECT_THROW(GenerateKeyPair(private_path, public_path, 2048), std::system_error);
  EXPECT_EQ(ReadAll(public_path), "keep me");
  EXPECT_FALSE(std::filesystem::exists(private_path));

  std::filesystem::remove(public_path);
  std::ofstream(private_path) << "keep me too";
  EXPECT_THROW(GenerateKeyPair(private_path, public_path, 2048), std::system_error);
  EXPECT_EQ(ReadAll(private_path), "keep me too");
  EXPECT_FALSE(std::filesystem::exists(public_path));
}

TEST(KeyPairTest, RejectsBadArguments) {
  vyn_test::TempDir dir;
  EXPECT_THROW(GenerateKeyPair(dir.NarrowPath("a"), dir.NarrowPath("b"), 1024),
               std::invalid_argument);
  EXPECT_THROW(GenerateKeyPair(dir.NarrowPath("a"), dir.NarrowPath("a"), 2048),
               std::invalid_argument);
  EXPECT_THROW(GenerateKeyPair(dir.NarrowPath("missing/a"), dir.NarrowPath("b"), 2048),
               std::system_error);
}

}  // namespace
}  // namespace cloud
