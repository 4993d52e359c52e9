// The service against hostile clients on loopback: malformed, ambiguous, encoded, slow and idle
// requests, spoken with raw sockets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <zlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "service/vynd_service.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/service/raw_http_connection.h"
#include "tests/support/service/test_envelopes.h"

namespace vynd {
namespace {

using vynd_test::BodyOf;
using vynd_test::RawHttpConnection;
using vynd_test::RawRequest;
using vynd_test::StatusOf;

constexpr const char* kTarget = "/v1/service/S?session=0123456789abcdef&kind=0";
// A time-out no test waits out.
constexpr std::chrono::milliseconds kNever(600000);
// A pause of a client that trickles its request.
constexpr std::chrono::milliseconds kTricklePause(20);

// A head of `fields` padding fields after the request line of a listing.
std::string LongHead(int fields) {
  std::string head = "GET /v1/statistics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < fields; ++i) {
    head += "X-Padding-" + std::to_string(i) + ": trickled\r\n";
  }
  return head + "\r\n";
}

// Sends `bytes` one at a time, pausing between them, until the service answers or closes;
// the count of bytes sent.
size_t Trickle(vynd_test::RawHttpConnection& connection, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size() && !connection.HasAnswered() &&
         connection.Send(std::string_view(bytes).substr(sent, 1))) {
    ++sent;
    std::this_thread::sleep_for(kTricklePause);
  }
  return sent;
}

// `bytes` packed by zlib: a gzip member when `gzip`, else a zlib stream ("deflate" in HTTP).
std::string Packed(const std::string& bytes, bool gzip) {
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 31 : 15, 9, Z_DEFAULT_STRATEGY),
      Z_OK);
  std::string packed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

class VyndLimitsTest : public ::testing::Test {
 protected:
  ServiceConfig Config() const {
    ServiceConfig config;
    config.database_path = dir_.NarrowPath("vynd.db");
    config.max_body_bytes = 4096;
    return config;
  }
  void Start(const ServiceConfig& config) {
    service_ = Service::Start(config, ozo::ref_ptr<ozo::ITracer>(tracer_.get()));
  }
  // A new raw connection to the service.
  std::unique_ptr<RawHttpConnection> Connect() const {
    return std::make_unique<RawHttpConnection>(service_->port());
  }
  // Sends `request` on a new connection and returns the answer.
  std::string Exchange(const std::string& request) const {
    auto connection = Connect();
    connection->Send(request);
    return connection->ReadAnswer();
  }
  // A valid statistic with a `size`-byte payload.
  static std::string Statistic(size_t size) {
    return vynd_test::Encode(vynd_test::ScrambledEnvelope(1, std::vector<uint8_t>(size, 'p')));
  }
  // A request of the cloud client's form: the status of the answer of a fresh client.
  int ClientStatus() const {
    httplib::Client http("127.0.0.1", service_->port());
    http.set_connection_timeout(vynd_test::kRawPatience);
    http.set_read_timeout(vynd_test::kRawPatience);
    httplib::Result result = http.Post(kTarget, Statistic(8), "application/octet-stream");
    return result ? result->status : 0;
  }
  std::vector<std::string> Refusals(size_t expected) const {
    return tracer_->AwaitTexts(ozo::kTraceError, "vynd\tRefused ", expected,
                               std::chrono::seconds(5));
  }
  size_t Stored() const { return service_->List({}).size(); }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  std::unique_ptr<Service> service_;
};

TEST_F(VyndLimitsTest, EncodedBodiesAreRefusedUnread) {
  Start(Config());
  // 64 KiB of statistic in a few hundred bytes: decoded, it would pass the 4096-byte limit.
  std::string large = Statistic(64 << 10);
  struct Case {
    const char* encoding;
    std::string body;
  } cases[] = {
      {"gzip", Packed(large, true)},
      {"deflate", Packed(large, false)},
      {"br", Statistic(8)},
      {"gzip, identity", Packed(large, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    ASSERT_LT(c.body.size(), 4096u);
    std::string answer = Exchange(RawRequest(
        "POST", kTarget, std::string("Content-Encoding: ") + c.encoding + "\r\n", c.body));
    EXPECT_EQ(StatusOf(answer), 415) << answer;
  }
  EXPECT_EQ(Stored(), 0u);
  // "identity" is no encoding at all.
  std::string plain =
      Exchange(RawRequest("POST", kTarget, "Content-Encoding: identity\r\n", Statistic(8)));
  EXPECT_EQ(StatusOf(plain), 200) << plain;
  EXPECT_EQ(Refusals(std::size(cases)).size(), std::size(cases));
}

TEST_F(VyndLimitsTest, BodiesWithoutALengthAreRefusedUnread) {
  Start(Config());
  std::string statistic = Statistic(8);
  char size[16];
  snprintf(size, sizeof(size), "%zx", statistic.size());
  // The head alone is answered: the service reads no body it would refuse.
  std::string chunked_head = std::string("POST ") + kTarget +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto chunked = Connect();
  chunked->Send(chunked_head);
  std::string answer = chunked->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 411) << answer;
  EXPECT_TRUE(chunked->AwaitClose());

  // Chunks sent at once do not change the answer; neither does a body that ends at the close.
  auto whole = Connect();
  whole->Send(chunked_head + size + "\r\n" + statistic + "\r\n0\r\n\r\n");
  answer = whole->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 411) << answer;
  auto unlengthed = Connect();
  unlengthed->Send(std::string("POST ") + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" +
                   statistic);
  unlengthed->FinishSending();
  answer = unlengthed->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 411) << answer;
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Refusals(3).size(), 3u);
}

