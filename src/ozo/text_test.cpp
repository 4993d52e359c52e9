/*
 * Pins down two groups of conversions: the narrow ones, which follow the process's current C
 * locale, and the UTF-8 ones, which must give the same result in either locale used here. Strict
 * narrowing reports failure, while the lossy form carries on with a question mark. The locale is
 * process-wide state, so a test needing "C" holds the guard as a local, and its destructor
 * restores C.UTF-8 on any exit.
 */
#include "ozo/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <typeinfo>

namespace ozo {
namespace {

// Switches the process to the "C" locale for one test (the test main uses C.UTF-8).
class ScopedCLocale {
 public:
  ScopedCLocale() { std::setlocale(LC_ALL, "C"); }
  ~ScopedCLocale() { std::setlocale(LC_ALL, "C.UTF-8"); }
};

TEST(TextTest, NarrowAndWideRoundTripInUtf8Locale) {
  const std::u16string wide = u"Gr\u00fc\u00dfe \U0001F600";
  std::string narrow;
  ASSERT_EQ(WideToNarrow(wide, narrow), rcOk);
  EXPECT_EQ(narrow,
            "Gr\xc3\xbc\xc3\x9f"
            "e \xf0\x9f\x98\x80");
  EXPECT_EQ(NarrowToWide(narrow), wide);
}

TEST(TextTest, UnpairedSurrogateFailsStrictAndBecomesQuestionMarkWhenLossy) {
  const std::u16string wide =
      u"a\xD800"
      u"b";
  std::string narrow;
  EXPECT_EQ(WideToNarrow(wide, narrow), rcInvalidArgument);
  // The output is not cleared on failure: it keeps what was converted before the surrogate.
  EXPECT_EQ(narrow, "a");
  std::string lossy;
  AppendWideLossy(wide, lossy);
  EXPECT_EQ(lossy, "a?b");
}

TEST(TextTest, CLocaleRefusesWhatItCannotConvert) {
  ScopedCLocale c_locale;
  std::string narrow;
  EXPECT_EQ(WideToNarrow(u"\u00fc", narrow), rcInvalidArgument);
  std::string lossy;
  AppendWideLossy(u"x\u00fcy", lossy);
  EXPECT_EQ(lossy, "x?y");
  try {
    NarrowToWide("\xc3\xbc");
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), "bad cast");
  }
}

TEST(TextTest, Utf8ConversionsIgnoreTheLocaleAndReplaceInvalidInput) {
  ScopedCLocale c_locale;
  EXPECT_EQ(ToUtf8(u"\u00fc\U0001F600"), "\xc3\xbc\xf0\x9f\x98\x80");
  EXPECT_EQ(FromUtf8("\xc3\xbc\xf0\x9f\x98\x80"), u"\u00fc\U0001F600");
  EXPECT_EQ(FromUtf8("a\xff"
                     "b"),
            u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xc3"), u"\uFFFD");
  // 0xC0 starts no valid sequence and 0x80 cannot stand alone, so each gets its own U+FFFD.
  EXPECT_EQ(FromUtf8("\xc0\x80"), u"\uFFFD\uFFFD");
  EXPECT_EQ(ToUtf8(u"\xDC00"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace ozo
