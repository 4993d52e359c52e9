/*
 * Checks query parsing, the text encoders and the JSON listing without opening a database. Queries
 * go in as raw text and are judged by the filter they yield or the TargetError they raise. Rows
 * are built by hand, so the expected JSON can be compared as one exact string.
 */
#include "service/statistics_listing.h"

#include <gtest/gtest.h>

#include "service/request_target.h"
#include "vyn/statistics_envelope.h"

namespace vynd {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(StatisticsListingTest, ReadsFiltersAsData) {
  // Percent-decoding turns %27 into a quote, %20 into a blank and %3D into an equals sign, and the
  // result stays plain text in the filter.
  ListingQuery query = ParseListingQuery(
      "service=%27%20OR%201%3D1%20--&stat_id=0x1B94B70B&after=5&limit=20&encoding=base64");
  EXPECT_EQ(query.filter.service, "' OR 1=1 --");
  EXPECT_EQ(query.filter.stat_id, 0x1B94B70Bu);
  EXPECT_EQ(query.filter.after_id, 5);
  EXPECT_EQ(query.filter.limit, 20u);
  EXPECT_EQ(query.encoding, PayloadEncoding::kBase64);

  ListingQuery defaults = ParseListingQuery("");
  EXPECT_EQ(defaults.filter.service, std::nullopt);
  EXPECT_EQ(defaults.filter.stat_id, std::nullopt);
  EXPECT_EQ(defaults.filter.after_id, 0);
  EXPECT_EQ(defaults.filter.limit, kDefaultListLimit);
  EXPECT_EQ(defaults.encoding, PayloadEncoding::kHex);
  // The largest id accepted; one more is refused in the next test.
  EXPECT_EQ(ParseListingQuery("stat_id=4294967295").filter.stat_id, 0xFFFFFFFFu);
}

TEST(StatisticsListingTest, RefusesHostileOrMalformedParameters) {
  // Several values sit just outside a range: 4294967296 is UINT32_MAX + 1, 9223372036854775808 is
  // INT64_MAX + 1 and 10001 is kMaxListLimit + 1. "HEX" shows that encoding names are
  // case-sensitive.
  for (const char* query :
       {"stat_id=1;DROP TABLE statistics", "stat_id=-1", "stat_id=4294967296", "stat_id=0x",
        "stat_id=", "stat_id=1&stat_id=2", "service=a&service=b", "after=-5",
        "after=9223372036854775808", "limit=0", "limit=10001", "limit=1e3", "encoding=HEX",
        "encoding=", "order=id", "service=%ZZ", "1=1"}) {
    EXPECT_THROW(ParseListingQuery(query), TargetError) << query;
  }
}

TEST(StatisticsListingTest, EncodesPayloadsAndTimes) {
  // The lengths cover all three remainders of a division by three, hence two, one and no padding
  // characters. The last case reaches the end of the alphabet: 0xFFFEFD splits into 63, 63, 59 and
  // 61.
  struct Case {
    const char* bytes;
    const char* base64;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Text(Bytes(c.bytes)), c.base64) << c.bytes;
  }
  EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00.000Z");
  // 1709284502 seconds are 19783 days and 33302 seconds, which is 09:15:02; the remaining 114 are
  // the milliseconds.
  EXPECT_EQ(UtcTimeText(1709284502114), "2024-03-01T09:15:02.114Z");
}

TEST(StatisticsListingTest, ListsEveryFieldOfEveryRow) {
  StoredStatistic scrambled;
  scrambled.id = 3;
  scrambled.received_ms = 1709284502114;
  scrambled.service = "S";
  scrambled.session = "0123456789abcdef";
  scrambled.kind = 66;
  scrambled.stat_id = 0x1234;
  scrambled.form = vyn::kPayloadScrambled;
  scrambled.payload = Bytes("\x01\x02");
  StoredStatistic encrypted = scrambled;
  encrypted.id = 4;
  // A lone 0xff is not valid UTF-8, so the JSON shows U+FFFD for it and only service_hex keeps the
  // byte.
  encrypted.service = "\xff";
  encrypted.form = vyn::kPayloadEncrypted;
  encrypted.key_id = 7;
  encrypted.payload = Bytes("foo");

  // Comparing the whole text also fixes the field order. payload_size counts raw bytes: 2,
  // although "AQI=" has four characters.
  EXPECT_EQ(ListingJson({scrambled, encrypted}, PayloadEncoding::kBase64),
            "{\"count\":2,\"encoding\":\"base64\",\"statistics\":["
            "{\"id\":3,\"time\":\"2024-03-01T09:15:02.114Z\",\"time_ms\":1709284502114,"
            "\"service\":\"S\",\"service_hex\":\"53\",\"session\":\"0123456789abcdef\","
            "\"kind\":66,\"stat_id\":4660,\"stat_id_hex\":\"0x00001234\",\"form\":\"scrambled\","
            "\"key_id\":0,\"payload_size\":2,\"payload\":\"AQI=\"},"
            "{\"id\":4,\"time\":\"2024-03-01T09:15:02.114Z\",\"time_ms\":1709284502114,"
            "\"service\":\"\xEF\xBF\xBD\",\"service_hex\":\"ff\",\"session\":\"0123456789abcdef\","
            "\"kind\":66,\"stat_id\":4660,\"stat_id_hex\":\"0x00001234\",\"form\":\"encrypted\","
            "\"key_id\":7,\"payload_size\":3,\"payload\":\"Zm9v\"}]}");
  EXPECT_EQ(ListingJson({}, PayloadEncoding::kHex),
            "{\"count\":0,\"encoding\":\"hex\",\"statistics\":[]}");
}

}  // namespace
}  // namespace vynd
