/*
 * Runs one table of pattern and name pairs through MatchesGlob, converting both from UTF-8 to
 * UTF-16 first, so that code point handling is exercised together with the wildcards.
 */
#include "refhost/p2p/name_glob.h"

#include <gtest/gtest.h>

#include <string>

#include "ozo/text.h"

namespace refhost {
namespace {

TEST(NameGlobTest, StarAndQuestionMarkAgainstTheWholeName) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {"*", "", true},
      {"*", "any/thing", true},
      {"", "", true},
      {"", "a", false},
      {"a.tmp", "a.tmp", true},
      {"a.tmp", "A.TMP", false},
      {"*.tmp", "x.tmp", true},
      {"*.tmp", ".tmp", true},
      {"*.tmp", "x.tmp.bak", false},
      {"*.tmp", "x.tmpl", false},
      {"?", "", false},
      {"?", "\xC3\xA9", true},          // a two-byte character
      {"?", "\xF0\x9F\x98\x80", true},  // a character outside the BMP (a surrogate pair)
      {"??", "\xF0\x9F\x98\x80", false},
      {"r??.txt", "r07.txt", true},
      {"r??.txt", "r7.txt", false},
      {"*a*b*c", "xxaxxbxxbxxc", true},
      {"*a*b*c", "xxaxxbxxbxxcx", false},
      {"a*", "abc", true},
      {"*secret*", "my secret file", true},
      {"**?", "x", true},
      {"*?*?*", "x", false},
      {"a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},  // no blow-up
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as the rows share one expectation.
    SCOPED_TRACE(c.pattern + " ~ " + c.name);
    EXPECT_EQ(MatchesGlob(ozo::FromUtf8(c.pattern), ozo::FromUtf8(c.name)), c.matches);
  }
}

}  // namespace
}  // namespace refhost
