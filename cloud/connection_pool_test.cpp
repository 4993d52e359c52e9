// The pool's connections against real HTTP services on loopback: reuse, a service that closes a
// kept connection, and the abort signal.
#include "cloud/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "cloud/service_exchange.h"
#include "tests/support/cloud/raw_tcp_service.h"
#include "tests/support/cloud/scripted_service.h"

namespace cloud {
namespace {

using namespace std::chrono_literals;
using cloud_test::RawTcpService;
using cloud_test::ScriptedService;

ServiceAnswer Post(ConnectionPool& pool, const std::string& body) {
  return PostToService(pool, RequestTarget(pool.endpoint(), "S", 1, 0), body,
                       {cloud_test::kTestPatience, 1 << 20});
}

// Answers with `body`, keeping the connection open.
bool Answer(int fd, const std::string& body) {
  return cloud_test::WriteBytes(
      fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The library behind the scripted service ends a connection with its fifth answer
// ("Connection: close"): the sixth request goes over a new connection.
TEST(ConnectionPoolTest, FollowingRequestsReuseOneConnectionWhileTheServiceKeepsIt) {
  ScriptedService service;
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 2);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ServiceAnswer answer = Post(pool, "r" + std::to_string(i));
    EXPECT_EQ(answer.result, ozo::rcOk);
    EXPECT_EQ(answer.body, "echo:r" + std::to_string(i));
    EXPECT_EQ(pool.idle(), i == 4 ? 0u : 1u);
  }
  std::vector<ScriptedService::Received> received = service.received();
  ASSERT_EQ(received.size(), 6u);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(received[i].remote_port, received[0].remote_port) << i;
  }
  EXPECT_NE(received[5].remote_port, received[0].remote_port);
}

// The service reads the second request on a kept connection and closes it without a word (it
// closed the idle connection as the request arrived): the request goes out once more on a new
// connection and is answered once.
TEST(ConnectionPoolTest, KeptConnectionClosedBeforeTheAnswerIsRetriedOnANewOne) {
  std::atomic<int> connections{0};
  std::atomic<int> requests{0};
  RawTcpService service([&](int fd, const std::atomic<bool>&) {
    int connection = ++connections;
    while (cloud_test::ReadRequest(fd)) {
      int request = ++requests;
      if (connection == 1 && request == 2) {
        return;
      }
      if (!Answer(fd, "answer " + std::to_string(request))) {
        return;
      }
    }
  });
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 1);
  EXPECT_EQ(Post(pool, "first").body, "answer 1");
  ServiceAnswer second = Post(pool, "second");
  EXPECT_EQ(second.result, ozo::rcOk);
  EXPECT_EQ(second.body, "answer 3");
  EXPECT_EQ(connections.load(), 2);
  EXPECT_EQ(requests.load(), 3);
}

// A service that closes a kept connection right after an answer: the next request finds it
// closed, or fails on it and goes out again; either way it is answered once on a new one.
TEST(ConnectionPoolTest, ConnectionClosedAfterAnAnswerIsReplaced) {
  std::atomic<int> connections{0};
  RawTcpService service([&](int fd, const std::atomic<bool>&) {
    int connection = ++connections;
    if (cloud_test::ReadRequest(fd)) {
      Answer(fd, "connection " + std::to_string(connection));
    }
  });
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 1);
  EXPECT_EQ(Post(pool, "first").body, "connection 1");
  EXPECT_EQ(Post(pool, "second").body, "connection 2");
  EXPECT_EQ(connections.load(), 2);
}

// On a new connection nothing is retried: a service that closes without answering fails the
// request.
TEST(ConnectionPoolTest, NewConnectionClosedWithoutAnAnswerFails) {
  std::atomic<int> connections{0};
  RawTcpService service([&](int fd, const std::atomic<bool>&) {
    ++connections;
    cloud_test::ReadRequest(fd);
  });
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 1);
  ServiceAnswer answer = Post(pool, "only");
  EXPECT_EQ(answer.result, ozo::rcUnspecifiedError);
  EXPECT_NE(answer.failure.find("without an answer"), std::string::npos) << answer.failure;
  EXPECT_EQ(connections.load(), 1);
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(ConnectionPoolTest, AnswerThatClosesTheConnectionIsNotKept) {
  RawTcpService service([](int fd, const std::atomic<bool>&) {
    if (cloud_test::ReadRequest(fd)) {
      cloud_test::WriteBytes(fd,
                             "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
    }
  });
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 1);
  EXPECT_EQ(Post(pool, "x").body, "ok");
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(ConnectionPoolTest, PoolKeepsAtMostItsSizeOfIdleConnections) {
  ScriptedService service;
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 2);
  std::vector<std::unique_ptr<HttpConnection>> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(pool.Take());
    HttpAnswerReader reader(1024);
    std::string head = "POST /v1/service/S HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(taken.back()
                  ->Exchange(head, "", HttpConnection::Clock::now() + cloud_test::kTestPatience,
                             pool.abort_signal(), reader)
                  .outcome,
              HttpConnection::Outcome::kAnswered);
    EXPECT_TRUE(taken.back()->open());
  }
  for (auto& connection : taken) {
    pool.Give(std::move(connection));
  }
  EXPECT_EQ(pool.idle(), 2u);
  pool.AbortAll();
  EXPECT_EQ(pool.idle(), 0u);
}

TEST(ConnectionPoolTest, AbortAllEndsAnExchangeInProgressAndLaterOnes) {
  ScriptedService service;
  service.SetScript([&](const httplib::Request&, httplib::Response&) { service.WaitAtGate(); });
  ConnectionPool pool(ParseBaseUrl(service.base_url()), 1);
  auto held = std::async(std::launch::async, [&] { return Post(pool, "held"); });
  ASSERT_TRUE(service.WaitForRequests(1));
  pool.AbortAll();
  ServiceAnswer answer = held.get();
  EXPECT_EQ(answer.result, ozo::rcOperationCancelled);
  EXPECT_EQ(Post(pool, "later").result, ozo::rcOperationCancelled);
  EXPECT_EQ(service.received().size(), 1u);
  EXPECT_EQ(pool.idle(), 0u);
}

}  // namespace
}  // namespace cloud
