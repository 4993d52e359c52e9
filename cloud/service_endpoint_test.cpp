/*
 * Checks the parsing of base URLs and the exact text of request targets. Accepted URLs are
 * compared part by part, refused ones by exception type and then by message. The encoding and
 * target tests compare whole strings, because any change in case, padding or number base would
 * alter what goes over the wire.
 */
#include "cloud/service_endpoint.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace cloud {
namespace {

// The case with raw bytes passes its length of 4 explicitly, since the NUL inside it would
// otherwise end the string after one byte.
TEST(PercentEncodeTest, KeepsOnlyUnreservedLettersDigitsAndMarks) {
  struct Case {
    std::string text;
    std::string encoded;
  } cases[] = {
      {"S", "S"},
      {"P2P", "P2P"},
      {"A-z_0~9", "A-z_0~9"},
      {"../x?y#z%", "%2E%2E%2Fx%3Fy%23z%25"},
      {"a b/c&d=e+f", "a%20b%2Fc%26d%3De%2Bf"},
      {std::string("\xff\x00\r\n", 4), "%FF%00%0D%0A"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncode(c.text), c.encoded) << c.encoded;
  }
}

TEST(ServiceEndpointTest, ParsesHostPortAndPrefix) {
  ServiceEndpoint plain = ParseBaseUrl("http://127.0.0.1:8080");
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_EQ(plain.port, 8080);
  EXPECT_EQ(plain.path_prefix, "");

  ServiceEndpoint named = ParseBaseUrl("http://vyn.example/");
  EXPECT_EQ(named.host, "vyn.example");
  EXPECT_EQ(named.port, 80);
  EXPECT_EQ(named.path_prefix, "");

  ServiceEndpoint ipv6 = ParseBaseUrl("http://[::1]:9/api/v/");
  EXPECT_EQ(ipv6.host, "::1");
  EXPECT_EQ(ipv6.port, 9);
  EXPECT_EQ(ipv6.path_prefix, "/api/v");
}

TEST(ServiceEndpointTest, RejectsMalformedUrls) {
  for (const char* url :
       {"", "https://127.0.0.1", "127.0.0.1:80", "http://", "http://:80", "http://h:", "http://h:0",
        "http://h:65536", "http://h:12a", "http://[::1", "http://[]:1", "http://[::1]x",
        "http://h/a?b", "http://h/a#b", "http://h x", "http://user@h", "http://h/%2e"}) {
    EXPECT_THROW(ParseBaseUrl(url), std::invalid_argument) << url;
  }
}

TEST(ServiceEndpointTest, SaysWhyAUrlIsRefused) {
  struct Case {
    const char* url;
    const char* why;
  } cases[] = {
      {"https://127.0.0.1:8443/", "the reference cloud client speaks plain HTTP only (no TLS)"},
      {"ftp://127.0.0.1", "must start with http://"},
      {"http://h:0", "port must be a number from 1 to 65535"},
      {"http://h/a b", "the path may hold only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      ParseBaseUrl(c.url);
      // Reached when no exception came. It records a failure without throwing, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      std::string message = e.what();
      // The message must quote the URL as given, so that a user can tell which setting was
      // refused.
      EXPECT_NE(message.find(std::string("\"") + c.url + "\""), std::string::npos) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
  }
}

TEST(ServiceEndpointTest, TargetCarriesEncodedServiceSessionAndKind) {
  ServiceEndpoint endpoint = ParseBaseUrl("http://127.0.0.1:1/base");
  // The kind 0x42 appears in decimal as 66, while the session stays hexadecimal with its leading
  // zero.
  EXPECT_EQ(RequestTarget(endpoint, "../x?y#z%", 0x0123456789abcdefull, 0x42),
            "/base/v1/service/%2E%2E%2Fx%3Fy%23z%25?session=0123456789abcdef&kind=66");
  EXPECT_EQ(RequestTarget(ParseBaseUrl("http://h"), "S", 1, 0),
            "/v1/service/S?session=0000000000000001&kind=0");
  // The slash inside the service name is encoded, so the name remains a single path segment. The
  // session has its top bit set, which shows that it is handled as unsigned.
  EXPECT_EQ(RecordRequestTarget(endpoint, "P2P/..", 0xfedcba9876543210ull, 20),
            "/base/v1/records/P2P%2F%2E%2E?session=fedcba9876543210&kind=20");
}

TEST(ServiceEndpointTest, ChecksServiceNameLength) {
  EXPECT_EQ(CheckServiceName(""), ozo::rcInvalidArgument);
  EXPECT_EQ(CheckServiceName("S"), ozo::rcOk);
  // 256 bytes is the longest name accepted; one more is refused with a different code than an
  // empty name.
  EXPECT_EQ(CheckServiceName(std::string(256, 'x')), ozo::rcOk);
  EXPECT_EQ(CheckServiceName(std::string(257, 'x')), ozo::rcInvalidSize);
}

}  // namespace
}  // namespace cloud
