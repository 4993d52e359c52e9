/*
 * Sends lines through HostTracer into a file in a temporary folder and reads the file back to
 * check form, level filtering, growth, appending and wholeness under concurrency. The fixture's
 * Write runs the usual sequence of start, copy and commit, while the test of growing and
 * discarding calls the tracer directly. The file can be read while the tracer is still open,
 * because a commit writes straight to the descriptor and buffers nothing.
 */
#include "refhost/host_tracer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "ozo/trace.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

// Returns the lines without their newlines; a file that cannot be opened gives an empty list.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    lines.push_back(line);
  }
  return lines;
}

class HostTracerTest : public ::testing::Test {
 protected:
  // Starts a line at `level`, writes `text` and commits it.
  static ozo::ResultCode Write(ozo::ITracer* tracer, int32_t level, const std::string& text) {
    char* buffer = nullptr;
    ozo::ResultCode rc = tracer->StartLine(level, &buffer, static_cast<uint32_t>(text.size()));
    // A refused level is not rcOk either, so callers can tell a filtered line from a written one.
    // There is no buffer to free in that case.
    if (rc != ozo::rcOk) {
      EXPECT_EQ(buffer, nullptr);
      return rc;
    }
    std::memcpy(buffer, text.data(), text.size());
    return tracer->CommitLine(buffer, static_cast<uint32_t>(text.size()));
  }

  vyn_test::TempDir dir_;
  // Built from `dir_`, which therefore has to be declared first.
  std::string path_ = dir_.NarrowPath("trace.log");
};

TEST_F(HostTracerTest, LineCarriesTimeThreadLevelAndText) {
  auto tracer = ozo::MakeHostObject<HostTracer>(700, path_);
  // The line feed and the carriage return each become a space, hence the blank at the end of the
  // pattern below, while the tab stays.
  ASSERT_EQ(Write(tracer.get(), 700, "vynhlp\t[a.cpp:1] two\nparts\r"), ozo::rcOk);
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 1u);
  std::regex form(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (\d+) 700 vynhlp\t\[a\.cpp:1\] two parts )");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
  // The commit ran on this thread, so its id must be in the line.
  EXPECT_EQ(match[1].str(), std::to_string(gettid()));
}

TEST_F(HostTracerTest, LevelsAboveTheMaximumAreRefusedAndTheMaximumSwitchesAtRunTime) {
  auto tracer = ozo::MakeHostObject<HostTracer>(300, path_);
  EXPECT_EQ(Write(tracer.get(), 300, "failure"), ozo::rcOk);
  EXPECT_NE(Write(tracer.get(), 700, "detail"), ozo::rcOk);
  tracer->SetMaxLevel(700);
  EXPECT_EQ(Write(tracer.get(), 700, "detail now"), ozo::rcOk);
  tracer->SetMaxLevel(0);
  EXPECT_NE(Write(tracer.get(), 300, "nothing"), ozo::rcOk);
  // Level 0 is not above the maximum of 0, so this reaches the separate rule that a level must be
  // positive.
  EXPECT_NE(Write(tracer.get(), 0, "level 0"), ozo::rcOk);
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" 300 failure"), std::string::npos);
  EXPECT_NE(lines[1].find(" 700 detail now"), std::string::npos);
}

