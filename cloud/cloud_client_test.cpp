/*
 * Drives a CloudClient end to end against a scripted HTTP service on loopback, covering argument
 * checks, queueing, flushing, cancelling, encryption and shutdown. The fixture's Start builds the
 * client and fetches both sender interfaces; the session and request helpers work through those,
 * so Start must come before them. A typical test sets the service's script, sends, waits on a
 * recording callback if the request is asynchronous, and then compares the answer with what the
 * service recorded.
 */
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/key_pair.h"
#include "cloud/payload_decryptor.h"
#include "cloud/rsa_key.h"
#include "tests/support/cloud/raw_tcp_service.h"
#include "tests/support/cloud/recording_callback.h"
#include "tests/support/cloud/scripted_service.h"
#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/session_factory.h"

namespace cloud {
namespace {

using cloud_test::NewCallback;
using cloud_test::ScriptedService;

ozo::types::byte_range_t Range(const std::string& bytes) {
  return ozo::types::ByteRange(bytes);
}
// A range only points at the string's bytes. A temporary would be gone after the statement and
// leave the range dangling, so passing one does not compile.
ozo::types::byte_range_t Range(std::string&&) = delete;

std::string Text(const ozo::types::bytes_t& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

uint64_t IdOf(const ozo::ref_ptr<vyn::IVynSession>& session) {
  uint64_t id = 0;
  EXPECT_EQ(session->GetId(&id), ozo::rcOk);
  return id;
}

// Gives the form in which the service sees a session id: 16 lower-case digits padded with zeros,
// so 26 becomes "000000000000001a". The buffer has one more character for the terminator.
std::string Hex(uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
  return text;
}

class CloudClientTest : public ::testing::Test {
 protected:
  CloudClientConfig Config() const {
    CloudClientConfig config;
    config.base_url = service_.base_url();
    config.request_timeout_ms = 5000;
    return config;
  }
  void Start(const CloudClientConfig& config) {
    client_ = CreateCloudClient(config, ozo::ref_ptr<ozo::ITracer>(tracer_.get()));
    async_ = client_->async_sender();
    sync_ = client_->sync_sender();
  }
  // Sessions come from another interface of the sender object itself. The checks are EXPECT
  // because the ASSERT macros return without a value and so cannot be used in a function that
  // returns one.
  ozo::ref_ptr<vyn::IVynSession> NewSession() {
    ozo::ref_ptr<vyn::ISessionFactory> factory;
    EXPECT_EQ(async_.As(factory), ozo::rcOk);
    ozo::ref_ptr<vyn::IVynSession> session;
    EXPECT_EQ(factory->CreateSession(session.put()), ozo::rcOk);
    return session;
  }
  ozo::ResultCode Sync(const std::string& service, const std::string& body,
                       ozo::SyncResponse* response = nullptr, uint32_t timeout_ms = 0,
                       vyn::IVynSession* session = nullptr) {
    ozo::types::byte_range_t range = Range(body);
    return sync_->MakeSyncRequest(ozo::types::string_t(service), session, &range, nullptr, response,
                                  timeout_ms);
  }
  ozo::ResultCode Async(const std::string& service, const std::string& body,
                        vyn::IResponseBuffCallback* callback, vyn::IVynSession* session = nullptr,
                        uint32_t kind = 0) {
    // The range ends with this function, and a literal passed as the body ends with the caller's
    // statement. Tests that leave a request queued thus also require the sender to keep its own
    // copy of the bytes.
    ozo::types::byte_range_t range = Range(body);
    ozo::RequestOptions options;
    options.kind = kind;
    return async_->MakeAsyncRequest(ozo::types::string_t(service), session, &range, callback,
                                    &options);
  }

  // Members are destroyed in reverse order: the sender references go first, then the client, which
  // shuts down while the tracer and the service still exist.
  ScriptedService service_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> tracer_ =
      ozo::MakeHostObject<vyn_test::RecordingTracer>();
  std::unique_ptr<CloudClient> client_;
  ozo::ref_ptr<ozo::IAsyncBufferSender> async_;
  ozo::ref_ptr<ozo::ISyncBufferSender> sync_;
};

TEST_F(CloudClientTest, SyncRequestReturnsTheServiceAnswer) {
  Start(Config());
  service_.SetScript([](const httplib::Request& req, httplib::Response& res) {
    // A result chosen by the service is handed through as it is, both as the return value and in
    // the response, while the HTTP status is reported separately.
    res.set_header("X-Vyn-Result", "3");
    res.set_content("got " + req.body, "application/octet-stream");
  });
  auto session = NewSession();
  ozo::SyncResponse response;
  const std::string hello = "hello";
  ozo::types::byte_range_t range = Range(hello);
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindP2PExchange;
  EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t("P2P"), session.get(), &range, &options,
                                   &response, 0),
            3);
  EXPECT_EQ(response.result, 3);
  EXPECT_EQ(response.status, 200u);
  EXPECT_EQ(Text(response.data), "got hello");

  auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].service, "P2P");
  EXPECT_EQ(received[0].session, Hex(IdOf(session)));
  EXPECT_EQ(received[0].kind, "20");
  EXPECT_EQ(received[0].body, "hello");
  EXPECT_TRUE(tracer_->Contains("vynclnt\tRequest to service P2P answered 200, result 3"));
}

TEST_F(CloudClientTest, SyncFailuresOfTheServiceGiveFailureCodes) {
  Start(Config());
  struct Case {
    const char* name;
    ScriptedService::Script script;
    // Passed with the request itself, so the slow case ends after 200 ms and need not wait out the
    // fixture's 5000.
    uint32_t timeout_ms;
    ozo::ResultCode expected;
  } cases[] = {
      {"500", [](const httplib::Request&, httplib::Response& res) { res.status = 500; }, 0,
       ozo::rcUnspecifiedError},
      {"503", [](const httplib::Request&, httplib::Response& res) { res.status = 503; }, 0,
       ozo::rcNotReady},
      {"garbage result",
       [](const httplib::Request&, httplib::Response& res) {
         // The HTTP status stays 200 here; the unreadable result alone must make the request fail,
         // and the body that came with it must be dropped.
         res.set_header("X-Vyn-Result", "\x01zz");
         res.set_content("zz", "text/plain");
       },
       0, ozo::rcUnspecifiedError},
      {"slow", [this](const httplib::Request&, httplib::Response&) { service_.WaitAtGate(); }, 200,
       ozo::rcOperationTimeout},
  };
  for (Case& c : cases) {
    service_.SetScript(c.script);
    ozo::SyncResponse response;
    // Old content in the response proves that a failure clears the data and does not merely leave
    // it untouched.
    response.data.assign(3, 'x');
    EXPECT_EQ(Sync("S", "body", &response, c.timeout_ms), c.expected) << c.name;
    EXPECT_EQ(response.result, c.expected) << c.name;
    EXPECT_TRUE(response.data.empty()) << c.name;
  }
  EXPECT_TRUE(tracer_->Contains("vynclnt\tRequest to service S failed: time-out"));
}

TEST_F(CloudClientTest, ServiceDownGivesNotReadyForBothSenders) {
  CloudClientConfig config = Config();
  config.base_url = "http://127.0.0.1:" + std::to_string(cloud_test::UnusedLoopbackPort());
  Start(config);
  EXPECT_EQ(Sync("S", "x"), ozo::rcNotReady);
  auto callback = NewCallback();
  // Accepting an asynchronous request says nothing about its delivery: the call returns rcOk, and
  // the unreachable service shows only in the callback's result.
  ASSERT_EQ(Async("S", "x", callback.get()), ozo::rcOk);
  ASSERT_TRUE(callback->WaitAnswered());
  EXPECT_EQ(callback->result(), ozo::rcNotReady);
}

TEST_F(CloudClientTest, HostileServiceNameReachesTheUrlOnlyEncoded) {
  Start(Config());
  const std::string hostile = "../x?y#z%";
  ASSERT_EQ(Sync(hostile, "b"), 0);
  auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  // A search that may start only at position 0 is a prefix test. The target goes on with the id of
  // the default session, which the test does not know.
  EXPECT_EQ(received[0].target.rfind("/v1/service/%2E%2E%2Fx%3Fy%23z%25?session=", 0), 0u)
      << received[0].target;
  // Decoding on the service's side gives back the exact name, so the encoding loses nothing.
  EXPECT_EQ(received[0].service, hostile);
  EXPECT_EQ(received[0].kind, "0");
}

