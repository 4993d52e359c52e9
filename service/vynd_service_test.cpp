/*
 * Runs a real service on a loopback port with its database in a temporary folder and checks it
 * from two sides: through the cloud client's senders, and through plain HTTP requests whose
 * targets the test can spell freely. Start has to come before StartClient, Get and Post, because
 * these take the address or port from the running service. What happened is then read back from
 * the service object, its HTTP listing and the recorded trace lines. The key pair is shared by the
 * suite, while folder, tracer, service and client belong to one test.
 */
#include "service/vynd_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/service_endpoint.h"
#include "host/host_object.h"
#include "ozo/hex_text.h"
#include "service/statistics_listing.h"
#include "tests/support/cloud/recording_callback.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/service/test_envelopes.h"

namespace vynd {
namespace {

using vynd_test::Bytes;
using vynd_test::Encode;

// What the service answered to a plain HTTP request.
struct HttpAnswer {
  // Stays 0 when no response arrived, so a comparison with a real HTTP status fails.
  int status = 0;
  std::string body;
  std::string result;  // the X-Vyn-Result header
};

// Wall-clock time on the same scale as `received_ms`, so that two readings can bracket the stored
// rows.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

class VyndServiceTest : public ::testing::Test {
 protected:
  // One key pair serves the whole suite, so tests must leave it unchanged.
  static void SetUpTestSuite() { keys_ = new vynd_test::TestKeyPair(); }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  // Leaves the port at 0, so the system picks a free one. Every call names the same database file,
  // so a second service in one test opens the first one's data unless the path is changed.
  ServiceConfig Config() const {
    ServiceConfig config;
    config.database_path = dir_.NarrowPath("vynd.db");
    config.private_key_path = keys_->files().private_key;
    config.key_id = vynd_test::kTestKeyId;
    config.admin_endpoint = true;
    return config;
  }
  // The assignment happens only once Service::Start has returned: if it throws, the earlier
  // `service_` stays in place and keeps running. If it succeeds, the earlier one is destroyed only
  // after the new one has started.
  void Start(const ServiceConfig& config) {
    service_ = Service::Start(config, ozo::ref_ptr<ozo::ITracer>(tracer_.get()));
  }
  // `key_id` is the id the client gives for its key; one that differs from the service's makes
  // encrypted payloads fail.
  void StartClient(uint32_t key_id = vynd_test::kTestKeyId, uint32_t timeout_ms = 10000) {
    client_ = vynd_test::StartClient(service_->base_url(), *keys_, key_id, timeout_ms);
    sync_ = client_->sync_sender();
    async_ = client_->async_sender();
  }
  // Sends `body` to `service` with the synchronous sender and returns its result.
  ozo::ResultCode Send(const std::string& body, const std::string& service = "S") {
    ozo::types::byte_range_t range = ozo::types::ByteRange(body);
    return sync_->MakeSyncRequest(ozo::types::string_t(service), nullptr, &range, nullptr, nullptr,
                                  0);
  }
  std::string Scrambled(uint32_t stat_id, std::string_view payload) const {
    return Encode(vynd_test::ScrambledEnvelope(stat_id, Bytes(payload)));
  }
  // Takes the encryptor from `client_`, so StartClient must have run; the envelope also names that
  // client's key id.
  std::string Encrypted(uint32_t stat_id, std::string_view payload) const {
    return Encode(
        vynd_test::EncryptedEnvelope(*vynd_test::EncryptorOf(*client_), stat_id, Bytes(payload)));
  }
  // Both time-outs are set so that a service that hangs fails the test instead of blocking it.
  httplib::Client Http() const {
    httplib::Client http("127.0.0.1", service_->port());
    http.set_connection_timeout(cloud_test::kTestPatience);
    http.set_read_timeout(cloud_test::kTestPatience);
    return http;
  }
  // A Result without a response converts to false and yields the default answer with status 0.
  static HttpAnswer AnswerOf(const httplib::Result& result) {
    HttpAnswer answer;
    if (result) {
      answer.status = result->status;
      answer.body = result->body;
      answer.result = result->get_header_value("X-Vyn-Result");
    }
    return answer;
  }
  HttpAnswer Get(const std::string& target) const { return AnswerOf(Http().Get(target)); }
  HttpAnswer Post(const std::string& target, const std::string& body) const {
    return AnswerOf(Http().Post(target, body, "application/octet-stream"));
  }
  // The lines of the service's log that report a refusal.
  // The server logs a refusal after its answer has gone out: wait up to 5 s for `expected`.
  std::vector<std::string> Refusals(size_t expected = 0) const {
    // The text picks refusals out of whatever else is logged at this level, so a test can compare
    // the count with the requests it had refused.
    return tracer_->AwaitTexts(ozo::kTraceError, "vynd\tRefused ", expected,
                               std::chrono::seconds(5));
  }
  // Uses the default filter and therefore its row limit, which is enough for the few rows stored
  // here.
  size_t Stored() const { return service_->List({}).size(); }

