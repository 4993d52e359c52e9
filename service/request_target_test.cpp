/*
 * Checks the target reader from both sides: targets built by the cloud client's own functions must
 * come back with the same service, session and kind, and malformed ones must raise TargetError.
 * The query decoder is also tested alone, for blanks, empty names and values, and repeated names.
 */
#include "service/request_target.h"

#include <gtest/gtest.h>

#include "cloud/service_endpoint.h"

namespace vynd {
namespace {

TEST(RequestTargetTest, ReadsWhatTheCloudClientSends) {
  // Holds each byte value once, with zero last. That makes 256 bytes, which is also the longest
  // name accepted.
  std::string every_byte;
  for (int b = 1; b < 256; ++b) {
    every_byte += static_cast<char>(b);
  }
  every_byte += '\0';
  cloud::ServiceEndpoint endpoint;
  // The names contain characters that would split or alter a target if they were left unencoded,
  // such as '?', '#', '%', '+' and '/'.
  for (const std::string& service : {std::string("S"), std::string("../x?y#z%"),
                                     std::string("a+b c/d"), every_byte, std::string(256, 'n')}) {
    SenderTarget target = ParseSenderTarget(
        cloud::RequestTarget(endpoint, service, 0x0123456789ABCDEFull, 66), kServicePath);
    EXPECT_EQ(target.service, service);
    // The leading zero must survive, since the reader insists on 16 digits.
    EXPECT_EQ(target.session, "0123456789abcdef");
    EXPECT_EQ(target.kind, 66u);
    SenderTarget records = ParseSenderTarget(
        cloud::RecordRequestTarget(endpoint, service, 0x0123456789ABCDEFull, 22), kRecordsPath);
    EXPECT_EQ(records.service, service);
    EXPECT_EQ(records.session, "0123456789abcdef");
    EXPECT_EQ(records.kind, 22u);
  }
  // Each path is read only under its own name.
  EXPECT_THROW(ParseSenderTarget(cloud::RecordRequestTarget(endpoint, "P2P", 1, 20), kServicePath),
               TargetError);
}

TEST(RequestTargetTest, RefusesMalformedTargets) {
  const std::string session = "session=0123456789abcdef";
  // Each target has a single fault, so a failure points at one check. Examples are a name one byte
  // too long, a session of 15 digits, and a kind of 4294967296, one above the largest 32-bit
  // value.
  for (const std::string& target : {
           std::string("/v1/other/S?") + session + "&kind=0",
           "/v1/service/?" + session + "&kind=0",
           "/v1/service/" + std::string(257, 'n') + "?" + session + "&kind=0",
           "/v1/service/S%?" + session + "&kind=0",
           "/v1/service/S%4?" + session + "&kind=0",
           "/v1/service/S%G0?" + session + "&kind=0",
           std::string("/v1/service/S?kind=0"),
           std::string("/v1/service/S?session=0123456789ABCDEF&kind=0"),
           std::string("/v1/service/S?session=0123456789abcde&kind=0"),
           "/v1/service/S?" + session + "&" + session + "&kind=0",
           "/v1/service/S?" + session,
           "/v1/service/S?" + session + "&kind=",
           "/v1/service/S?" + session + "&kind=-1",
           "/v1/service/S?" + session + "&kind=4294967296",
           "/v1/service/S?" + session + "&kind=1e3",
           "/v1/service/S?" + session + "&kind=0&kind=0",
           "/v1/service/S?" + session + "&kind=%zz",
       }) {
    EXPECT_THROW(ParseSenderTarget(target, kServicePath), TargetError) << target;
  }
}

TEST(RequestTargetTest, DecodesQueriesAsForms) {
  auto params = ParseQuery("a=1&&b=x+y%2B&c&=v&a=2");
  ASSERT_TRUE(params);
  // Six pieces lie between the '&' signs, but the empty one is skipped, and both values of "a"
  // count.
  EXPECT_EQ(params->size(), 5u);
  // The '+' becomes a blank while "%2B" becomes a real '+', so a decoded plus is not converted a
  // second time.
  EXPECT_EQ(SingleValue(*params, "b"), "x y+");
  EXPECT_EQ(SingleValue(*params, "c"), "");
  EXPECT_EQ(SingleValue(*params, ""), "v");
  EXPECT_EQ(SingleValue(*params, "d"), std::nullopt);
  EXPECT_THROW(SingleValue(*params, "a"), TargetError);
  EXPECT_FALSE(ParseQuery("a=%2"));
  // The length 4 is given because a plain literal would end at its zero byte and drop it from the
  // comparison.
  EXPECT_EQ(PercentDecode("a+b%00", false), std::string("a+b\0", 4));
}

}  // namespace
}  // namespace vynd