TEST_F(HostTracerTest, GrowingKeepsTheContentAndDiscardWritesNothing) {
  auto tracer = ozo::MakeHostObject<HostTracer>(700, path_);
  char* buffer = nullptr;
  ASSERT_EQ(tracer->StartLine(700, &buffer, 4), ozo::rcOk);
  std::memcpy(buffer, "head", 4);
  ASSERT_EQ(tracer->StartLine(ozo::kTraceGrowBuffer, &buffer, 100000), ozo::rcOk);
  // Together with "head" this fills the grown buffer exactly: 4 + 99996 = 100000.
  std::string tail(99996, 'x');
  std::memcpy(buffer + 4, tail.data(), tail.size());
  ASSERT_EQ(tracer->CommitLine(buffer, 100000), ozo::rcOk);

  ASSERT_EQ(tracer->StartLine(700, &buffer, 16), ozo::rcOk);
  std::memcpy(buffer, "abandoned", 9);
  EXPECT_EQ(tracer->DiscardLine(buffer), ozo::rcOk);

  EXPECT_EQ(tracer->CommitLine(nullptr, 0), ozo::rcInvalidArgument);
  EXPECT_EQ(tracer->DiscardLine(nullptr), ozo::rcInvalidArgument);
  // Growing needs a buffer to start from, so null is refused here, unlike in a normal start.
  buffer = nullptr;
  EXPECT_EQ(tracer->StartLine(ozo::kTraceGrowBuffer, &buffer, 10), ozo::rcInvalidArgument);

  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 700 head" + tail), std::string::npos);
  // The position of "head" is the length of the prefix, so the sum shows that nothing was lost or
  // added after the text.
  EXPECT_EQ(lines[0].size(), lines[0].find("head") + 100000);
}

TEST_F(HostTracerTest, FrameworkTraceStreamWritesLongLinesThroughIt) {
  auto tracer = ozo::MakeHostObject<HostTracer>(700, path_);
  std::string long_text(2000, 'y');
  OZO_TRACE_LINE(ozo::ref_ptr<ozo::ITracer>(tracer.get()), ozo::kTraceDetail)
      << "value " << 42 << " " << long_text;
  // The stream commits its line by the end of the statement above, so the file is complete here.
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" 700 value 42 " + long_text), std::string::npos);
}

TEST_F(HostTracerTest, ConcurrentLinesStayWholeAndNameTheirThread) {
  auto tracer = ozo::MakeHostObject<HostTracer>(700, path_);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own slot and nothing is reallocated.
  // The joins make the ids readable afterwards.
  std::vector<pid_t> ids(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ids[t] = gettid();
      for (int i = 0; i < kLines; ++i) {
        // Each thread repeats its own letter 300 times, so a piece of another thread's line would
        // break the run.
        std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(300, static_cast<char>('a' + t));
        EXPECT_EQ(Write(tracer.get(), 300, text), ozo::rcOk);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // One captured letter and 299 repeats of it make the 300. A single digit is enough for thread
  // numbers 0 to 7.
  std::regex form(R"(\S+ (\d+) 300 thread (\d) line (\d+) ([a-h])\4{299})");
  std::set<std::string> seen;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line.substr(0, 80);
    int t = std::stoi(match[2].str());
    EXPECT_EQ(match[1].str(), std::to_string(ids[t]));
    EXPECT_EQ(match[4].str()[0], 'a' + t);
    seen.insert(match[2].str() + "/" + match[3].str());
  }
  // The keys combine thread and line number, so 1600 different keys in 1600 lines rule out both
  // duplicates and losses.
  EXPECT_EQ(seen.size(), lines.size()) << "every line arrived exactly once";
}

TEST_F(HostTracerTest, FileThatCannotBeOpenedIsReportedWithItsPath) {
  std::string missing = dir_.NarrowPath("no/such/folder/trace.log");
  try {
    // The folders do not exist, and opening creates only the file itself. The constructor's
    // exception passes through MakeHostObject to the handler below.
    ozo::MakeHostObject<HostTracer>(300, missing);
    FAIL() << "opened " << missing;
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST_F(HostTracerTest, LinesAreAppendedToAnExistingFile) {
  { std::ofstream(path_) << "earlier\n"; }
  // The temporary stream above has closed the file by now, so its line is on record before the
  // tracer opens the same path.
  auto tracer = ozo::MakeHostObject<HostTracer>(300, path_);
  ASSERT_EQ(Write(tracer.get(), 300, "later"), ozo::rcOk);
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

}  // namespace
}  // namespace refhost