  static vynd_test::TestKeyPair* keys_;
  // Members are destroyed in reverse order: senders and client first, then the service, then the
  // tracer it writes to, and the folder with the database last.
  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  std::unique_ptr<Service> service_;
  std::unique_ptr<cloud::CloudClient> client_;
  ozo::ref_ptr<ozo::ISyncBufferSender> sync_;
  ozo::ref_ptr<ozo::IAsyncBufferSender> async_;
};

vynd_test::TestKeyPair* VyndServiceTest::keys_ = nullptr;

// Sends four statistics by different routes and compares the rows with them. Each send waits for
// its answer before the next starts, so row order equals send order.
TEST_F(VyndServiceTest, StoresAndListsWhatTheCloudClientSends) {
  Start(Config());
  StartClient();
  // Path, query, fragment, percent and quote characters must survive both the URL and the SQL
  // statement unchanged.
  const std::string hostile_service = "../x?y#z%' OR '1'='1";
  // The explicit length keeps the leading zero byte, where a C string would end. The 10 bytes are
  // the four raw ones and the next six characters; the log line checked at the end names the same
  // size.
  const std::string binary_payload("\x00\x01\xfe\xff secret", 10);
  int64_t before = NowMs();

  ASSERT_EQ(Send(Scrambled(0x00C0FFEE, "scrambled statistic")), ozo::rcOk);
  ASSERT_EQ(Send(Encrypted(vyn::kEncryptedStatisticId, binary_payload), hostile_service),
            ozo::rcOk);
  // An empty payload is expected back as kPayloadNone, although the envelope was built as a
  // scrambled one.
  ASSERT_EQ(Send(Scrambled(0x00000001, "")), ozo::rcOk);
  // A record of a persistent queue goes out asynchronously with its own request kind.
  auto callback = cloud_test::NewCallback();
  std::string queued = Scrambled(0x0000BEEF, "queued");
  ozo::types::byte_range_t range = ozo::types::ByteRange(queued);
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindQueuedRecord;
  ASSERT_EQ(async_->MakeAsyncRequest(ozo::types::string_t("Q"), nullptr, &range, callback.get(),
                                     &options),
            ozo::rcOk);
  // rcOk above only says that the request was taken. The outcome comes with the callback, and
  // waiting for it ensures the fourth row exists before the listing.
  ASSERT_TRUE(callback->WaitAnswered());
  EXPECT_EQ(callback->result(), ozo::rcOk);
  int64_t after = NowMs();

  std::vector<StoredStatistic> rows = service_->List({});
  ASSERT_EQ(rows.size(), 4u);
  struct Expected {
    std::string service;
    uint32_t kind;
    uint32_t stat_id;
    uint32_t form;
    uint32_t key_id;
    std::string payload;
  } expected[] = {
      {"S", 0, 0x00C0FFEE, vyn::kPayloadScrambled, 0, "scrambled statistic"},
      {hostile_service, 0, vyn::kEncryptedStatisticId, vyn::kPayloadEncrypted,
       vynd_test::kTestKeyId, binary_payload},
      {"S", 0, 1, vyn::kPayloadNone, 0, ""},
      {"Q", ozo::kRequestKindQueuedRecord, 0x0000BEEF, vyn::kPayloadScrambled, 0, "queued"},
  };
  // The listing is oldest first and ids start at 1 in a new database, so index 0 is row 1.
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].id, static_cast<int64_t>(i + 1));
    EXPECT_GE(rows[i].received_ms, before);
    EXPECT_LE(rows[i].received_ms, after);
    EXPECT_EQ(rows[i].service, expected[i].service);
    EXPECT_EQ(rows[i].session.size(), 16u);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].stat_id, expected[i].stat_id);
    EXPECT_EQ(rows[i].form, expected[i].form);
    EXPECT_EQ(rows[i].key_id, expected[i].key_id);
    EXPECT_EQ(rows[i].payload, Bytes(expected[i].payload));
  }
  // Requests without a session carry the client's one default session.
  EXPECT_EQ(rows[0].session, rows[1].session);

  // The listing over HTTP is the stored rows as JSON, filtered by the query.
  HttpAnswer all = Get("/v1/statistics");
  EXPECT_EQ(all.status, 200);
  // The expected text is built from the rows List returned, so the HTTP listing and the in-process
  // one must agree.
  EXPECT_EQ(all.body, ListingJson(rows, PayloadEncoding::kHex));
  // The id is kEncryptedStatisticId in hexadecimal. The name is percent-encoded because its '#'
  // and '%' would otherwise change how the query is read.
  HttpAnswer encrypted = Get("/v1/statistics?stat_id=0x1b94b70b&encoding=base64&service=" +
                             cloud::PercentEncode(hostile_service));
  EXPECT_EQ(encrypted.body, ListingJson({rows[1]}, PayloadEncoding::kBase64));
  // `after` excludes the id it names: row 1 is skipped, row 2 belongs to the other service, and
  // row 3 is left.
  EXPECT_EQ(Get("/v1/statistics?service=S&after=1").body,
            ListingJson({rows[2]}, PayloadEncoding::kHex));
  EXPECT_EQ(Get("/v1/statistics?limit=1&after=3").body,
            ListingJson({rows[3]}, PayloadEncoding::kHex));

  EXPECT_TRUE(Refusals().empty());
  EXPECT_TRUE(
      tracer_->Contains("vynd\tStored statistic 0x1b94b70b as row 2 (encrypted, 10 bytes)"));
}