TEST_F(CloudClientTest, BadArgumentsAreRefusedWithoutSending) {
  Start(Config());
  const unsigned char bytes[2] = {1, 2};
  // The end lies before the beginning, which would give a negative length.
  ozo::types::byte_range_t reversed{bytes + 2, bytes};
  ozo::types::byte_range_t half_null{nullptr, bytes};
  // Both pointers are null, which is a valid empty range, unlike half_null with only its beginning
  // null.
  ozo::types::byte_range_t empty{};
  auto callback = NewCallback();
  // The first two cases pair a bad name with the valid empty range, and the other three a good
  // name with bad data, so each code can have only one cause. Both senders must agree on it.
  struct Case {
    std::string service;
    const ozo::types::byte_range_t* data;
    ozo::ResultCode expected;
  } cases[] = {
      {"", &empty, ozo::rcInvalidArgument},
      {std::string(257, 's'), &empty, ozo::rcInvalidSize},
      {"S", nullptr, ozo::rcInvalidArgument},
      {"S", &reversed, ozo::rcInvalidArgument},
      {"S", &half_null, ozo::rcInvalidArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(async_->MakeAsyncRequest(ozo::types::string_t(c.service), nullptr, c.data,
                                       callback.get(), nullptr),
              c.expected);
    EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t(c.service), nullptr, c.data, nullptr,
                                     nullptr, 0),
              c.expected);
  }
  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t(""), nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(async_->CancelRequest(nullptr), ozo::rcInvalidArgument);

  // Start replaces the first client, whose destructor shuts it down. The limit of one byte makes
  // the two-byte body below too large by exactly one.
  CloudClientConfig small = Config();
  small.max_request_bytes = 1;
  Start(small);
  ozo::types::byte_range_t two{bytes, bytes + 2};
  EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t("S"), nullptr, &two, nullptr, nullptr, 0),
            ozo::rcInvalidSize);
  // An empty body is a request like any other.
  EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t("S"), nullptr, &empty, nullptr, nullptr, 0),
            0);
  // The one request is the empty body; none of the refused calls on either client reached the
  // service.
  EXPECT_EQ(service_.received().size(), 1u);
  EXPECT_EQ(callback->calls(), 0);
}

// With one connection a queue has one request in flight at a time, so the service sees them in
// order.
TEST_F(CloudClientTest, EveryAsyncRequestIsAnsweredExactlyOnceInQueueOrder) {
  CloudClientConfig config = Config();
  // Three workers compete for the requests, so the order checked below must come from the queues
  // and not from a single thread working through a list.
  config.worker_threads = 3;
  config.connections = 1;
  Start(config);
  service_.SetScript([](const httplib::Request& req, httplib::Response& res) {
    // Six of the 60 requests fail this way, those numbered 7, 17 and so on up to 57. A failure in
    // the middle must not stall or reorder the rest of its queue.
    if (req.body.back() == '7') {
      res.status = 500;
      return;
    }
    res.set_header("X-Vyn-Result", "1");
    res.set_content("re:" + req.body, "application/octet-stream");
  });
  // The null entry stands for the default session, which makes a third queue for each service.
  ozo::ref_ptr<vyn::IVynSession> sessions[] = {nullptr, NewSession(), NewSession()};
  struct Sent {
    std::string body;
    ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>> callback;
  };
  std::vector<Sent> sent;
  // The service follows i % 2 and the session i % 3, so six requests in a row reach six different
  // queues and each queue gets ten. Request 7, for example, goes to "S" in session 1 with the body
  // "1:7".
  for (int i = 0; i < 60; ++i) {
    Sent one{std::to_string(i % 3) + ":" + std::to_string(i), NewCallback()};
    ASSERT_EQ(Async(i % 2 ? "S" : "T", one.body, one.callback.get(), sessions[i % 3].get(),
                    ozo::kRequestKindQueuedRecord),
              ozo::rcOk);
    sent.push_back(std::move(one));
  }
  for (const Sent& one : sent) {
    ASSERT_TRUE(one.callback->WaitAnswered()) << one.body;
  }
  // Counting starts only after shutdown, so that an extra answer still on its way would show as a
  // second call.
  client_->Shutdown();
  for (const Sent& one : sent) {
    EXPECT_EQ(one.callback->calls(), 1) << one.body;
    if (one.body.back() == '7') {
      EXPECT_EQ(one.callback->result(), ozo::rcUnspecifiedError) << one.body;
      EXPECT_EQ(one.callback->data(), "") << one.body;
    } else {
      EXPECT_EQ(one.callback->result(), 1) << one.body;
      EXPECT_EQ(one.callback->data(), "re:" + one.body);
    }
  }
  // Per (service, session) the service saw the requests in the order they were made.
  std::map<std::string, std::vector<int>> order;
  for (const auto& got : service_.received()) {
    EXPECT_EQ(got.kind, "66");
    // Skips the session digit and the colon, so "1:7" gives 7. The prefix is two characters long
    // for every request because i % 3 has one digit.
    order[got.service + "/" + got.session].push_back(std::stoi(got.body.substr(2)));
  }
  // Two services times three sessions.
  EXPECT_EQ(order.size(), 6u);
  for (const auto& [queue, numbers] : order) {
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end())) << queue;
  }
}

