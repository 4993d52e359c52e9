/*
 * Checks which text lines count as listing a digest, and that missing folders are no problem. The
 * line cases all use one fixed digest and vary its text around the accepted form, so each row
 * isolates one rule of the parser. No catalog file or key is needed for this.
 */
#include "refhost/crypto/signature_catalogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace refhost {
namespace {

// The digest 00 01 02 ... 1f and its hexadecimal text.
std::vector<uint8_t> Digest() {
  std::vector<uint8_t> digest;
  for (uint8_t i = 0; i < kSha256Size; ++i) {
    digest.push_back(i);
  }
  return digest;
}
const std::string kHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(SignatureCatalogsTest, DigestLinesAsSha256sumWritesThem) {
  std::string upper = kHex;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string other = kHex;
  // Only the last digit changes, 1f to 1e, so the comparison has to reach the final byte to tell
  // the two apart.
  other[63] = 'e';
  struct Case {
    const char* name;
    std::string text;
    bool listed;
  } cases[] = {
      {"text mode", kHex + "  file.bin\n", true},
      {"binary mode", kHex + " *file.bin", true},
      {"escaped name", "\\" + kHex + "  a\\nb\n", true},
      {"upper case", upper + "  file.bin\n", true},
      {"CRLF, later line", "junk\r\n" + other + "  x\r\n" + kHex + "  y\r\n", true},
      {"name may be empty", kHex + "  ", true},
      {"another digest", other + "  file.bin\n", false},
      {"one blank only", kHex + " file.bin\n", false},
      {"no name part", kHex + "\n", false},
      {"63 digits", kHex.substr(1) + "  f\n", false},
      {"not hexadecimal", "g" + kHex.substr(1) + "  f\n", false},
      {"leading blank", " " + kHex + "  f\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CatalogLists(c.text, Digest()), c.listed);
  }
  // The line is valid, so the 16-byte length alone must cause the refusal.
  EXPECT_FALSE(CatalogLists(kHex + "  f\n", std::vector<uint8_t>(16))) << "not a SHA-256 digest";
}

TEST(SignatureCatalogsTest, MissingFolderHasNoCatalogAndNoProblem) {
  std::vector<std::string> problems;
  // The same list goes to the key loading and to the search, so the final check covers both
  // missing folders.
  TrustedKeys keys = TrustedKeys::Load("/nonexistent/vyn_keys", problems);
  EXPECT_EQ(keys.size(), 0u);
  EXPECT_FALSE(FindInCatalogs("/nonexistent/vyn_catalogs", Digest(), keys, problems));
  EXPECT_TRUE(problems.empty());
}

}  // namespace
}  // namespace refhost
