/*
 * Checks the demo's file table from three sides: the fate ExpectedFate gives each file, the
 * precedence between policy, size limit and P2P rules, and what WriteDemoFiles leaves on disk. The
 * tests look files up by name, so a renamed demo file must be renamed here too. The expectations
 * rest on the default file limit except where a smaller one is passed to force a refusal.
 */
#include "tools/vynhost/demo_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "p2p_file_storage/storage_limits.h"
#include "tests/support/common/temp_dir.h"

namespace vynhost {
namespace {

const DemoFile& Named(const std::string& name) {
  auto files = DemoFiles();
  auto file = std::find_if(files.begin(), files.end(),
                           [&name](const DemoFile& f) { return f.name == name; });
  EXPECT_NE(file, files.end()) << name;
  return *file;
}

TEST(DemoFilesTest, TheDemoRulesGiveEachFileItsFate) {
  struct Case {
    std::string name;
    FileFate fate;
  };
  const Case cases[] = {
      {"notes.txt", FileFate::kUploaded},    {"photo.raw", FileFate::kUploaded},
      {"archive.bin", FileFate::kTooLarge},  {"report.doc", FileFate::kUploaded},
      {"contract.pdf", FileFate::kReviewed}, {"scratch.tmp", FileFate::kDropped},
      {"setup.exe", FileFate::kUploaded},
  };
  // A demo file added without a row in the table fails here instead of going unchecked.
  ASSERT_EQ(DemoFiles().size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DemoFile& file = Named(c.name);
    EXPECT_EQ(ExpectedFate(file, vyn::kDefaultMaxFileSize, DemoP2PRules(), true), c.fate);
    // With false as the last argument the policy's refusal outranks the other outcomes: even
    // archive.bin, over the limit, is expected as kRefusedByPolicy and not as kTooLarge.
    EXPECT_EQ(ExpectedFate(file, vyn::kDefaultMaxFileSize, DemoP2PRules(), false),
              FileFate::kRefusedByPolicy);
  }
  // The sizes the road needs: one over 1 MiB, one just over the default file limit.
  EXPECT_GT(Named("photo.raw").size, uint64_t{1} << 20);
  EXPECT_EQ(Named("archive.bin").size, uint64_t{vyn::kDefaultMaxFileSize} + 1);
}

TEST(DemoFilesTest, AVerdictOfThePassCountsAsWellAsOneAtStoring) {
  refhost::P2PSendRules rules;
  // notes.txt is uploaded under the demo's own rules, so the drop expected below comes from this
  // rule alone.
  rules.rules[5] = refhost::ParseP2PSendRule("drop in_cache=yes");
  EXPECT_EQ(ExpectedFate(Named("notes.txt"), vyn::kDefaultMaxFileSize, rules, true),
            FileFate::kDropped);
  // The size limit comes first: a file too large is never asked about.
  EXPECT_EQ(ExpectedFate(Named("photo.raw"), 1 << 20, rules, true), FileFate::kTooLarge);
  // Default rules still give kReviewed, so that fate does not depend on DemoP2PRules.
  EXPECT_EQ(ExpectedFate(Named("contract.pdf"), vyn::kDefaultMaxFileSize, {}, true),
            FileFate::kReviewed);
}

TEST(DemoFilesTest, WritesEveryFileWithItsSizeAndTheLicenceFileBesideOne) {
  vyn_test::TempDir dir;
  WriteDemoFiles(dir.path());
  for (const DemoFile& file : DemoFiles()) {
    SCOPED_TRACE(file.name);
    std::string path = DemoFilePath(dir.path(), file);
    EXPECT_EQ(std::filesystem::file_size(path), file.size);
    // The licence is looked for in the file's own folder, so a file without one cannot share a
    // folder with a file that has one.
    bool licence =
        std::filesystem::exists(std::filesystem::path(path).parent_path() / kDemoLicenceName);
    EXPECT_EQ(licence, file.beside_licence);
  }
  // The same content in every run.
  vyn_test::TempDir again;
  WriteDemoFiles(again.path());
  const DemoFile& notes = Named("notes.txt");
  std::ifstream a(DemoFilePath(dir.path(), notes), std::ios::binary);
  std::ifstream b(DemoFilePath(again.path(), notes), std::ios::binary);
  // The form with four iterators also compares lengths, so a longer second copy fails.
  EXPECT_TRUE(std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                         std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>()));
}

}  // namespace
}  // namespace vynhost
