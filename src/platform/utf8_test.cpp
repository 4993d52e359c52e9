/*
 * Checks the conversions in both directions with valid text and with unreadable input, then the
 * two code point helpers on their own. The expected strings also fix how many replacement
 * characters a bad sequence yields.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Utf8Test, CodePointsOfEveryLengthRoundTrip) {
  // The four characters take one, two, three and four bytes in UTF-8, and the last is a surrogate
  // pair in UTF-16.
  const std::u16string wide = u"a\u00fc\u20ac\U0001F600";
  const std::string utf8 = "a\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80";
  EXPECT_EQ(Utf16ToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToUtf16(utf8), wide);
}

TEST(Utf8Test, UnreadableInputBecomesTheReplacementCharacter) {
  struct Case {
    std::string utf8;
    std::u16string wide;
  };
  // A rejected sequence is skipped byte by byte, and its continuation bytes cannot start a
  // sequence either, so the four bytes beyond U+10FFFF give four replacements.
  const Case cases[] = {
      {"a\xff"
       "b",
       u"a\uFFFDb"},        // no lead byte
      {"\xc3", u"\uFFFD"},  // truncated at the end
      {"\xc3"
       "a",
       u"\uFFFDa"},                                       // continuation missing
      {"\xc0\x80", u"\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide);
  }
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xef\xbf\xbd");
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800"), "x\xef\xbf\xbd");
}

TEST(Utf8Test, NextCodePointJoinsPairsAndFlagsUnpairedSurrogates) {
  // The high surrogate is followed by an ordinary letter and the low one has no partner before it,
  // so both are unpaired.
  const std::u16string text = u"\U0001F600\xD800z\xDC00";
  size_t i = 0;
  EXPECT_EQ(NextCodePoint(text, i), U'\U0001F600');
  EXPECT_EQ(i, 2u);
  EXPECT_EQ(NextCodePoint(text, i), kNoCodePoint);
  EXPECT_EQ(NextCodePoint(text, i), U'z');
  EXPECT_EQ(NextCodePoint(text, i), kNoCodePoint);
  EXPECT_EQ(i, text.size());
  std::u16string out;
  AppendUtf16(U'\U0001F600', out);
  AppendUtf16(U'z', out);
  EXPECT_EQ(out, u"\U0001F600z");
}

}  // namespace
}  // namespace platform
