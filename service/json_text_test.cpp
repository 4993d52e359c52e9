/*
 * Checks the written JSON in two ways: by exact text for member order and compactness, and by
 * parsing it back for strings of arbitrary bytes.
 */
#include "service/json_text.h"

#include <gtest/gtest.h>

namespace vynd {
namespace {

TEST(JsonTextTest, WritesMembersCompactInTheOrderTheyWereSet) {
  // "zeta" comes before "alpha" so that a document type that sorts its members would fail here.
  JsonDocument document = {{"zeta", 1}, {"alpha", -5}, {"list", JsonDocument::array()}};
  document["flag"] = true;
  document["object"] = JsonDocument::object();
  EXPECT_EQ(JsonText(document), R"({"zeta":1,"alpha":-5,"list":[],"flag":true,"object":{}})");
}

TEST(JsonTextTest, WritesValidJsonForAnyText) {
  // The UTF-8 form of U+FFFD, which stands in the expected text for what could not be decoded.
  const std::string kReplacement = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string text;
    std::string read_back;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"escapes", "q\"b\\\n\x01\x7f", "q\"b\\\n\x01\x7f"},
      {"nul", std::string("n\0ul", 4), std::string("n\0ul", 4)},
      {"multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
      {"cut sequence", "b\xE2\x82z", "b" + kReplacement + "z"},
      {"cut sequence at the end", "b\xE2\x82", "b" + kReplacement},
      {"overlong form", "c\xC0\xAF", "c" + kReplacement + kReplacement},
      {"surrogate", "d\xED\xA0\x80", "d" + kReplacement + kReplacement + kReplacement},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = JsonText(JsonDocument{{"service", c.text}});
    // Parsing raises an exception on invalid JSON, so this line is the validity check. The
    // comparison after it then counts replacements: one for the cut E2 82, two for C0 AF.
    JsonDocument read = JsonDocument::parse(text);
    EXPECT_EQ(read["service"].get<std::string>(), c.read_back) << text;
  }
  // Valid UTF-8 stays as it is, not escaped.
  EXPECT_EQ(JsonText(JsonDocument("\xC3\xA9")), "\"\xC3\xA9\"");
}

}  // namespace
}  // namespace vynd