TEST_F(CloudClientTest, RequestWithoutCallbackStillGoesOut) {
  Start(Config());
  ASSERT_EQ(Async("S", "fire and forget", nullptr), ozo::rcOk);
  // Without a callback nothing on the client's side tells when the request has gone out, so the
  // test waits for the service to see it.
  ASSERT_TRUE(service_.WaitForRequests(1));
  EXPECT_EQ(service_.received()[0].body, "fire and forget");
}

TEST_F(CloudClientTest, FlushQueueSendsWhatItsQueueHolds) {
  CloudClientConfig config = Config();
  // The longest delay the client accepts, ten minutes. Nothing leaves a queue by itself during the
  // test, so whatever arrives was flushed.
  config.queue_delay_ms = 600000;
  Start(config);
  auto held_session = NewSession();
  auto flushed_session = NewSession();
  auto held = NewCallback();
  auto flushed = NewCallback();
  ASSERT_EQ(Async("S", "held", held.get(), held_session.get()), ozo::rcOk);
  ASSERT_EQ(Async("S", "flushed", flushed.get(), flushed_session.get()), ozo::rcOk);

  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("S"), flushed_session.get()), ozo::rcOk);
  ASSERT_TRUE(flushed->WaitAnswered());
  EXPECT_EQ(flushed->result(), 0);
  // Both requests name the same service, so this shows that a flush is limited to the queue of the
  // given session.
  EXPECT_EQ(held->calls(), 0);
  ASSERT_EQ(service_.received().size(), 1u);
  EXPECT_EQ(service_.received()[0].body, "flushed");

  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("S"), held_session.get()), ozo::rcOk);
  ASSERT_TRUE(held->WaitAnswered());
  EXPECT_EQ(held->result(), 0);
  // Flushing an empty queue succeeds (the queue sender reads a 1 as "wait on").
  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("S"), held_session.get()), ozo::rcOk);
}

TEST_F(CloudClientTest, CancelWithdrawsAQueuedRequest) {
  CloudClientConfig config = Config();
  config.queue_delay_ms = 600000;
  Start(config);
  auto cancelled = NewCallback();
  auto kept = NewCallback();
  ASSERT_EQ(Async("S", "cancelled", cancelled.get()), ozo::rcOk);
  ASSERT_EQ(Async("S", "kept", kept.get()), ozo::rcOk);
  EXPECT_EQ(async_->CancelRequest(cancelled.get()), ozo::rcOk);
  // The first cancel took the request out of its queue, so the second finds nothing and says
  // rcFalse, which is not an error.
  EXPECT_EQ(async_->CancelRequest(cancelled.get()), ozo::rcFalse);
  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("S"), nullptr), ozo::rcOk);
  ASSERT_TRUE(kept->WaitAnswered());
  // After shutdown no answer can be outstanding, so a count of zero means that the withdrawn
  // request is never answered, not even as cancelled.
  client_->Shutdown();
  EXPECT_EQ(cancelled->calls(), 0);
  ASSERT_EQ(service_.received().size(), 1u);
  EXPECT_EQ(service_.received()[0].body, "kept");
}

