/*
 * Writes a few lines through the tracer, without an inner one, and checks which are kept and how a
 * mark limits the counts and searches.
 */
#include "tools/vynhost/line_capture_tracer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/host_object.h"

namespace vynhost {
namespace {

// Writes one line as a caller of the tracer would: start, fill, commit. The text goes in without a
// terminating zero, so the length alone marks its end.
void Write(LineCaptureTracer& tracer, const std::string& text) {
  char* buffer = nullptr;
  ASSERT_EQ(tracer.StartLine(700, &buffer, static_cast<uint32_t>(text.size())), ozo::rcOk);
  std::memcpy(buffer, text.data(), text.size());
  ASSERT_EQ(tracer.CommitLine(buffer, static_cast<uint32_t>(text.size())), ozo::rcOk);
}

TEST(LineCaptureTracerTest, CountsAndFindsKeptLinesFromAMarkOn) {
  auto tracer = ozo::MakeHostObject<LineCaptureTracer>(
      nullptr, std::vector<std::string>{"P2P SendFileInBlocks called", "No need to send"});
  Write(*tracer, "vynhlp\t[a.cpp:1] P2P SendFileInBlocks called");
  Write(*tracer, "vynhlp\t[a.cpp:2] something else");
  // The number of lines kept so far is the index of the next one, which makes it a mark. The
  // second line matched no fragment, so the mark is 1.
  size_t mark = tracer->Captured().size();
  EXPECT_EQ(mark, 1u);
  Write(*tracer, "vynhlp\t[b.cpp:3] No need to send statistic: A, reason: first");
  Write(*tracer, "vynhlp\t[a.cpp:1] P2P SendFileInBlocks called");
  Write(*tracer, "vynhlp\t[b.cpp:3] No need to send statistic: A, reason: second");

  // Kept by now are index 0 (SendFileInBlocks), 1 (first), 2 (SendFileInBlocks) and 3 (second):
  // two matches from 0 and one from mark 1.
  EXPECT_EQ(tracer->CountSince(0, "SendFileInBlocks"), 2u);
  EXPECT_EQ(tracer->CountSince(mark, "SendFileInBlocks"), 1u);
  EXPECT_EQ(tracer->CountSince(99, "SendFileInBlocks"), 0u);
  EXPECT_EQ(tracer->LastSince(mark, "No need to send"),
            "vynhlp\t[b.cpp:3] No need to send statistic: A, reason: second");
  // A mark equal to the size leaves nothing to search.
  EXPECT_EQ(tracer->LastSince(tracer->Captured().size(), "No need to send"), std::nullopt);
  EXPECT_EQ(tracer->LastSince(0, "something else"), std::nullopt) << "a line not kept";
}

}  // namespace
}  // namespace vynhost
