/*
 * Pins the mask arithmetic at chosen positions, checks that a second pass undoes the first, and
 * runs the key parser over accepted and refused texts. Payloads of zeros expose the mask itself,
 * since 0 XOR mask is the mask. Scrambled takes its payload by value, so a test can still compare
 * the result with the bytes it passed in.
 */
#include "StatSender/stat_scrambler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vyn/statistics_envelope.h"

namespace vyn {
namespace {

// The scrambled form of `payload` as the sender makes it.
std::vector<uint8_t> Scrambled(std::vector<uint8_t> payload, uint8_t key) {
  ScrambleStatistic(payload, key);
  return payload;
}

TEST(StatScramblerTest, EmptyPayloadStaysEmpty) {
  std::vector<uint8_t> none;
  ScrambleStatistic(none, kDefaultStatScrambleKey);
  EXPECT_TRUE(none.empty());
}

// With n = 1 and i = 0 the length and position parts are (1 - 0) XOR (0 + 1) = 0, so they cancel
// and leave the key alone.
TEST(StatScramblerTest, OneByteIsCombinedWithTheKeyOnly) {
  for (uint8_t key : {uint8_t{0}, uint8_t{0x5C}, kDefaultStatScrambleKey, uint8_t{0xFF}}) {
    EXPECT_EQ(Scrambled({0x3C}, key), std::vector<uint8_t>{static_cast<uint8_t>(0x3C ^ key)});
  }
}

TEST(StatScramblerTest, LengthAndPositionAreTakenModulo256) {
  constexpr uint8_t kKey = 0x21;
  std::vector<uint8_t> zeros(256, 0);
  std::vector<uint8_t> scrambled = Scrambled(zeros, kKey);
  // n = 256 is 0: position i is combined with (256 - i) % 256, (i + 1) % 256 and the key.
  EXPECT_EQ(scrambled[0], static_cast<uint8_t>(0 ^ 1 ^ kKey));
  EXPECT_EQ(scrambled[1], static_cast<uint8_t>(255 ^ 2 ^ kKey));
  EXPECT_EQ(scrambled[128], static_cast<uint8_t>(128 ^ 129 ^ kKey));
  EXPECT_EQ(scrambled[255], static_cast<uint8_t>(1 ^ 0 ^ kKey));

  // Three bytes: n = 3.
  EXPECT_EQ(Scrambled({0, 0, 0}, 0), (std::vector<uint8_t>{3 ^ 1, 2 ^ 2, 1 ^ 3}));
  // 257 bytes: n = 1, so position 256 is combined with (1 - 0) and (0 + 1) again.
  std::vector<uint8_t> long_run = Scrambled(std::vector<uint8_t>(257, 0), 0);
  EXPECT_EQ(long_run[0], 0);
  EXPECT_EQ(long_run[256], 0);
  // n is 1 here, so n - i is 0 and i + 1 is 2; with key 0 the mask is 2.
  EXPECT_EQ(long_run[1], static_cast<uint8_t>(0 ^ 2));
}

TEST(StatScramblerTest, ScramblingTwiceGivesThePayloadBack) {
  for (size_t size : {size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{1000}}) {
    std::vector<uint8_t> payload(size);
    for (size_t i = 0; i < size; ++i) {
      payload[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<uint8_t> once = Scrambled(payload, kDefaultStatScrambleKey);
    // For size 1 the mask is the key alone, so this also needs a default key other than 0.
    EXPECT_NE(once, payload) << size;
    EXPECT_EQ(Scrambled(once, kDefaultStatScrambleKey), payload) << size;
  }
}

TEST(StatScramblerTest, KeySettingIsADecimalOrHexadecimalByte) {
  struct Case {
    std::u16string text;
    std::optional<uint8_t> key;
  };
  // Leading zeros are allowed and do not mean octal: 0255 is 255. 99999999999 is refused at its
  // third digit, where 999 passes 255, long before the value could overflow.
  const Case cases[] = {
      {u"0", 0},
      {u"7", 7},
      {u"255", 255},
      {u"0255", 255},
      {u"0x0", 0},
      {u"0xff", 255},
      {u"0XA7", 0xA7},
      {u"0x00c3", 0xC3},
      {u"256", {}},
      {u"0x100", {}},
      {u"", {}},
      {u"0x", {}},
      {u"-1", {}},
      {u" 5", {}},
      {u"5 ", {}},
      {u"12a", {}},
      {u"0xg1", {}},
      {u"99999999999", {}},
      {u"%VynStatScrambleKey%", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStatScrambleKey(c.text), c.key) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
}  // namespace vyn
