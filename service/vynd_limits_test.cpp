// The service against hostile clients on loopback: malformed, ambiguous, encoded, slow and idle
// requests, spoken with raw sockets.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <zlib.h>

#include <memory>
#include <string>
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

}  // namespace
}  // namespace vynd
