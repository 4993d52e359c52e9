/*
 * Feeds CheckDelivery hand-made rows and compares each count and the verdict with figures worked
 * out beforehand. Row and Expected supply a matching baseline, so a case departs from it only in
 * what it spells out. The table covers payloads sent once, and a separate test covers a payload
 * sent twice.
 */
#include "tools/vynhost/delivery_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vynhost {
namespace {

constexpr uint32_t kStat = 0x5D7E0A01;

// The defaults agree with Expected, so a row made from a payload alone is routed correctly; each
// later argument overrides one property.
vynd::StoredStatistic Row(const Payload& payload, std::string service = "S", uint32_t form = 1,
                          uint32_t stat_id = kStat) {
  vynd::StoredStatistic row;
  row.stat_id = stat_id;
  row.service = std::move(service);
  row.form = form;
  row.payload = payload;
  return row;
}

// Payload 9 is refused and not sent, so its arrival counts as both unexpected and refused, while
// payload 4, neither sent nor refused, is merely unexpected.
ExpectedDelivery Expected(bool at_least_once) {
  ExpectedDelivery expected;
  expected.stat_id = kStat;
  expected.service = "S";
  expected.form = 1;
  expected.at_least_once = at_least_once;
  expected.sent = {{1}, {2}, {3}};
  expected.dropped = {{9}};
  return expected;
}

TEST(DeliveryCheckTest, FindsWhatIsMissingExtraOrMisrouted) {
  // The rows 1, 1, 3 of a stream give missing 1 and duplicates 1: the second copy of 1 does not
  // stand in for 2, and the missing record fails the verdict although duplicates are allowed.
  struct Case {
    const char* what;
    bool at_least_once;
    std::vector<vynd::StoredStatistic> rows;
    DeliveryResult result;
    bool verified;
  };
  // received, missing, duplicates, unexpected, refused_arrived, misrouted
  const Case cases[] = {
      {"all once", false, {Row({1}), Row({3}), Row({2})}, {3, 0, 0, 0, 0, 0}, true},
      {"one missing", false, {Row({1}), Row({3})}, {2, 1, 0, 0, 0, 0}, false},
      {"a duplicate", false, {Row({1}), Row({2}), Row({3}), Row({2})}, {4, 0, 1, 0, 0, 0}, false},
      {"a duplicate in a stream",
       true,
       {Row({1}), Row({2}), Row({3}), Row({2})},
       {4, 0, 1, 0, 0, 0},
       true},
      {"a stream record missing", true, {Row({1}), Row({1}), Row({3})}, {3, 1, 1, 0, 0, 0}, false},
      {"a refused record",
       true,
       {Row({1}), Row({2}), Row({3}), Row({9})},
       {4, 0, 0, 1, 1, 0},
       false},
      {"a record never sent",
       false,
       {Row({1}), Row({2}), Row({3}), Row({4})},
       {4, 0, 0, 1, 0, 0},
       false},
      {"another service",
       false,
       {Row({1}), Row({2}, "Usage"), Row({3})},
       {3, 0, 0, 0, 0, 1},
       false},
      {"another form", false, {Row({1}), Row({2}, "S", 2), Row({3})}, {3, 0, 0, 0, 0, 1}, false},
      {"other statistics ignored",
       false,
       {Row({1}), Row({2}), Row({3}), Row({4}, "S", 1, kStat + 1)},
       {3, 0, 0, 0, 0, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectedDelivery expected = Expected(c.at_least_once);
    DeliveryResult result = CheckDelivery(expected, c.rows);
    EXPECT_EQ(result.received, c.result.received);
    EXPECT_EQ(result.missing, c.result.missing);
    EXPECT_EQ(result.duplicates, c.result.duplicates);
    EXPECT_EQ(result.unexpected, c.result.unexpected);
    EXPECT_EQ(result.refused_arrived, c.result.refused_arrived);
    EXPECT_EQ(result.misrouted, c.result.misrouted);
    EXPECT_EQ(result.Verified(expected), c.verified);
  }
}

// With payload 5 sent twice, one row leaves 2 - 1 = 1 missing; two rows match exactly and are no
// duplicate, so the check passes even where duplicates are barred.
TEST(DeliveryCheckTest, APayloadSentTwiceMustArriveTwice) {
  ExpectedDelivery expected = Expected(false);
  expected.sent = {{5}, {5}};
  EXPECT_EQ(CheckDelivery(expected, {Row({5})}).missing, 1u);
  EXPECT_TRUE(CheckDelivery(expected, {Row({5}), Row({5})}).Verified(expected));
}

}  // namespace
}  // namespace vynhost