TEST_F(VyndLimitsTest, AmbiguousRequestsAreRefusedWithoutUsingTheRefusals) {
  ServiceConfig config = Config();
  config.mode = ServiceMode::RefuseNext(1);
  Start(config);
  std::string body = Statistic(8);
  std::string length = std::to_string(body.size());
  std::string start = std::string("POST ") + kTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct Case {
    const char* name;
    std::string request;
  } cases[] = {
      {"two lengths", start + "Content-Length: " + length + "\r\nContent-Length: 3\r\n\r\n" + body},
      {"a list of lengths", start + "Content-Length: " + length + ", 3\r\n\r\n" + body},
      {"length and chunked",
       start + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + body},
      {"length not a number", start + "Content-Length: abc\r\n\r\n" + body},
      {"negative length", start + "Content-Length: -1\r\n\r\n" + body},
      {"signed length", start + "Content-Length: +" + length + "\r\n\r\n" + body},
      {"length too large", start + "Content-Length: 99999999999999999999999\r\n\r\n" + body},
      {"unknown transfer coding", start + "Transfer-Encoding: gzip\r\n\r\n" + body},
      {"blank before the colon", start + "Content-Length : " + length + "\r\n\r\n" + body},
      {"line without a colon", start + "Content-Length\r\n\r\n" + body},
      {"folded line", start + "Content-Length: " + length + "\r\n X: y\r\n\r\n" + body},
      {"bare line feed", start + "Content-Length: " + length + "\nX: y\r\n\r\n" + body},
      {"no version", std::string("POST ") + kTarget + "\r\n\r\n"},
      {"unknown version", std::string("POST ") + kTarget + " HTTP/2.0\r\n\r\n"},
      {"blank in the target", "GET /v1/statistics ?limit=1 HTTP/1.1\r\n\r\n"},
      {"bad target", RawRequest("POST", "/v1/service/S?session=XYZ&kind=0", "", body)},
      {"not an envelope", RawRequest("POST", kTarget, "", "not an envelope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = Exchange(c.request);
    EXPECT_EQ(StatusOf(answer), 400) << answer;
  }
  EXPECT_EQ(Refusals(std::size(cases)).size(), std::size(cases));
  EXPECT_EQ(Stored(), 0u);
  // The one refusal the mode asks for is still to come.
  EXPECT_EQ(service_->mode(), ServiceMode::RefuseNext(1));
  EXPECT_EQ(ClientStatus(), 503);
  EXPECT_EQ(ClientStatus(), 200);
  EXPECT_EQ(Stored(), 1u);
}

TEST_F(VyndLimitsTest, FailuresAreAnsweredInWordsAndLoggedInDetail) {
  Start(Config());
  // The database refuses every new row from now on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.NarrowPath("vynd.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER no_rows BEFORE INSERT ON statistics "
                         "BEGIN SELECT RAISE(ABORT, 'no rows today'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  std::string answer = Exchange(RawRequest("POST", kTarget, "", Statistic(8)));
  EXPECT_EQ(StatusOf(answer), 500) << answer;
  EXPECT_EQ(BodyOf(answer), "the service could not store the statistic\n");
  std::vector<std::string> lines = Refusals(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("500 the service could not store the statistic"), std::string::npos)
      << lines[0];
  // The log says what the database said.
  EXPECT_TRUE(tracer_->Contains("no rows today"));
}

TEST_F(VyndLimitsTest, ARequestIsAnsweredWhileSlowClientsHoldConnections) {
  // All from one peer, loopback.
  ServiceConfig config = Config();
  config.limits.max_peer_connections = config.limits.max_connections;
  Start(config);
  // Twenty clients that have sent part of a request head, and a hundred that sent nothing.
  std::vector<std::unique_ptr<RawHttpConnection>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(Connect());
    ASSERT_TRUE(slow.back()->Send("POST /v1/service/S?session=0123"));
  }
  std::vector<std::unique_ptr<RawHttpConnection>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(Connect());
  }
  EXPECT_EQ(ClientStatus(), 200);
  // They were answered while those connections were open, not once the service gave up on
  // them.
  for (size_t i = 0; i < slow.size(); ++i) {
    EXPECT_TRUE(slow[i]->IsOpen()) << "slow connection " << i;
  }
  for (size_t i = 0; i < idle.size(); ++i) {
    EXPECT_TRUE(idle[i]->IsOpen()) << "idle connection " << i;
  }
}

