// Setting damaged files aside: every copy is kept under its own name.
#include "refhost/files/damaged_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/common/temp_dir.h"

namespace {

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DamagedCopyTest, EveryDamageKeepsItsOwnCopy) {
  vyn_test::TempDir dir;
  const std::string path = dir.NarrowPath("state.xml");
  // The first copy carries no number; numbering starts with 2.
  const std::string expected[] = {path + ".damaged", path + ".damaged.2", path + ".damaged.3"};
  for (int round = 0; round < 3; ++round) {
    // Each round makes the file anew, since the last one moved it away, and writes its number into
    // it.
    std::ofstream(path) << "damage " << round;
    EXPECT_EQ(refhost::SetDamagedFileAside(path), expected[round]);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // Checked after all rounds, so a later round that overwrote an earlier copy would show.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Content(expected[round]), "damage " + std::to_string(round));
  }
  // A missing source fails with something other than a taken name, so the search ends at once.
  EXPECT_EQ(refhost::SetDamagedFileAside(dir.NarrowPath("missing.xml")), "");
}

}  // namespace
