/*
 * Runs the send checker on rules loaded from real settings text, so parsing, rule order and
 * matching are tested together with it. A case builds a file stream or a memory stream, calls
 * GetFileStatus and compares both the answer and the trace line, whose end names the rule that
 * decided. The fixture's tracer collects the lines of all its checkers and has to be cleared
 * between cases that count them. The last test takes the checker from a reference host's service
 * locator instead.
 */
#include "refhost/p2p/host_p2p_send_checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_object.h"
#include "host/service_locator.h"
#include "ozo/text.h"
#include "refhost/config/host_config.h"
#include "refhost/files/host_file_factory.h"
#include "refhost/files/memory_io.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_reference_host.h"

namespace refhost {
namespace {

// The checker refuses a null digest but does not look at the bytes, so their values do not matter.
constexpr uint8_t kMd5[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr uint32_t kInCache = ozo::kP2PCheckInCache;
constexpr uint32_t kConfirm = ozo::kP2PCheckNeedsConfirmation;

class HostP2PSendCheckerTest : public ::testing::Test {
 protected:
  // A checker of the rules of the settings file `text`.
  ozo::ref_ptr<ozo::HostObject<HostP2PSendChecker>> CheckerOf(const std::string& text) {
    std::string path = dir_.NarrowPath("host.conf");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loader reads it. A second call in one test overwrites the same file.
    std::ofstream(path, std::ios::binary) << "data_root = /unused\n" << text;
    HostConfig config = LoadHostConfig(path, [](const std::string&) { return std::nullopt; });
    return ozo::MakeHostObject<HostP2PSendChecker>(config.p2p, tracer_);
  }
  // A file stream of the host's file factory over a new file `name` of `size` bytes, in a folder
  // of its own (so that files of the same name stay apart).
  ozo::ref_ptr<ozo::IIO> File(const std::string& name, size_t size) {
    // The counter gives folders "1", "2" and so on. `name` may bring a folder of its own, as
    // "cache.tmp/x.log" does, which is why the parent of the whole path is created.
    std::string path = dir_.NarrowPath(std::to_string(++files_made_) + "/" + name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    ozo::ref_ptr<ozo::IIO> stream;
    std::u16string wide = ozo::FromUtf8(path);
    EXPECT_EQ(files_->CreateFileIO(wide.c_str(), 1, 1, 4, 0, stream.put()), ozo::rcOk) << path;
    return stream;
  }
  // A stream without file of `size` bytes.
  static ozo::ref_ptr<ozo::IIO> Memory(size_t size) {
    return ozo::ref_ptr<ozo::IIO>(ozo::MakeHostObject<MemoryIO>(std::string(size, 'x')).get());
  }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  ozo::ref_ptr<ozo::HostObject<HostFileFactory>> files_ = ozo::MakeHostObject<HostFileFactory>();
  int files_made_ = 0;
};

TEST_F(HostP2PSendCheckerTest, FirstMatchingRuleInNumberOrderGivesTheVerdict) {
  // Written out of order: the numbers order the rules.
  auto checker = CheckerOf(
      "p2p_rule.40 = proceed name=*.log\n"
      "p2p_rule.30 = hold confirmation=yes\n"
      "p2p_rule.5 = drop name=*.tmp\n"
      "p2p_rule.25 = proceed in_cache=yes confirmation=no\n"
      "p2p_rule.10 = hold min_size=1000\n"
      "p2p_rule.20 = proceed name=report-??.txt max_size=99\n"
      "p2p_default = drop\n");
  // `what` labels a failure, and `line` proves which rule decided, which the verdict alone cannot
  // show: rules 10 and 30 both answer hold.
  struct Case {
    const char* what;
    ozo::ref_ptr<ozo::IIO> stream;
    std::u16string description;
    uint32_t flags;
    uint32_t verdict;
    const char* line;  // end of the level-700 line
  };
  // A rule applies when all its conditions hold. "big.tmp" with 5000 bytes fits rules 5 and 10,
  // and the lower number wins. "report-07.txt" fits rule 20 at 99 bytes; at 100 it is over
  // max_size and still under the 1000 of rule 10, so the default decides. "data.bin" with both
  // flags misses rule 25, which wants no confirmation, and reaches rule 30. The default is drop
  // here because proceed is what applies without a setting, so these cases also show that the
  // setting was read.
  const Case cases[] = {
      {"name pattern", File("a.tmp", 10), u"", 0, ozo::kP2PDrop, ": drop by p2p_rule.5"},
      {"first match wins over a later rule", File("big.tmp", 5000), u"", 0, ozo::kP2PDrop,
       ": drop by p2p_rule.5"},
      {"min_size is inclusive", File("data.bin", 1000), u"", 0, ozo::kP2PHold,
       ": hold by p2p_rule.10"},
      {"below min_size, no rule", File("data.bin", 999), u"", 0, ozo::kP2PDrop,
       ": drop by p2p_default"},
      {"max_size is inclusive, ? is one character", File("report-07.txt", 99), u"", 0,
       ozo::kP2PProceed, ": proceed by p2p_rule.20"},
      {"above max_size", File("report-07.txt", 100), u"", 0, ozo::kP2PDrop,
       ": drop by p2p_default"},
      {"? needs a character", File("report-7.txt", 10), u"", 0, ozo::kP2PDrop,
       ": drop by p2p_default"},
      {"in cache without confirmation", File("data.bin", 10), u"", kInCache, ozo::kP2PProceed,
       ": proceed by p2p_rule.25"},
      {"in cache with confirmation", File("data.bin", 10), u"", kInCache | kConfirm, ozo::kP2PHold,
       ": hold by p2p_rule.30"},
      {"confirmation", File("data.bin", 10), u"", kConfirm, ozo::kP2PHold, ": hold by p2p_rule.30"},
      {"the file name without its folder", File("cache.tmp/x.log", 10), u"", 0, ozo::kP2PProceed,
       ": proceed by p2p_rule.40"},
      {"the file name before the description", File("x.log", 10), u"y.tmp", 0, ozo::kP2PProceed,
       ": proceed by p2p_rule.40"},
      {"a stream without file: the description", Memory(10), u"notes.tmp", 0, ozo::kP2PDrop,
       ": drop by p2p_rule.5"},
      {"a stream without file: the whole description", Memory(10), u"old.tmp/notes.txt", 0,
       ozo::kP2PDrop, ": drop by p2p_default"},
      {"a stream without file: its size", Memory(1000), u"", 0, ozo::kP2PHold,
       ": hold by p2p_rule.10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.stream);
    // Without this the lines of earlier cases would add up and break the check for exactly one
    // line below.
    tracer_->Clear();
    uint32_t answer = 0;
    ozo::types::wstring_t description = c.description.c_str();
    EXPECT_EQ(checker->GetFileStatus(c.stream.get(), description, 0, c.flags, kMd5, &answer),
              ozo::rcOk);
    EXPECT_EQ(answer, c.verdict);
    std::vector<std::string> lines = tracer_->Texts(ozo::kTraceDetail);
    ASSERT_EQ(lines.size(), 1u);
    // 28 is the length of the prefix, with the tab counted as one character.
    EXPECT_EQ(lines[0].substr(0, 28), "vynhost\tHostP2PSendChecker: ");
    std::string end = c.line;
    // The smaller of the two sizes keeps the subtraction from wrapping below zero: a line shorter
    // than the expected end is compared whole and fails with its text shown, instead of substr
    // throwing.
    EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(end.size(), lines[0].size())), end)
        << lines[0];
  }
}

TEST_F(HostP2PSendCheckerTest, TheLineNamesTheObjectAndTheDefaultVerdictIsProceed) {
  auto checker = CheckerOf("");
  ozo::ref_ptr<ozo::IIO> stream = File("plain.bin", 3);
  uint32_t answer = 0;
  // The description and the time are given values that must not show up: the line below carries
  // the file's name, and no rule exists that the confirmation flag could match.
  EXPECT_EQ(checker->GetFileStatus(stream.get(), u"described", 7, kConfirm, kMd5, &answer),
            ozo::rcOk);
  EXPECT_EQ(answer, ozo::kP2PProceed);
  EXPECT_EQ(tracer_->Texts(ozo::kTraceDetail),
            std::vector<std::string>{"vynhost\tHostP2PSendChecker: \"plain.bin\", 3 bytes, in "
                                     "cache no, confirmation yes: proceed by p2p_default"});
  // Starts at 1 so that the 0 expected below must have been written by GetPosition.
  uint64_t position = 1;
  EXPECT_EQ(stream->GetPosition(&position), ozo::rcOk);
  EXPECT_EQ(position, 0u) << "the stream is not read";
}

TEST_F(HostP2PSendCheckerTest, NullArgumentsAndUnknownFlagsAreRefused) {
  auto checker = CheckerOf("p2p_default = drop\n");
  ozo::ref_ptr<ozo::IIO> stream = Memory(1);
  const ozo::types::wstring_t description;
  // A marker value: the check at the end shows that none of the refused calls wrote to it.
  uint32_t answer = 77;
  EXPECT_EQ(checker->GetFileStatus(nullptr, description, 0, 0, kMd5, &answer),
            ozo::rcInvalidArgument);
  EXPECT_EQ(checker->GetFileStatus(stream.get(), description, 0, 0, nullptr, &answer),
            ozo::rcInvalidArgument);
  // 0x4 is outside the two known flag bits.
  EXPECT_EQ(checker->GetFileStatus(stream.get(), description, 0, 0x4, kMd5, &answer),
            ozo::rcInvalidArgument);
  EXPECT_EQ(checker->GetFileStatus(stream.get(), description, 0, 0, kMd5, nullptr),
            ozo::rcInvalidArgument);
  EXPECT_EQ(answer, 77u) << "no answer is written on a failure";
  // Arguments are checked before any rule is asked, so a refused call leaves no verdict line.
  EXPECT_TRUE(tracer_->Texts(ozo::kTraceDetail).empty());
}

TEST(ReferenceHostP2PSendCheckerTest, TheHostOffersTheCheckerOfItsSettings) {
  // Declared before the host so that the folder outlives it.
  vyn_test::TempDir dir;
  vyn_test::TestReferenceHost host(dir.path());
  auto checker = ozo::QueryService<ozo::IP2PSendChecker>(host.locator());
  ASSERT_TRUE(checker);
  auto stream = ozo::MakeHostObject<MemoryIO>(std::string("abc"));
  uint32_t answer = 0;
  // The memory stream has no file descriptor, so the name is the description "x"; with no rule
  // matching it, the default verdict answers.
  EXPECT_EQ(checker->GetFileStatus(stream.get(), u"x", 0, 0, kMd5, &answer), ozo::rcOk);
  EXPECT_EQ(answer, ozo::kP2PProceed) << "the default settings proceed";
}

}  // namespace
}  // namespace refhost