TEST_F(VyndLimitsTest, TricklingClientsAreCutByTheHeadAndBodyTimeOuts) {
  ServiceConfig config = Config();
  config.limits.header_timeout = std::chrono::milliseconds(300);
  config.limits.read_timeout = std::chrono::milliseconds(300);
  Start(config);
  // Each byte comes well within any time-out for one read; the whole never comes in time.
  std::string head = LongHead(200);
  auto slow_head = Connect();
  EXPECT_LT(Trickle(*slow_head, head), head.size());
  std::string answer = slow_head->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_EQ(BodyOf(answer), "the request head did not arrive within 300 ms\n");

  std::string body = Statistic(2000);
  auto slow_body = Connect();
  std::string request = RawRequest("POST", kTarget, "", body);
  size_t head_size = request.size() - body.size();
  ASSERT_TRUE(slow_body->Send(request.substr(0, head_size)));
  EXPECT_LT(Trickle(*slow_body, body), body.size());
  answer = slow_body->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 408) << answer;
  EXPECT_EQ(BodyOf(answer), "the request body did not arrive within 300 ms\n");
  EXPECT_TRUE(slow_body->AwaitClose());
  EXPECT_EQ(Stored(), 0u);
  EXPECT_EQ(Refusals(2).size(), 2u);
  EXPECT_TRUE(tracer_->Contains("vynd\tRefused a request from 127.0.0.1: 408 the request head"));
  EXPECT_TRUE(
      tracer_->Contains("vynd\tRefused POST /v1/service/S?session=0123456789abcdef&kind=0 "
                        "from 127.0.0.1: 408 the request body"));
}

