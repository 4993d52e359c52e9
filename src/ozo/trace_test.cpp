/*
 * Runs the trace stream and its macros against a recording tracer, then compares the committed
 * text, the call counts and the buffer sizes asked for. A line reaches the tracer only when its
 * stream is destroyed, so tests end the statement or an inner block before they read it. Table
 * tests share one tracer and clear it before each case.
 */
#include "ozo/trace.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "host/host_object.h"
#include "tests/support/common/recording_tracer.h"

namespace ozo {
namespace {

using vyn_test::RecordingTracer;

class TraceTest : public ::testing::Test {
 protected:
  // The single committed line.
  std::string OnlyLine() const {
    auto lines = tracer_->Lines();
    // An ASSERT cannot be used in a function that returns a value, so the check goes on and the
    // next line guards the access to an empty list.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines[0].text;
  }

  ref_ptr<HostObject<RecordingTracer>> tracer_ = MakeHostObject<RecordingTracer>();
};

TEST_F(TraceTest, DisabledLevelCostsOneCallAndEvaluatesNothing) {
  tracer_->SetLevel(kTraceDetail, false);
  int evaluated = 0;
  auto expensive = [&] {
    ++evaluated;
    return "text";
  };
  VYN_TRACE(tracer_, kTraceDetail) << expensive();
  EXPECT_EQ(tracer_->StartCalls(), 1);
  EXPECT_EQ(tracer_->CommitCalls(), 0);
  // The macro asks the tracer first and skips the whole insertion expression on refusal, so side
  // effects in trace arguments do not happen at a disabled level.
  EXPECT_EQ(evaluated, 0);
}

TEST_F(TraceTest, PrefixCarriesTagBaseNameAndLine) {
  // The traced statement must stay directly below, since its line number is computed from here.
  int line = __LINE__ + 1;
  VYN_TRACE(tracer_, kTraceDetail) << "IPQueueSender interface is not available!";
  EXPECT_EQ(OnlyLine(), "vynhlp\t[trace_test.cpp:" + std::to_string(line) +
                            "] IPQueueSender interface is not available!");
}

TEST_F(TraceTest, BaseNameTakesThePartAfterTheLastSeparator) {
  EXPECT_STREQ(TraceBaseName("c:\\src\\StatSender\\stat_sender.cpp"), "stat_sender.cpp");
  EXPECT_STREQ(TraceBaseName("/work/src/a.cpp"), "a.cpp");
  EXPECT_STREQ(TraceBaseName("plain.cpp"), "plain.cpp");
  EXPECT_EQ(TraceBaseName(nullptr), nullptr);
  // OZO_TRACE_LINE adds no prefix of its own, so the explicit TraceSource is all the line holds.
  OZO_TRACE_LINE(tracer_, kTraceError) << TraceSource{nullptr, 7};
  EXPECT_EQ(OnlyLine(), "vynhlp\t[(null):7] ");
}

TEST_F(TraceTest, LinePrefixCarriesTheBaseNameOfEveryKindOfPath) {
  struct Case {
    const char* file;
    std::string prefix;
  };
  // Covers each separator alone, both mixed in either order, a leading one and none at all; the
  // last separator of either kind decides.
  const Case cases[] = {
      {"c:\\work\\src\\StatSender\\vyn_stat_sender.cpp", "vynhlp\t[vyn_stat_sender.cpp:40] "},
      {"src\\SendChecker/send_checker.cpp", "vynhlp\t[send_checker.cpp:40] "},
      {"src/pqueue_sender\\pqueue_sender_impl.cpp", "vynhlp\t[pqueue_sender_impl.cpp:40] "},
      {"\\leading.cpp", "vynhlp\t[leading.cpp:40] "},
      {"plain.cpp", "vynhlp\t[plain.cpp:40] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    tracer_->Clear();
    OZO_TRACE_LINE(tracer_, kTraceError) << TraceSource{c.file, 40};
    EXPECT_EQ(OnlyLine(), c.prefix);
  }
}

TEST_F(TraceTest, InsertionsFormatAsTheStreamFlagsSay) {
  struct Case {
    std::function<void(TraceStream&)> write;
    std::string expected;
  };
  // The typed variable selects the `const char*` overload; a bare nullptr would also match the
  // char16_t one.
  const char* null_text = nullptr;
  const Case cases[] = {
      {[&](TraceStream& s) { s << null_text; }, "(null)"},
      {[](TraceStream& s) { s << hex << static_cast<uint32_t>(0x80000043); }, "80000043"},
      {[](TraceStream& s) { s << hex << static_cast<int32_t>(-1); }, "ffffffff"},
      {[](TraceStream& s) { s << -5; }, "-5"},
      {[](TraceStream& s) { s << 0u; }, "0"},
      {[](TraceStream& s) { s << showbase << hex << 255u << ' ' << oct << 8u << ' ' << dec << 9u; },
       "0xff 010 9"},
      // Zero with show-base reads as a standard stream writes it: no prefix.
      {[](TraceStream& s) { s << showbase << hex << 0u << '|' << oct << 0u << '|' << dec << 0u; },
       "0|0|0"},
      {[](TraceStream& s) { s << showbase << hex << 0 << '|' << oct << int64_t{0}; }, "0|0"},
      {[](TraceStream& s) { s << internal << setw(4) << setfill('*') << showbase << hex << 0u; },
       "***0"},
      {[](TraceStream& s) { s << setw(6) << 42 << '|'; }, "    42|"},
      {[](TraceStream& s) { s << left << setw(6) << setfill('.') << "ab" << '|'; }, "ab....|"},
      {[](TraceStream& s) { s << internal << setw(8) << setfill('0') << showbase << hex << 42u; },
       "0x00002a"},
      {[](TraceStream& s) { s << internal << setw(5) << setfill('0') << -7; }, "-0007"},
      {[](TraceStream& s) { s << setw(3) << 1 << 2; }, "  12"},
      {[](TraceStream& s) { s << u"stat \U0001F600 \xD800!"; }, "stat \xf0\x9f\x98\x80 ?!"},
  };
  for (const Case& c : cases) {
    tracer_->Clear();
    {
      // The inner block ends the stream, and so commits the line, before OnlyLine reads it.
      TraceStream line(tracer_, kTraceDetail);
      c.write(line);
    }
    EXPECT_EQ(OnlyLine(), c.expected);
  }
}

TEST_F(TraceTest, LongLineGrowsTheBufferOnceToDoubleSize) {
  std::string long_text(600, 'x');
  OZO_TRACE_LINE(tracer_, kTraceDetail) << long_text;
  // 600 characters do not fit the first buffer of 512, and doubling it once is enough.
  EXPECT_EQ(tracer_->GrowSizes(), std::vector<uint32_t>{1024});
  EXPECT_EQ(OnlyLine(), long_text);
}

TEST_F(TraceTest, HugeInsertionAsksForTheNeededLength) {
  std::string head(100, 'a');
  std::string huge(3000, 'b');
  OZO_TRACE_LINE(tracer_, kTraceDetail) << head << huge;
  // The 100 characters fit at first. The next insertion needs 100 + 3000 = 3100, more than twice
  // 512, so exactly that is requested.
  EXPECT_EQ(tracer_->GrowSizes(), std::vector<uint32_t>{3100});
  EXPECT_EQ(OnlyLine(), head + huge);
}

TEST_F(TraceTest, RefusedGrowthEmptiesTheLineAndLaterInsertionsStartAnew) {
  tracer_->SetRefuseGrowth(true);
  {
    TraceStream line(tracer_, kTraceDetail);
    // "start " fits and is written; the 600 characters then need a growth that is refused, which
    // drops "start " as well.
    line << "start " << std::string(600, 'x');
    EXPECT_EQ(line.length(), 0u);
    EXPECT_EQ(line.capacity(), 0u);
    tracer_->SetRefuseGrowth(false);
    // With capacity 0 even this short text needs a new buffer, which the tracer now grants.
    line << "again";
  }
  EXPECT_EQ(OnlyLine(), "again");
}

TEST_F(TraceTest, ExceptionDuringFormattingDiscardsTheLine) {
  auto failing = []() -> const char* { throw std::runtime_error("boom"); };
  // The left side of << is evaluated first, so the stream exists and holds "before " when the
  // exception comes. Unwinding destroys the stream, which must return its buffer without
  // committing.
  EXPECT_THROW(VYN_TRACE(tracer_, kTraceError) << "before " << failing(), std::runtime_error);
  EXPECT_EQ(tracer_->CommitCalls(), 0);
  EXPECT_EQ(tracer_->DiscardCalls(), 1);
  EXPECT_EQ(tracer_->OpenBuffers(), 0);
}

TEST_F(TraceTest, NoTracerWritesNothing) {
  TraceStream line(nullptr, kTraceError);
  // The stream tests false without a tracer, and insertions into it are dropped instead of
  // reaching the null pointer.
  EXPECT_FALSE(line);
  line << "ignored" << 5;
  EXPECT_EQ(line.length(), 0u);
}

TEST_F(TraceTest, ExceptionChainIsInsertedAsItsDisplayText) {
  SystemException e(rcNotFound, "dir/file.cpp", 12, u"missing");
  OZO_TRACE_LINE(tracer_, kTraceError) << e;
  // The exception's path is kept whole, unlike that of a trace prefix, and the trailing space
  // belongs to the display text.
  EXPECT_EQ(OnlyLine(), "SystemException - missing: 0x8000004c (Not found). At dir/file.cpp(12) ");
}

}  // namespace
}  // namespace ozo