// Follows each bad body with a good request, to show that a refusal leaves the service working,
// and counts the refusals to compare them with the log.
TEST_F(VyndServiceTest, RefusesMalformedRequestsAndKeepsServing) {
  ServiceConfig config = Config();
  // Makes the 4097-byte body below the smallest one that is too large.
  config.max_body_bytes = 4096;
  Start(config);
  StartClient();
  const std::string marker = "PAYLOAD-MARKER";
  std::string scrambled = Scrambled(5, marker);
  vyn::Statistics unknown_form = vynd_test::ScrambledEnvelope(5, Bytes(marker));
  unknown_form.flags_ = 7;
  vyn::Statistics tampered =
      vynd_test::EncryptedEnvelope(*vynd_test::EncryptorOf(*client_), 5, Bytes(marker));
  // Flips one bit after encryption. The envelope still decodes, so the error comes from checking
  // the payload: rcInvalidSignature instead of rcInvalidArgument.
  tampered.buffer_[20] ^= 0x40;

  struct Case {
    const char* name;
    std::string body;
    ozo::ResultCode expected;
  } cases[] = {
      {"garbage", marker + " is no envelope", ozo::rcInvalidArgument},
      {"empty", "", ozo::rcInvalidArgument},
      {"truncated", scrambled.substr(0, scrambled.size() - 1), ozo::rcInvalidArgument},
      {"unknown form", Encode(unknown_form), ozo::rcInvalidArgument},
      {"bad ciphertext", Encode(tampered), ozo::rcInvalidSignature},
      {"too large", std::string(4097, 'x'), ozo::rcInvalidSize},
  };
  size_t refused = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Send(c.body), c.expected) << c.name;
    ++refused;
    EXPECT_EQ(Send(Scrambled(6, "fine")), ozo::rcOk) << "after " << c.name;
  }
  // A client with a key id the service does not hold.
  client_.reset();
  // The service holds only kTestKeyId, so an id one higher is unknown to it; the log line checked
  // at the end reports it as key id 8.
  StartClient(vynd_test::kTestKeyId + 1);
  EXPECT_EQ(Send(Encrypted(vyn::kEncryptedStatisticId, marker)), ozo::rcNotFound);
  ++refused;
  // A request of another kind than a statistic.
  HttpAnswer p2p = Post("/v1/service/P2P?session=0123456789abcdef&kind=20", scrambled);
  // The body is a valid envelope, so the refusal rests on the kind in the target alone.
  EXPECT_EQ(p2p.status, 400);
  EXPECT_EQ(p2p.result, std::to_string(ozo::rcNotSupported));
  ++refused;
  // Targets the client would never send.
  for (const char* target : {"/v1/service/S%2?session=0123456789abcdef&kind=0",
                             "/v1/service/S?session=XYZ&kind=0", "/v1/service/S?kind=0"}) {
    // The targets have, in turn, a cut-off percent escape, a malformed session and no session,
    // again with a valid body.
    EXPECT_EQ(Post(target, scrambled).status, 400) << target;
    ++refused;
  }
  EXPECT_EQ(Post("/v1/nothing", scrambled).status, 404);
  ++refused;

  EXPECT_EQ(Send(Scrambled(6, "still fine")), ozo::rcOk);
  // One "fine" row for each of the six cases plus "still fine" makes 7; nothing refused was
  // stored.
  EXPECT_EQ(Stored(), std::size(cases) + 1);
  // One line per refusal, naming the request but none of its bytes.
  std::vector<std::string> lines = Refusals(refused);
  EXPECT_EQ(lines.size(), refused);
  for (const std::string& line : lines) {
    // The payload must not reach the log as plain text or as hex digits.
    EXPECT_EQ(line.find(marker), std::string::npos) << line;
    EXPECT_EQ(line.find(ozo::HexOfBytes(Bytes(marker))), std::string::npos) << line;
  }
  EXPECT_TRUE(tracer_->Contains("vynd\tRefused POST /v1/service/S?session="));
  EXPECT_TRUE(tracer_->Contains(": 413 the request body is larger than 4096 bytes"));
  EXPECT_TRUE(tracer_->Contains(": 400 the payload is encrypted for key id 8"));
}