TEST_F(VyndLimitsTest, ConnectionsAboveTheLimitsAreRefused) {
  struct Case {
    const char* name;
    size_t max_connections;
    size_t max_peer_connections;
    const char* reason;
  } cases[] = {
      {"in all", 3, 3, "the service has 3 connections open, its limit\n"},
      {"from one peer", 8, 3, "this peer has 3 connections open, its limit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceConfig config = Config();
    config.limits.max_connections = c.max_connections;
    config.limits.max_peer_connections = c.max_peer_connections;
    Start(config);
    std::vector<std::unique_ptr<RawHttpConnection>> open;
    for (int i = 0; i < 3; ++i) {
      open.push_back(Connect());
    }
    // Idle, half-sent and answered connections all count.
    ASSERT_TRUE(open[1]->Send("GET /v1/stat"));
    ASSERT_TRUE(open[2]->Send(RawRequest("GET", "/v1/statistics", "", "")));
    EXPECT_EQ(StatusOf(open[2]->ReadAnswer()), 200);
    std::string answer = Exchange(RawRequest("GET", "/v1/statistics", "", ""));
    EXPECT_EQ(StatusOf(answer), 503) << answer;
    EXPECT_EQ(BodyOf(answer), c.reason);
    EXPECT_EQ(Refusals(1).size(), 1u);
    // A closed connection makes room, once the service has seen the close (the loopback
    // interface may deliver it after a new connection).
    open[0].reset();
    auto give_up = std::chrono::steady_clock::now() + vynd_test::kRawPatience;
    int status = ClientStatus();
    while (status == 503 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(kTricklePause);
      status = ClientStatus();
    }
    EXPECT_EQ(status, 200);
    service_.reset();
    tracer_->Clear();
  }
}

TEST_F(VyndLimitsTest, KeptAliveConnectionsCarryManyRequestsAndCloseWhenIdle) {
  ServiceConfig config = Config();
  config.limits.idle_timeout = std::chrono::milliseconds(200);
  Start(config);
  auto connection = Connect();
  // Three requests at once, then one that asks to close.
  std::string listing = RawRequest("GET", "/v1/statistics", "", "");
  ASSERT_TRUE(connection->Send(RawRequest("POST", kTarget, "", Statistic(8)) + listing + listing));
  for (int i = 0; i < 3; ++i) {
    std::string answer = connection->ReadAnswer();
    EXPECT_EQ(StatusOf(answer), 200) << i << ": " << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  }
  ASSERT_TRUE(connection->Send(RawRequest("GET", "/v1/statistics", "Connection: close\r\n", "")));
  std::string last = connection->ReadAnswer();
  EXPECT_EQ(StatusOf(last), 200) << last;
  EXPECT_NE(last.find("Connection: close"), std::string::npos) << last;
  EXPECT_TRUE(connection->AwaitClose());
  EXPECT_EQ(Stored(), 1u);

  // An idle connection is closed after the idle time-out, before and after a request.
  auto fresh = Connect();
  std::string received;
  EXPECT_TRUE(fresh->AwaitClose(&received));
  EXPECT_EQ(received, "");
  auto answered = Connect();
  ASSERT_TRUE(answered->Send(listing));
  EXPECT_EQ(StatusOf(answered->ReadAnswer()), 200);
  EXPECT_TRUE(answered->AwaitClose(&received));
  EXPECT_EQ(received, "");
  EXPECT_EQ(Refusals(0).size(), 0u);
}

TEST_F(VyndLimitsTest, ARequestThatWaitsForABusyWorkerIsNotTakenForAnIdleConnection) {
  ServiceConfig config = Config();
  config.limits.workers = 1;
  config.limits.idle_timeout = std::chrono::milliseconds(200);
  config.mode = ServiceMode::Delay(800);
  Start(config);
  std::string listing = RawRequest("GET", "/v1/statistics", "", "");
  auto waiting = Connect();
  ASSERT_TRUE(waiting->Send(listing));
  ASSERT_EQ(StatusOf(waiting->ReadAnswer()), 200);
  // The one worker answers a delayed statistic; the listing sent meanwhile waits unread past
  // its connection's idle time-out, and is answered once the worker is free.
  auto delayed = Connect();
  ASSERT_TRUE(delayed->Send(RawRequest("POST", kTarget, "", Statistic(8))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(waiting->Send(listing));
  EXPECT_EQ(StatusOf(delayed->ReadAnswer()), 200);
  EXPECT_EQ(StatusOf(waiting->ReadAnswer()), 200);
  EXPECT_EQ(Refusals(0).size(), 0u);
}

TEST_F(VyndLimitsTest, AClientThatExpectsContinueGetsItOrAnEarlyRefusal) {
  Start(Config());
  std::string body = Statistic(8);
  auto connection = Connect();
  std::string request = RawRequest("POST", kTarget, "Expect: 100-continue\r\n", body);
  ASSERT_TRUE(connection->Send(request.substr(0, request.size() - body.size())));
  EXPECT_EQ(StatusOf(connection->ReadAnswer()), 100);
  ASSERT_TRUE(connection->Send(body));
  std::string answer = connection->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  EXPECT_EQ(Stored(), 1u);
  // A body above the limit is refused on its head.
  auto large = Connect();
  ASSERT_TRUE(large->Send(std::string("POST ") + kTarget +
                          " HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 99999999\r\n\r\n"));
  answer = large->ReadAnswer();
  EXPECT_EQ(StatusOf(answer), 413) << answer;
}

TEST_F(VyndLimitsTest, StopDoesNotWaitForTricklingClients) {
  ServiceConfig config = Config();
  config.limits.header_timeout = kNever;
  config.limits.idle_timeout = kNever;
  Start(config);
  constexpr int kClients = 5;
  const std::string head = LongHead(300);
  std::vector<std::unique_ptr<RawHttpConnection>> clients;
  std::vector<size_t> sent(kClients, 0);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect());
  }
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      clients[i]->Send(head.substr(0, 1));
      ++started;
      sent[i] = 1 + Trickle(*clients[i], head.substr(1));
    });
  }
  while (started < kClients) {
    std::this_thread::sleep_for(kTricklePause);
  }
  service_->Stop();
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Every client was cut off in the middle of its head.
  for (int i = 0; i < kClients; ++i) {
    EXPECT_LT(sent[i], head.size()) << "client " << i;
    EXPECT_TRUE(clients[i]->AwaitClose()) << "client " << i;
  }
}

}  // namespace
}  // namespace vynd
