/*
 * Checks the conversion of bytes and 32-bit numbers to lower-case hex text, and of single hex
 * digits back to values. Empty input gives empty text, and leading zeros are kept.
 */
#include "ozo/hex_text.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace ozo {
namespace {

TEST(HexTextTest, WritesBytesTwoDigitsEachInLowerCase) {
  const std::vector<uint8_t> bytes = {0x00, 0xff, 0x10, 0xa5, 0x09};
  EXPECT_EQ(HexOfBytes(bytes), "00ff10a509");
  EXPECT_EQ(HexOfBytes(bytes.data(), 2), "00ff");
  EXPECT_EQ(HexOfBytes(std::span<const uint8_t>()), "");
  EXPECT_EQ(HexOfBytes(nullptr, 0), "");
}

TEST(HexTextTest, WritesNumbersInEightDigits) {
  EXPECT_EQ(HexNumber(0), "0x00000000");
  EXPECT_EQ(HexNumber(0x1234), "0x00001234");
  EXPECT_EQ(HexNumber(0x80000069), "0x80000069");
  EXPECT_EQ(HexNumber(0xFFFFFFFF), "0xffffffff");
}

TEST(HexTextTest, ReadsDigitsOfEitherCase) {
  const std::string digits = "0123456789abcdef";
  for (size_t i = 0; i < digits.size(); ++i) {
    SCOPED_TRACE(digits[i]);
    EXPECT_EQ(HexDigitValue(digits[i]), static_cast<int>(i));
    EXPECT_EQ(HexDigitValue(static_cast<char>(std::toupper(digits[i]))), static_cast<int>(i));
  }
  // '/', ':', '@' and '`' are the ASCII neighbours of the digit and letter ranges, so they catch a
  // bound that is off by one.
  for (char c : {'g', 'G', 'x', ' ', '/', ':', '@', '`', '\0', '\xff'}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(HexDigitValue(c), -1);
  }
}

}  // namespace
}  // namespace ozo