TEST_F(VyndServiceTest, RefusingModesAreFailuresForTheClient) {
  ServiceConfig config = Config();
  config.mode = ServiceMode::RefuseNext(2);
  Start(config);
  StartClient();
  EXPECT_EQ(Send(Scrambled(1, "first")), ozo::rcNotReady);
  // Each refused request uses up one of the count: 2 becomes 1 here, and after the second refusal
  // the mode reads as Accept.
  EXPECT_EQ(service_->mode(), ServiceMode::RefuseNext(1));
  EXPECT_EQ(Send(Scrambled(1, "second")), ozo::rcNotReady);
  EXPECT_EQ(Send(Scrambled(1, "third")), ozo::rcOk);
  EXPECT_EQ(service_->mode(), ServiceMode::Accept());

  // Refuse has no count, so it holds until the mode is set again.
  service_->SetMode(ServiceMode::Refuse());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Send(Scrambled(1, "refused")), ozo::rcNotReady);
  }
  service_->SetMode(ServiceMode::Accept());
  EXPECT_EQ(Send(Scrambled(1, "accepted")), ozo::rcOk);

  std::vector<StoredStatistic> rows = service_->List({});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].payload, Bytes("third"));
  EXPECT_EQ(rows[1].payload, Bytes("accepted"));
  // Two refusals from the counted mode and three from Refuse.
  EXPECT_EQ(Refusals(5).size(), 5u);
}

TEST_F(VyndServiceTest, DelayedAnswersTimeOutAndStopEndsTheDelay) {
  Start(Config());
  // A time-out of 300 ms is far below the longest delay, so the client gives up while the service
  // still holds the request.
  StartClient(vynd_test::kTestKeyId, 300);
  service_->SetMode(ServiceMode::Delay(kMaxDelayMs));
  EXPECT_EQ(Send(Scrambled(1, "late")), ozo::rcOperationTimeout);
  // A delay below the client's time-out is only slower.
  client_.reset();
  StartClient();
  // A new mode counts from the next request on; the first request keeps the long delay it began
  // with.
  service_->SetMode(ServiceMode::Delay(1));
  EXPECT_EQ(Send(Scrambled(2, "slow")), ozo::rcOk);
  // Only "slow" is stored, since "late" is still waiting.
  ASSERT_EQ(Stored(), 1u);
  // Stop does not wait out the ten-minute delay of the first request; that request is refused
  // and never stored.
  service_->Stop();
  // Listing still works after Stop, which ends the serving but leaves the store readable.
  EXPECT_EQ(service_->List({}).size(), 1u);
  EXPECT_TRUE(tracer_->Contains(": 503 refused: the service is stopping"));
  // To the client, a service that no longer listens gives the same result as one that answers 503.
  EXPECT_EQ(Send(Scrambled(3, "after stop")), ozo::rcNotReady);
}

