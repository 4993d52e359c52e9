/*
 * Raises exceptions of different types at both boundaries and compares the result code and the
 * traced text. The fixture's helpers run a throwing callable, one through Boundary and the other
 * through ConstructionGuard, with the fixture's locator leading to its tracer. The table tests
 * clear that tracer before a case, so the lines they read belong to that case alone.
 */
#include "ozo/boundary.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "ozo/exception.h"
#include "ozo/text.h"
#include "tests/support/common/host_fixture.h"

namespace ozo {
namespace {

class BoundaryTest : public vyn_test::HostFixture {
 protected:
  template <class Thrower>
  ResultCode AtMethod(Thrower thrower) {
    return Boundary(locator(), "VynStatSender::Send", thrower);
  }
  template <class Thrower>
  ResultCode AtConstruction(Thrower thrower) {
    // ConstructionGuard rethrows the current exception, so it has to be called within this catch
    // block; a callable that doesn't throw gives rcOk.
    try {
      thrower();
    } catch (...) {
      return ConstructionGuard(locator());
    }
    return rcOk;
  }
  std::string OnlyErrorLine() {
    auto lines = tracer()->Texts(kTraceError);
    // ASSERT can't be used in a function that returns a value. EXPECT lets it go on after a wrong
    // count, hence the check for an empty list below.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : lines[0];
  }
};

TEST_F(BoundaryTest, MethodBoundaryClassifiesAndTraces) {
  struct Case {
    std::function<void()> raise;
    ResultCode code;
    std::string line;
  };
  // SystemException is taken by the ResultCodeException handler: its own code comes back and its
  // line lacks the ozo::Exception prefix. The rcOk row shows a thrown code passing unchanged,
  // while the types without a code end as rcUnspecifiedError.
  const Case cases[] = {
      {[] { throw SystemException(rcNotFound, "s.cpp", 40, u"Can not get x"); }, rcNotFound,
       "vynhlp\tVynStatSender::Send() SystemException - Can not get x: 0x8000004c (Not found). "
       "At s.cpp(40) "},
      {[] { throw ResultCodeException(rcOk, "s.cpp", 1); }, rcOk,
       "vynhlp\tVynStatSender::Send() ResultCodeException - 0x00000000 (No error). At s.cpp(1) "},
      {[] { throw RuntimeError("r.cpp", 5, u"broken"); }, rcUnspecifiedError,
       "vynhlp\tVynStatSender::Send() ozo::Exception RuntimeError - broken. At r.cpp(5) "},
      {[] { throw std::runtime_error("std failure"); }, rcUnspecifiedError,
       "vynhlp\tVynStatSender::Send() std::exception std failure"},
      {[] { NarrowToWide("\xff"); }, rcUnspecifiedError,
       "vynhlp\tVynStatSender::Send() std::exception bad cast"},
      {[] { throw 7; }, rcUnspecifiedError, "vynhlp\tVynStatSender::Send() Unknown exception"},
  };
  for (const Case& c : cases) {
    tracer()->Clear();
    EXPECT_EQ(AtMethod(c.raise), c.code);
    EXPECT_EQ(OnlyErrorLine(), c.line);
  }
}

TEST_F(BoundaryTest, MethodBoundaryAnswersWhatTheBodyAnswers) {
  EXPECT_EQ(Boundary(locator(), "VynStatSender::Send", [] { return rcFalse; }), rcFalse);
  EXPECT_EQ(Boundary(locator(), "VynStatSender::Send", [] { return rcNotFound; }), rcNotFound);
  int runs = 0;
  // A body without a return value counts as rcOk.
  EXPECT_EQ(Boundary(locator(), "VynStatSender::Send", [&] { ++runs; }), rcOk);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(tracer()->Texts(kTraceError).empty());
}

TEST_F(BoundaryTest, AnOwnConversionRunsInsideTheHandler) {
  // The converter rethrows the exception in flight, so it works only while one is being handled.
  auto classify = []() noexcept {
    try {
      throw;
    } catch (const std::invalid_argument&) {
      return rcInvalidArgument;
    } catch (...) {
      return rcUnexpected;
    }
  };
  EXPECT_EQ(Boundary(classify, [] { throw std::invalid_argument("x"); }), rcInvalidArgument);
  EXPECT_EQ(Boundary(classify, [] { throw 3; }), rcUnexpected);
  // No exception is active here, and the converter's bare throw would end the process, so getting
  // rcFalse back shows it was not run.
  EXPECT_EQ(Boundary(classify, [] { return rcFalse; }), rcFalse);
  EXPECT_TRUE(tracer()->Texts(kTraceError).empty());
}

TEST_F(BoundaryTest, ConstructionGuardClassifiesAndTraces) {
  const std::string context = "Exception during object construction: ";
  struct Case {
    std::function<void()> raise;
    ResultCode code;
    std::string text;  // empty: no line
  };
  // Here a thrown rcOk turns into rcUnexpected, bad_alloc gets its own code, and the thrown int
  // has a code but no trace line.
  const Case cases[] = {
      {[] { throw contract::RequireViolation("c.cpp", 1, u"req"); }, rcRequireViolation,
       "std::exception - req. At c.cpp(1) "},
      {[] { throw contract::InvariantViolation("c.cpp", 2); }, rcInvariantViolation,
       "std::exception - . At c.cpp(2) "},
      {[] { throw contract::EnsureViolation("c.cpp", 3); }, rcEnsureViolation,
       "std::exception - . At c.cpp(3) "},
      {[] { throw SystemException(rcAccessDenied, "c.cpp", 4); }, rcAccessDenied,
       "SystemException - 0x80000045 (Access denied). At c.cpp(4) "},
      {[] { throw ResultCodeException(rcOk, "c.cpp", 5); }, rcUnexpected,
       "ResultCodeException - 0x00000000 (No error). At c.cpp(5) "},
      {[] { throw RuntimeError("c.cpp", 6, u"GetTracer error: can't get interface"); },
       rcUnhandledException, "RuntimeError - GetTracer error: can't get interface. At c.cpp(6) "},
      {[] { throw std::bad_alloc(); }, rcOutOfMemory, "bad_alloc"},
      {[] { throw std::logic_error("logic"); }, rcUnhandledException, "logic"},
      {[] { throw 1; }, rcUnhandledException, ""},
  };
  for (const Case& c : cases) {
    tracer()->Clear();
    EXPECT_EQ(AtConstruction(c.raise), c.code);
    auto lines = tracer()->Texts(kTraceError);
    if (c.text.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      // Stops on a wrong count before lines[0] is read.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], context + c.text);
    }
  }
}

TEST_F(BoundaryTest, WithoutTracerBothBoundariesMapSilently) {
  WithoutTracer();
  EXPECT_EQ(AtMethod([] { throw SystemException(rcNotFound, "f", 1); }), rcNotFound);
  EXPECT_EQ(AtConstruction([] { throw std::bad_alloc(); }), rcOutOfMemory);
  // The fixture's tracer can still be asked, and zero shows that neither call reached it.
  EXPECT_EQ(tracer()->StartCalls(), 0);
}

}  // namespace
}  // namespace ozo
