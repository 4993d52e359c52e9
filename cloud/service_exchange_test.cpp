/*
 * Tests how an HTTP exchange becomes a result code, first in the pure mapping of status and
 * header, then over loopback connections. PostToServiceTest sends one small request per call to a
 * service that is absent, sends broken bytes, stalls or answers too much. The failures are told
 * apart by code: rcNotReady without a connection, rcUnspecifiedError for a broken answer,
 * rcOperationTimeout at the deadline and rcInvalidSize above the limit.
 */
#include "cloud/service_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/cloud/raw_tcp_service.h"
#include "tests/support/cloud/scripted_service.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using cloud_test::RawTcpService;

// On a 2xx status a bad or negative header makes the answer a failure: "99999999999" parses as 64
// bits but exceeds 32. On other statuses the header counts if it holds a negative code; "7" with
// 404 and "junk" with 504 are ignored and the status decides.
TEST(ResultFromAnswerTest, MapsStatusAndResultHeader) {
  struct Case {
    int status;
    const char* header;
    ozo::ResultCode expected;
  } cases[] = {
      {200, nullptr, ozo::rcOk},
      {200, "0", ozo::rcOk},
      {204, "1", ozo::rcFalse},
      {200, "5", 5},
      {200, "-5", ozo::rcUnspecifiedError},
      {200, "", ozo::rcUnspecifiedError},
      {200, "abc", ozo::rcUnspecifiedError},
      {200, "7 ", ozo::rcUnspecifiedError},
      {200, "99999999999", ozo::rcUnspecifiedError},
      {500, nullptr, ozo::rcUnspecifiedError},
      {404, "7", ozo::rcUnspecifiedError},
      {302, nullptr, ozo::rcUnspecifiedError},
      {503, nullptr, ozo::rcNotReady},
      {408, nullptr, ozo::rcOperationTimeout},
      {504, "junk", ozo::rcOperationTimeout},
      {500, "-2147483572", ozo::rcNotFound},
  };
  for (const Case& c : cases) {
    // An absent header is passed as a null pointer, which differs from an empty one: with status
    // 200, null means rcOk and "" means malformed.
    std::string header = c.header != nullptr ? c.header : "";
    std::string failure;
    ozo::ResultCode code =
        ResultFromAnswer(c.status, c.header != nullptr ? &header : nullptr, failure);
    EXPECT_EQ(code, c.expected) << c.status << " " << header;
    // The reason must be filled in exactly when the code is a failure; rcFalse counts as a
    // success.
    EXPECT_EQ(failure.empty(), ozo::Succeeded(code)) << c.status << " " << header;
  }
}

class PostToServiceTest : public ::testing::Test {
 protected:
  ServiceAnswer Post(const std::string& base_url, std::chrono::milliseconds timeout,
                     size_t max_response = 1 << 20) {
    // A new pool for each call means that the connection is never a reused one, so the resend on a
    // new connection does not come into play here.
    ConnectionPool pool(ParseBaseUrl(base_url), 1);
    return PostToService(pool, RequestTarget(pool.endpoint(), "S", 1, 0), "payload",
                         {timeout, max_response});
  }
};

TEST_F(PostToServiceTest, ServiceDownIsNotReady) {
  ServiceAnswer answer =
      Post("http://127.0.0.1:" + std::to_string(cloud_test::UnusedLoopbackPort()), 2s);
  EXPECT_EQ(answer.result, ozo::rcNotReady);
  EXPECT_EQ(answer.status, 0);
}

// Expecting rcUnspecifiedError also shows that the bytes were recognised as broken, because
// waiting until the limit would give rcOperationTimeout.
TEST_F(PostToServiceTest, NonHttpAnswerIsAFailure) {
  RawTcpService garbage([](int fd, const std::atomic<bool>&) {
    cloud_test::ReadRequestHead(fd);
    cloud_test::WriteBytes(fd, "\x01\x02garbage that is no HTTP\r\n\r\n");
  });
  ServiceAnswer answer = Post(garbage.base_url(), 2s);
  EXPECT_EQ(answer.result, ozo::rcUnspecifiedError);
  EXPECT_TRUE(answer.body.empty());
}

// The head promises 100 bytes and 5 follow, so the part that came must not pass for a complete
// body.
TEST_F(PostToServiceTest, TruncatedBodyIsAFailure) {
  RawTcpService truncated([](int fd, const std::atomic<bool>&) {
    cloud_test::ReadRequestHead(fd);
    cloud_test::WriteBytes(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
  });
  EXPECT_EQ(Post(truncated.base_url(), 2s).result, ozo::rcUnspecifiedError);
}

// A service that sends its answer one byte at a time never trips the per-read time-out; the
// deadline still ends the request.
TEST_F(PostToServiceTest, TricklingAnswerEndsAtTheDeadline) {
  RawTcpService trickle([](int fd, const std::atomic<bool>& stopping) {
    cloud_test::ReadRequestHead(fd);
    if (!cloud_test::WriteBytes(fd, "HTTP/1.1 200 OK\r\nX-Pad: ")) {
      return;
    }
    // Left alone, the trickle lasts about 10 seconds (400 times 25 ms), well past the bound of 5
    // seconds checked below. Finishing sooner shows that the 300 ms deadline ended the request.
    for (int i = 0; i < 400 && !stopping; ++i) {
      std::this_thread::sleep_for(25ms);  // the pace of the trickle, not a synchronisation
      if (!cloud_test::WriteBytes(fd, "x")) {
        return;
      }
    }
  });
  auto start = std::chrono::steady_clock::now();
  ServiceAnswer answer = Post(trickle.base_url(), 300ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(answer.result, ozo::rcOperationTimeout);
  EXPECT_LT(elapsed, 5s);
}

// The limit is inclusive: a body of 4096 bytes is refused at 4095, with nothing of it returned,
// and accepted in full at 4096.
TEST_F(PostToServiceTest, ResponseAboveTheLimitIsRefused) {
  cloud_test::ScriptedService service;
  service.SetScript([](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'r'), "application/octet-stream");
  });
  ServiceAnswer answer = Post(service.base_url(), 2s, 4095);
  EXPECT_EQ(answer.result, ozo::rcInvalidSize);
  EXPECT_TRUE(answer.body.empty());
  EXPECT_EQ(Post(service.base_url(), 2s, 4096).body, std::string(4096, 'r'));
}

}  // namespace
}  // namespace cloud