TEST_F(VyndServiceTest, AdminEndpointSwitchesTheModeWhenEnabled) {
  Start(Config());
  StartClient();
  // The trailing newline is accepted, and the answer ends with one as well.
  HttpAnswer switched = Post("/v1/admin/mode", "refuse:1\n");
  EXPECT_EQ(switched.status, 200);
  EXPECT_EQ(switched.body, "refuse:1\n");
  // Reading the mode does not use up the refusal; the next statistics request does.
  EXPECT_EQ(Get("/v1/admin/mode").body, "refuse:1\n");
  EXPECT_EQ(Send(Scrambled(1, "x")), ozo::rcNotReady);
  EXPECT_EQ(Send(Scrambled(1, "x")), ozo::rcOk);
  EXPECT_EQ(Get("/v1/admin/mode").body, "accept\n");
  EXPECT_EQ(Post("/v1/admin/mode", "refuse:-1").status, 400);
  // One millisecond above the longest delay of ten minutes, 600000 ms.
  EXPECT_EQ(Post("/v1/admin/mode", "delay:600001").status, 400);
  EXPECT_EQ(service_->mode(), ServiceMode::Accept());
  // The next service uses the same database path, so this one is ended before it starts.
  service_.reset();

  ServiceConfig closed = Config();
  closed.admin_endpoint = false;
  Start(closed);
  // With the endpoint off, the path is answered like an unknown one and the mode stays as it was.
  EXPECT_EQ(Post("/v1/admin/mode", "refuse").status, 404);
  EXPECT_EQ(service_->mode(), ServiceMode::Accept());
}

TEST_F(VyndServiceTest, HostileListingQueriesAreRefusedOrMatchNothing) {
  Start(Config());
  StartClient();
  ASSERT_EQ(Send(Scrambled(1, "a")), ozo::rcOk);
  ASSERT_EQ(Send(Scrambled(2, "b")), ozo::rcOk);
  // These break the rules of the query itself: text after a number, values out of range, an
  // unknown encoding or key, an incomplete escape and a repeated key.
  for (const char* query : {"stat_id=1;DROP%20TABLE%20statistics", "stat_id=1%20OR%201=1",
                            "limit=-1", "limit=999999999999", "after=1e9", "encoding=sql",
                            "service=%", "id=1", "stat_id=1&stat_id=2"}) {
    HttpAnswer answer = Get(std::string("/v1/statistics?") + query);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(answer.result, std::to_string(ozo::rcInvalidArgument)) << query;
  }
  // These are well formed, so the decoded text is just a service name that no row has. "S%00"
  // becomes "S" and a zero byte, which must not match the stored "S" as a C string comparison
  // would.
  for (const char* query : {"service=S%27%20OR%20%271%27=%271", "service=S%00",
                            "service=%27%3B%20DROP%20TABLE%20statistics%3B%20--"}) {
    HttpAnswer answer = Get(std::string("/v1/statistics?") + query);
    EXPECT_EQ(answer.status, 200) << query;
    EXPECT_EQ(answer.body, "{\"count\":0,\"encoding\":\"hex\",\"statistics\":[]}") << query;
  }
  // Both rows are still there, and the send below shows that the table still takes new ones.
  EXPECT_EQ(Stored(), 2u);
  EXPECT_EQ(Send(Scrambled(3, "c")), ozo::rcOk);
}

TEST_F(VyndServiceTest, StartFailsClearlyAndTouchesNothing) {
  Start(Config());
  ServiceConfig taken = Config();
  // A database of its own leaves the occupied port as the only reason to fail.
  taken.database_path = dir_.NarrowPath("other.db");
  taken.port = service_->port();
  EXPECT_THROW(Start(taken), ServiceError);

  ServiceConfig no_key = Config();
  no_key.database_path = dir_.NarrowPath("never.db");
  no_key.private_key_path = dir_.NarrowPath("missing.pem");
  EXPECT_THROW(Start(no_key), ServiceError);
  // The key has to be read before the database is opened, or the failed start would leave a new
  // file behind.
  EXPECT_FALSE(std::filesystem::exists(no_key.database_path));
  ServiceConfig public_key = Config();
  // A readable PEM file, but of the wrong half of the pair.
  public_key.private_key_path = keys_->files().public_key;
  EXPECT_THROW(Start(public_key), ServiceError);

  std::string damaged = dir_.NarrowPath("damaged.db");
  {
    std::ofstream out(damaged, std::ios::binary);
    // Begins like a SQLite file and goes on with filler, so the file exists but cannot be used as
    // a database.
    out << "SQLite format 3" << std::string(200, '\x01');
  }
  ServiceConfig bad_db = Config();
  bad_db.database_path = damaged;
  try {
    Start(bad_db);
    ADD_FAILURE() << "started on a damaged database";
  } catch (const ServiceError& e) {
    // The message must name the damaged file, which is why this case catches the exception instead
    // of using EXPECT_THROW.
    EXPECT_NE(std::string(e.what()).find(damaged), std::string::npos) << e.what();
  }
  ServiceConfig no_db = Config();
  // SQLite itself takes an empty name as a request for a temporary database, so the service has to
  // refuse it.
  no_db.database_path.clear();
  EXPECT_THROW(Start(no_db), ServiceError);
}

}  // namespace
}  // namespace vynd
