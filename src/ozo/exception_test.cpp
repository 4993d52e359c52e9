/*
 * Checks the text, copying and raising behaviour of the exception classes. The expected strings
 * are spelled out in full, so a change to spacing, separators or number format shows up here.
 * Other tests build an outer and an inner exception to follow the chain through Clone, Rethrow and
 * DisplayChain, and the last one covers which result codes CheckResult turns into an exception.
 */
#include "ozo/exception.h"

#include <gtest/gtest.h>

namespace ozo {
namespace {

TEST(ExceptionTest, ResultCodeDescriptionAppendsTheCodeAndItsMessage) {
  SystemException with_message(rcNotImplemented, "x.cpp", 1, u"Can not get ozo::IBinarySerializer");
  EXPECT_EQ(with_message.GetDescription(),
            u"Can not get ozo::IBinarySerializer: 0x80000043 (Not implemented)");
  SystemException without_message(rcNotFound, "x.cpp", 1);
  EXPECT_EQ(without_message.GetDescription(), u"0x8000004c (Not found)");
}

TEST(ExceptionTest, DisplayTextNamesClassDescriptionAndRaiseSite) {
  SystemException e(rcNotFound, "src/StatSender/stat_sender.cpp", 40,
                    u"Can not get vyn::IAsyncSerializableSender");
  EXPECT_EQ(DisplayText(e),
            u"SystemException - Can not get vyn::IAsyncSerializableSender: 0x8000004c (Not found)."
            u" At src/StatSender/stat_sender.cpp(40) ");
  // RuntimeError has no result code to append, so its description is the bare message.
  RuntimeError runtime("include/ozo/rtl/objbase", 130, u"GetAllocator error: can't get interface");
  EXPECT_EQ(
      DisplayText(runtime),
      u"RuntimeError - GetAllocator error: can't get interface. At include/ozo/rtl/objbase(130) ");
}

TEST(ExceptionTest, WhatNamesTheClass) {
  EXPECT_STREQ(RuntimeError("f", 1).what(), "RuntimeError");
  EXPECT_STREQ(ResultCodeException(rcOk, "f", 1).what(), "ResultCodeException");
  EXPECT_STREQ(SystemException(rcOk, "f", 1).what(), "SystemException");
  EXPECT_STREQ(CheckResultFailedException(rcOk, "f", 1).what(), "CheckResultFailedException");
}

TEST(ExceptionTest, CloneAndRethrowKeepTheConcreteClassAndTheInnerChain) {
  SystemException outer(rcNotFound, "outer.cpp", 2, u"outer");
  outer.SetInner(RuntimeError("inner.cpp", 3, u"inner"));
  std::unique_ptr<Exception> copy(outer.Clone());
  ASSERT_NE(dynamic_cast<SystemException*>(copy.get()), nullptr);
  ASSERT_NE(copy->Inner(), nullptr);
  // Different pointers show that the inner exception was cloned, not shared, so either chain can
  // be destroyed first.
  EXPECT_NE(copy->Inner(), outer.Inner());
  EXPECT_EQ(copy->Inner()->Message(), u"inner");
  try {
    // Rethrow is called through an Exception pointer, yet the handler for the derived class must
    // catch it with code and inner exception intact.
    copy->Rethrow();
    FAIL() << "Rethrow returned";
  } catch (const SystemException& e) {
    EXPECT_EQ(e.Code(), rcNotFound);
    EXPECT_EQ(e.Inner()->Message(), u"inner");
  }
}

TEST(ExceptionTest, ChainJoinsElementsWithSemicolons) {
  RuntimeError outer("a.cpp", 1, u"first");
  outer.SetInner(RuntimeError("b.cpp", 2, u"second"));
  // The blank before the semicolon is the trailing one that DisplayText puts after the closing
  // parenthesis.
  EXPECT_EQ(DisplayChain(outer),
            "RuntimeError - first. At a.cpp(1) ;RuntimeError - second. At b.cpp(2) ");
}

TEST(ExceptionTest, UnconvertibleElementReadsAsConversionError) {
  // 0xD800 is a high surrogate with no low surrogate after it, so it has no valid narrow form. The
  // element after it must still be printed.
  RuntimeError outer("a.cpp", 1, u"bad \xD800 text");
  outer.SetInner(RuntimeError("b.cpp", 2, u"fine"));
  EXPECT_EQ(DisplayChain(outer),
            "<Exception display text conversion error>;RuntimeError - fine. At b.cpp(2) ");
}

TEST(ExceptionTest, CheckResultRaisesOnlyForFailures) {
  EXPECT_NO_THROW(CheckResult(rcOk));
  // rcFalse differs from rcOk but still counts as success.
  EXPECT_NO_THROW(CheckResult(rcFalse));
  try {
    CheckResult(rcAccessDenied, u"denied");
    FAIL() << "CheckResult did not raise";
  } catch (const SystemException& e) {
    EXPECT_EQ(e.Code(), rcAccessDenied);
    EXPECT_EQ(e.Message(), u"denied");
    EXPECT_NE(std::string(e.File()).find("exception_test.cpp"), std::string::npos);
    EXPECT_GT(e.Line(), 0);
  }
}

}  // namespace
}  // namespace ozo