TEST_F(CloudClientTest, CancelFromInsideOnResponseDoesNotDeadlock) {
  Start(Config());
  auto callback = NewCallback();
  // Starts with a value other than the expected one, so the check below fails if the hook never
  // ran.
  ozo::ResultCode inner = ozo::rcOk;
  // Cancels the very request that is being answered. A sender that held its lock during the
  // callback, or waited in CancelRequest for the running callback to end, would hang here. The
  // captures are references, so the callback does not keep itself alive through its own hook.
  callback->SetHook([&](ozo::ResultCode) { inner = async_->CancelRequest(callback.get()); });
  ASSERT_EQ(Async("S", "x", callback.get()), ozo::rcOk);
  ASSERT_TRUE(callback->WaitAnswered());
  client_->Shutdown();
  EXPECT_EQ(inner, ozo::rcFalse);
  EXPECT_EQ(callback->calls(), 1);
}

TEST_F(CloudClientTest, ShutdownAnswersQueuedAndStopsRunningRequests) {
  CloudClientConfig config = Config();
  // With ten minutes for both the time-out and the queue delay, only Shutdown can end these
  // requests within the test.
  config.request_timeout_ms = 600000;
  config.queue_delay_ms = 600000;
  Start(config);
  service_.SetScript(
      [this](const httplib::Request&, httplib::Response&) { service_.WaitAtGate(); });
  auto running_session = NewSession();
  auto running = NewCallback();
  ASSERT_EQ(Async("S", "running", running.get(), running_session.get()), ozo::rcOk);
  ASSERT_EQ(async_->FlushQueue(ozo::types::string_t("S"), running_session.get()), ozo::rcOk);
  // Makes sure that the first request is really in progress at the service, and not still queued,
  // when Shutdown comes.
  ASSERT_TRUE(service_.WaitForRequests(1));
  std::vector<ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(NewCallback());
    // These use the default session, so the flush of the other queue did not touch them and they
    // stay unsent.
    ASSERT_EQ(Async("S", "queued", queued.back().get()), ozo::rcOk);
  }

  client_->Shutdown();
  // Read without waiting: Shutdown must have made every outstanding callback before it returns.
  EXPECT_EQ(running->calls(), 1);
  EXPECT_EQ(running->result(), ozo::rcOperationCancelled);
  for (const auto& callback : queued) {
    EXPECT_EQ(callback->calls(), 1);
    EXPECT_EQ(callback->result(), ozo::rcOperationCancelled);
  }
  EXPECT_EQ(service_.received().size(), 1u);

  auto late = NewCallback();
  // After shutdown a request is refused by the return value alone; its callback is not called as
  // well.
  EXPECT_EQ(Async("S", "late", late.get()), ozo::rcInvalidState);
  EXPECT_EQ(Sync("S", "late"), ozo::rcInvalidState);
  EXPECT_EQ(async_->FlushQueue(ozo::types::string_t("S"), nullptr), ozo::rcInvalidState);
  EXPECT_EQ(late->calls(), 0);
}

TEST_F(CloudClientTest, SessionsHaveTheirOwnIdsAndForeignOnesAreRefused) {
  Start(Config());
  auto first = NewSession();
  auto second = NewSession();
  EXPECT_NE(IdOf(first), IdOf(second));
  EXPECT_NE(IdOf(first), 0u);
  ASSERT_EQ(Sync("S", "a", nullptr, 0, first.get()), 0);
  ASSERT_EQ(Sync("S", "b", nullptr, 0, nullptr), 0);
  ASSERT_EQ(Sync("S", "c", nullptr, 0, nullptr), 0);
  auto received = service_.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].session, Hex(IdOf(first)));
  // Requests without a session share one default session with an id of its own, different from
  // that of the created session.
  EXPECT_EQ(received[1].session, received[2].session);
  EXPECT_NE(received[1].session, received[0].session);
  EXPECT_EQ(first->GetId(nullptr), ozo::rcInvalidArgument);
}

