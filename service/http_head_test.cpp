/*
 * Feeds literal request bytes to the head functions and compares the results: where a head ends,
 * what an accepted head holds, and which status a refused one gets. Accepted input goes the whole
 * way, parsed into a RequestHead and written back by NormalizedHead. Refused input comes from a
 * table of heads, followed by one built in a loop to exceed the field limit.
 */
#include "service/http_head.h"

#include <gtest/gtest.h>

#include <string>

namespace vynd {
namespace {

TEST(HttpHeadTest, FindsTheEndOfAHeadOnlyOnceItHasArrived) {
  EXPECT_EQ(HeadSize(""), 0u);
  EXPECT_EQ(HeadSize("GET / HTTP/1.1\r\nHost: x\r\n"), 0u);
  // The request line has 14 bytes and the two CR LF pairs add 4, so the head is 18 bytes; "body"
  // is not counted.
  EXPECT_EQ(HeadSize("GET / HTTP/1.1\r\n\r\nbody"), 18u);
  // Bare line feeds end no head.
  EXPECT_EQ(HeadSize("GET / HTTP/1.1\n\n"), 0u);
}

TEST(HttpHeadTest, ReadsWhatClientsSendAndWritesItBackWithoutExpect) {
  // Accepted on purpose: a repeated Content-Length with an equal value, names and "100-Continue"
  // in another letter case, the identity coding, and a tab and bytes above 0x7F inside a value.
  std::string head =
      "POST /v1/service/S?session=0123456789abcdef&kind=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "content-length:  27 \r\nContent-Length: 27\r\nExpect: 100-Continue\r\n"
      "Content-Encoding: identity\r\nX-Any: caf\xC3\xA9\t!\r\n\r\n";
  RequestHead parsed;
  HeadRefusal refusal;
  ASSERT_TRUE(ParseRequestHead(head, parsed, refusal)) << refusal.reason;
  EXPECT_EQ(parsed.method, "POST");
  EXPECT_EQ(parsed.target, "/v1/service/S?session=0123456789abcdef&kind=0");
  EXPECT_EQ(parsed.version, "HTTP/1.1");
  EXPECT_EQ(parsed.content_length, 27u);
  EXPECT_TRUE(parsed.expects_continue);
  ASSERT_EQ(parsed.fields.size(), 6u);
  EXPECT_EQ(parsed.fields[1].first, "content-length");
  EXPECT_EQ(parsed.fields[1].second, "27");
  // Expect is gone, both length fields stay in order, and the blanks around the first 27 shrink to
  // the single one after the colon.
  EXPECT_EQ(NormalizedHead(parsed),
            "POST /v1/service/S?session=0123456789abcdef&kind=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "content-length: 27\r\nContent-Length: 27\r\nContent-Encoding: identity\r\n"
            "X-Any: caf\xC3\xA9\t!\r\n\r\n");

  // Reuses `parsed` from the POST above, so a parser that did not reset its output would still
  // show a length of 27 and a waiting client.
  ASSERT_TRUE(ParseRequestHead("GET /v1/statistics HTTP/1.0\r\n\r\n", parsed, refusal));
  EXPECT_EQ(parsed.content_length, 0u);
  EXPECT_FALSE(parsed.expects_continue);
}

// The status tells the kind of refusal: 400 for malformed input, 411 for a missing length or a
// lone chunked coding, 415 for a content coding, 417 for an unknown expectation, 431 for size. The
// 19-digit length would still fit in 64 bits, so it shows a limit below overflow.
TEST(HttpHeadTest, RefusesEveryOtherFormAndFraming) {
  const std::string post = "POST /x HTTP/1.1\r\n";
  struct Case {
    const char* name;
    std::string head;
    int status;
  } cases[] = {
      {"empty line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400},
      {"no blank line", "GET / HTTP/1.1\r\n", 400},
      {"two blanks", "GET  / HTTP/1.1\r\n\r\n", 400},
      {"method not a token", "G(T / HTTP/1.1\r\n\r\n", 400},
      {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
      {"control in target", "GET /\x01 HTTP/1.1\r\n\r\n", 400},
      {"version", "GET / HTTP/1.2\r\n\r\n", 400},
      {"bare CR", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400},
      {"NUL in value", post + "A: b" + std::string(1, '\0') + "\r\nContent-Length: 0\r\n\r\n", 400},
      {"empty name", post + ": b\r\nContent-Length: 0\r\n\r\n", 400},
      {"length with blank inside", post + "Content-Length: 1 2\r\n\r\n", 400},
      {"empty length", post + "Content-Length:\r\n\r\n", 400},
      {"19 digits", post + "Content-Length: 1000000000000000000\r\n\r\n", 400},
      {"chunked", post + "Transfer-Encoding: chunked\r\n\r\n", 411},
      {"chunked GET", "GET / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 411},
      {"transfer list", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 400},
      {"POST without length", post + "\r\n", 411},
      {"PUT without length", "PUT /x HTTP/1.1\r\n\r\n", 411},
      {"encoded", post + "Content-Length: 3\r\nContent-Encoding: x-gzip\r\n\r\n", 415},
      {"empty encoding", post + "Content-Length: 3\r\nContent-Encoding:\r\n\r\n", 415},
      {"other expectation", post + "Content-Length: 3\r\nExpect: 200-ok\r\n\r\n", 417},
      {"too large", "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'x') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestHead parsed;
    HeadRefusal refusal;
    EXPECT_FALSE(ParseRequestHead(c.head, parsed, refusal));
    EXPECT_EQ(refusal.status, c.status) << refusal.reason;
    EXPECT_FALSE(refusal.reason.empty());
  }
  std::string many = "GET / HTTP/1.1\r\n";
  // The `<=` makes 101 fields, one more than allowed. At 6 bytes each they stay far below
  // kMaxHeadBytes, so the 431 can come from the field count alone.
  for (size_t i = 0; i <= kMaxHeadFields; ++i) {
    many += "X: y\r\n";
  }
  RequestHead parsed;
  HeadRefusal refusal;
  EXPECT_FALSE(ParseRequestHead(many + "\r\n", parsed, refusal));
  EXPECT_EQ(refusal.status, 431);
}

}  // namespace
}  // namespace vynd