TEST_F(CloudClientTest, SenderAnswersQueryInterfaceForItsFacets) {
  Start(Config());
  ozo::ref_ptr<ozo::ISyncBufferSender> sync;
  ozo::ref_ptr<vyn::ISessionFactory> factory;
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor;
  EXPECT_EQ(async_.As(sync), ozo::rcOk);
  EXPECT_EQ(sync.get(), sync_.get());
  EXPECT_EQ(sync_.As(factory), ozo::rcOk);
  // Without the service's public key there is no encryptor.
  EXPECT_EQ(async_.As(encryptor), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(encryptor, nullptr);
  ozo::ref_ptr<ozo::IObject> identity;
  EXPECT_EQ(sync_.As(identity), ozo::rcOk);
  // The sender must give the same IObject pointer whichever interface is asked, so that callers
  // can compare objects by it.
  EXPECT_EQ(identity.get(), static_cast<ozo::IObject*>(async_.get()));
}

TEST_F(CloudClientTest, EncryptorSealsForTheServiceKey) {
  vyn_test::TempDir dir;
  GenerateKeyPair(dir.NarrowPath("s.key"), dir.NarrowPath("s.pub"), 2048);
  CloudClientConfig config = Config();
  config.public_key_path = dir.NarrowPath("s.pub");
  // The id is not derived from the key: Encrypt hands back the configured number unchanged.
  config.public_key_id = 0x1234;
  Start(config);
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor;
  ASSERT_EQ(async_.As(encryptor), ozo::rcOk);

  std::string payload = "statistic payload";
  ozo::types::byte_range_t range = Range(payload);
  ozo::types::bytes_t sealed;
  ozo::types::bytes_t key;
  uint32_t key_id = 0;
  ASSERT_EQ(encryptor->Encrypt(&range, &sealed, &key, &key_id), ozo::rcOk);
  EXPECT_EQ(key_id, 0x1234u);
  // Opening needs both outputs, the sealed payload and the key returned with it, together with the
  // private half of the pair.
  std::vector<uint8_t> plain =
      DecryptPayload(RsaKey::LoadPrivate(dir.NarrowPath("s.key")), sealed, key);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), payload);
  EXPECT_EQ(encryptor->Encrypt(nullptr, &sealed, &key, &key_id), ozo::rcInvalidArgument);
  EXPECT_EQ(encryptor->Encrypt(&range, nullptr, &key, &key_id), ozo::rcInvalidArgument);
}

TEST_F(CloudClientTest, ChecksStartFromSettingsAndSwitchWhileRunning) {
  CloudClientConfig config = Config();
  // The permission setting keeps its default, which grants, so the first round checks two refusals
  // beside one grant and the second round turns all three around.
  config.member = false;
  config.status_ok = false;
  Start(config);
  auto checks = client_->checks();
  ozo::types::vector_t<uint32_t> permission{3};
  EXPECT_EQ(checks->IsMember(), ozo::rcFalse);
  EXPECT_EQ(checks->CheckPermissions(permission), ozo::rcOk);
  EXPECT_EQ(checks->CheckStatus(), ozo::rcFalse);
  checks->SetMember(true);
  checks->SetPermitted(false);
  checks->SetStatusOk(true);
  EXPECT_EQ(checks->IsMember(), ozo::rcOk);
  EXPECT_EQ(checks->CheckPermissions(permission), ozo::rcFalse);
  // An empty list asks for nothing and is granted even while permissions are switched off.
  EXPECT_EQ(checks->CheckPermissions({}), ozo::rcOk);
  EXPECT_EQ(checks->CheckStatus(), ozo::rcOk);
  ozo::ref_ptr<vyn::IVynStatusChecker> status;
  EXPECT_EQ(ozo::ref_ptr<vyn::IVynMembershipCheck>(checks.get()).As(status), ozo::rcOk);
}

TEST_F(CloudClientTest, BadSettingsAreRefusedAtStart) {
  vyn_test::TempDir dir;
  // The temporary stream closes at the end of the statement, so the text is on disk before the key
  // is loaded. The file exists and can be read, but holds no key.
  std::ofstream(dir.NarrowPath("not.pem")) << "no key";
  // Each copy is valid except for the one field changed below, so each refusal has a single cause.
  // The value 65 lies just above the limit of 64 connections.
  std::vector<CloudClientConfig> invalid(7, Config());
  invalid[0].base_url = "ftp://127.0.0.1";
  invalid[1].worker_threads = 0;
  invalid[2].request_timeout_ms = 0;
  invalid[3].max_response_bytes = 0;
  invalid[4].base_url = "https://127.0.0.1";
  invalid[5].connections = 0;
  invalid[6].connections = 65;
  for (const CloudClientConfig& config : invalid) {
    EXPECT_THROW(CloudClient client(config), std::invalid_argument);
  }
  CloudClientConfig bad_key = Config();
  bad_key.public_key_path = dir.NarrowPath("not.pem");
  // A bad key file is reported with a different exception type than a setting that is out of
  // range.
  EXPECT_THROW(CloudClient client(bad_key), PayloadCryptoError);
}

}  // namespace
}  // namespace cloud
