// The cloud client's record senders against a scripted service on loopback, with the reference
// host's binary serializer and its test records: an Envelope holding an Upload as the request,
// a Note as the packet header, an AnswerBox holding an Accept as the response.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "cloud/record_codec.h"
#include "tests/support/cloud/recording_callback.h"
#include "tests/support/cloud/scripted_service.h"
#include "tests/support/refhost/binary_serializer_fixture.h"
#include "tests/support/refhost/binary_test_records.h"
#include "vynclnt/async_serializable_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/session_factory.h"
#include "vynclnt/sync_serializable_sender.h"

namespace cloud {
namespace {

using namespace binser_test;
using cloud_test::ScriptedService;

// Writes 16 lowercase digits with leading zeros, the form of a session id in a request's target:
// 26 becomes 000000000000001a. The buffer's 17th character is the terminator.
std::string Hex(uint64_t id) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(id));
  return text;
}

// Runs a real client against a service on loopback. A test scripts the answer, sends through
// `sync_` or `async_`, and then reads what the service received.
class RecordSenderTest : public refhost::BinarySerializerTest {
 protected:
  void SetUp() override { Start(CloudClientConfig()); }
  // The client uses the fixture's serializer, allocator and tracer, so it is shut down before the
  // base class takes them down.
  void TearDown() override {
    client_->Shutdown();
    BinarySerializerTest::TearDown();
  }

  // Starts a client of the scripted service with the record serializer; `config` gives the
  // settings other than the address.
  void Start(CloudClientConfig config) {
    // The address and the timeout are overwritten whatever `config` holds; other settings are
    // passed on.
    config.base_url = service_.base_url();
    config.request_timeout_ms = 5000;
    // A test may call Start again: this replaces the client made in SetUp, and both senders are
    // fetched anew below.
    client_ = CreateCloudClient(config, ozo::ref_ptr<ozo::ITracer>(tracer()));
    // Has to precede the request for the sender, as a client without a serializer gives out none.
    client_->UseRecordSerializer(ozo::ref_ptr<ozo::IBinarySerializer>(serializer()),
                                 ozo::ref_ptr<ozo::IAllocator>(allocator()));
    sync_ = client_->sync_serializable_sender();
    ASSERT_TRUE(sync_);
    ASSERT_EQ(sync_.As(async_), ozo::rcOk);
  }
  ozo::ref_ptr<vyn::IVynSession> NewSession() {
    ozo::ref_ptr<vyn::ISessionFactory> factory;
    // The session factory is reached through the sender, so the sessions belong to the client that
    // the test sends with.
    EXPECT_EQ(sync_.As(factory), ozo::rcOk);
    ozo::ref_ptr<vyn::IVynSession> session;
    EXPECT_EQ(factory->CreateSession(session.put()), ozo::rcOk);
    return session;
  }
  static uint64_t IdOf(const ozo::ref_ptr<vyn::IVynSession>& session) {
    uint64_t id = 0;
    EXPECT_EQ(session->GetId(&id), ozo::rcOk);
    return id;
  }
  // An envelope pointing at `upload`, owned by the caller.
  static Envelope EnvelopeOf(Upload& upload) {
    Envelope envelope;
    envelope.version = 1;
    envelope.request.Point(upload);
    return envelope;
  }
  // The binary form of an AnswerBox holding an Accept with `block_size`.
  std::string AcceptAnswer(uint32_t block_size) {
    Accept accept;
    accept.blockSize = block_size;
    AnswerBox box;
    box.answer.Point(accept);
    refhost::Bytes bytes = Encode(box);
    // The box only points at the local record, so it is emptied once the bytes are written.
    box.answer.Reset();
    return std::string(bytes.begin(), bytes.end());
  }
  // Lets the service answer every request with `body` and the result header `result`.
  void AnswerWith(std::string body, std::string result = "0", int status = 200) {
    // The lambda captures copies because the service runs it after this function has returned.
    service_.SetScript([body, result, status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("X-Vyn-Result", result);
      res.set_content(body, "application/octet-stream");
    });
  }
  // The header and request of a received body, decoded; false when the body does not split.
  bool Unpack(const std::string& body, Note* header, Upload* upload) {
    RecordRequestParts parts;
    if (!SplitRecordRequestBody(body, parts)) {
      return false;
    }
    if (header != nullptr) {
      EXPECT_EQ(Decode(refhost::Bytes(parts.header.begin(), parts.header.end()), *header),
                ozo::rcOk);
    } else {
      EXPECT_TRUE(parts.header.empty());
    }
    Envelope envelope;
    EXPECT_EQ(Decode(refhost::Bytes(parts.request.begin(), parts.request.end()), envelope),
              ozo::rcOk);
    EXPECT_EQ(envelope.request.TypeId(), ozo::kRecordTypeId<Upload>);
    // The record is copied out because the envelope that holds it ends with this function. If the
    // envelope holds something else, `upload` keeps its old value.
    if (const auto* held = dynamic_cast<Upload*>(envelope.request.Get())) {
      *upload = *held;
    }
    return true;
  }
  ozo::ResultCode SyncRequest(Envelope& request, AnswerBox& response, Note* header,
                              vyn::IVynSession* session = nullptr) {
    ozo::SerObjRef request_ref = ozo::MakeSerObjRef(request);
    ozo::SerObjRef response_ref = ozo::MakeSerObjRef(response);
    // Stays empty without a header, and a null pointer is then passed in its place, since a
    // reference lacking its block is refused.
    ozo::SerObjRef header_ref;
    if (header != nullptr) {
      header_ref = ozo::MakeSerObjRef(*header);
    }
    ozo::RequestOptions options;
    // This kind appears as kind=20 in the target of the request.
    options.kind = ozo::kRequestKindP2PExchange;
    return sync_->MakeSyncRequest(ozo::types::string_t("P2P"), session, &request_ref, &response_ref,
                                  &options, header != nullptr ? &header_ref : nullptr);
  }

  // Declared first and so destroyed last, after the client and the senders that talk to it.
  ScriptedService service_;
  std::unique_ptr<CloudClient> client_;
  ozo::ref_ptr<vyn::ISyncSerializableSender> sync_;
  ozo::ref_ptr<vyn::IAsyncSerializableSender> async_;
};

TEST_F(RecordSenderTest, RecordSendersComeOnlyWithASerializer) {
  // Built directly and not through Start, which would give it a serializer.
  CloudClientConfig config;
  config.base_url = service_.base_url();
  auto bare = CreateCloudClient(config);
  EXPECT_FALSE(bare->sync_serializable_sender());
  ozo::ref_ptr<vyn::ISyncSerializableSender> none;
  // Asking the buffer sender for the record interface must fail as well, not just the client's own
  // accessor.
  EXPECT_EQ(bare->async_sender().As(none), ozo::rcInterfaceNotSupported);

  // With one, every sender interface is a view of the same object.
  ozo::ref_ptr<ozo::IObject> from_records;
  ozo::ref_ptr<ozo::IObject> from_buffers;
  ASSERT_EQ(async_.As(from_records), ozo::rcOk);
  ASSERT_EQ(client_->async_sender().As(from_buffers), ozo::rcOk);
  EXPECT_EQ(from_records.get(), from_buffers.get());
  ozo::ref_ptr<vyn::ISyncSerializableSender> back;
  EXPECT_EQ(client_->sync_sender().As(back), ozo::rcOk);
  EXPECT_EQ(back.get(), sync_.get());
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor;
  EXPECT_EQ(sync_.As(encryptor), ozo::rcInterfaceNotSupported) << "no public key configured";
}

TEST_F(RecordSenderTest, SyncRoundTripCreatesTheResponseRecordNamedByItsTypeId) {
  // The result 1 differs from rcOk, so the check below shows that the service's own success code
  // is passed on and that the answer is still decoded with it.
  AnswerWith(AcceptAnswer(300000), "1");
  auto session = NewSession();
  Upload upload;
  upload.source = 1;
  upload.object = {0xAA, 0xBB};
  upload.contents = {1, 2, 3, 4};
  Envelope request = EnvelopeOf(upload);
  Note header{u"protocol 1", true};
  AnswerBox response;
  EXPECT_EQ(SyncRequest(request, response, &header, session.get()), 1) << "the service's result";

  ASSERT_EQ(response.answer.TypeId(), ozo::kRecordTypeId<Accept>);
  EXPECT_EQ(response.answer.Owner(), allocator()) << "the holder owns the record it received";
  auto* accept = dynamic_cast<Accept*>(response.answer.Get());
  ASSERT_NE(accept, nullptr);
  EXPECT_EQ(accept->blockSize, 300000u);

  auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/v1/records/P2P?session=" + Hex(IdOf(session)) + "&kind=20");
  Note sent_header;
  Upload sent_upload;
  ASSERT_TRUE(Unpack(received[0].body, &sent_header, &sent_upload));
  EXPECT_EQ(sent_header, header);
  EXPECT_EQ(sent_upload, upload);
  EXPECT_EQ(request.request.Get(), &upload) << "the caller's request is left as it was";
}

TEST_F(RecordSenderTest, SyncRequestWithoutHeaderOrResponseRecord) {
  // This body would fail to decode, so rcOk below proves that it was not tried.
  AnswerWith("not a record");
  Upload upload;
  Envelope request = EnvelopeOf(upload);
  ozo::SerObjRef request_ref = ozo::MakeSerObjRef(request);
  EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t("P2P"), nullptr, &request_ref, nullptr,
                                   nullptr, nullptr),
            ozo::rcOk)
      << "an answer nobody reads is not decoded";
  auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  Upload sent;
  EXPECT_TRUE(Unpack(received[0].body, nullptr, &sent));
  // Null options are sent as kind 0.
  EXPECT_NE(received[0].target.find("&kind=0"), std::string::npos);
}

TEST_F(RecordSenderTest, AnswerThatDoesNotDecodeIsAFailureAndLeavesNoRecord) {
  const std::string good = AcceptAnswer(7);
  // Keeps the first 8 bytes and puts four 0x11 bytes in place of the rest, where the type id of
  // the held record is read.
  std::string unknown_held = good.substr(0, 8) + std::string("\x11\x11\x11\x11", 4);
  std::string other_record = good;
  other_record[4] = 0x01;  // the header names Note instead of AnswerBox
  // The cases vary one valid answer, so each failure comes from the single change its name gives.
  // The truncated and the extended body are both off by one byte.
  struct Case {
    const char* name;
    std::string body;
    ozo::ResultCode expected;
  } cases[] = {
      {"empty", "", ozo::rcInvalidSize},
      {"truncated", good.substr(0, good.size() - 1), ozo::rcInvalidSize},
      {"trailing bytes", good + "x", ozo::rcInvalidSize},
      {"no magic", "XYZ" + good.substr(3), ozo::rcInvalidSignature},
      {"unknown held type", unknown_held, ozo::rcInvalidType},
      {"another record", other_record, ozo::rcInvalidType},
  };
  Upload upload;
  Envelope request = EnvelopeOf(upload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.body);
    AnswerBox response;
    Accept stale;
    // The holder starts out filled, so finding it empty later shows that the failed decoding
    // cleared it and did not merely leave it alone.
    response.answer.Point(stale);
    // Drops the messages of earlier cases, so the text looked for below must come from this one.
    tracer()->Clear();
    EXPECT_EQ(SyncRequest(request, response, nullptr), c.expected);
    EXPECT_TRUE(response.answer.Empty());
    // The expected text stops before the result code, as that differs between the cases, but it
    // includes the exact size of the body, 0 for the empty one.
    EXPECT_TRUE(tracer()->Contains("vynclnt\tBufferSender::MakeSyncRequest() the answer (" +
                                   std::to_string(c.body.size()) +
                                   " bytes) does not decode into the response record for service "
                                   "P2P; result "));
  }
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(RecordSenderTest, RefusedRequestReturnsTheServiceFailureWithoutDecoding) {
  // A result header decides over the HTTP status. Where it is empty the status is translated: 503
  // gives rcNotReady and 500 gives rcUnspecifiedError.
  struct Case {
    int status;
    std::string result;
    ozo::ResultCode expected;
  } cases[] = {
      {400, std::to_string(ozo::rcNotSupported), ozo::rcNotSupported},
      {403, std::to_string(ozo::rcProhibited), ozo::rcProhibited},
      {503, "", ozo::rcNotReady},
      {500, "", ozo::rcUnspecifiedError},
  };
  Upload upload;
  Envelope request = EnvelopeOf(upload);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The body would decode well, so an empty holder can only mean that it was not read.
    AnswerWith(AcceptAnswer(1), c.result, c.status);
    AnswerBox response;
    EXPECT_EQ(SyncRequest(request, response, nullptr), c.expected);
    EXPECT_TRUE(response.answer.Empty()) << "the body of a refusal is not read";
  }
}

TEST_F(RecordSenderTest, BadArgumentsAndUnwritableRecordsSendNothing) {
  Upload upload;
  Envelope request = EnvelopeOf(upload);
  Markers unwritable;  // more elements that encode to nothing than the serializer writes
  unwritable.marks.resize(ozo::kBinaryMaxEmptyElements + 1);
  AnswerBox response;
  ozo::SerObjRef good = ozo::MakeSerObjRef(request);
  ozo::SerObjRef bad = ozo::MakeSerObjRef(unwritable);
  ozo::SerObjRef answer = ozo::MakeSerObjRef(response);
  // Names a record but no block. It serves below both as a response and as a header.
  ozo::SerObjRef no_meta{&response, nullptr, nullptr};
  // `expected` is the result of the synchronous call. The asynchronous call takes neither a
  // response nor a header, so cases that are wrong only there succeed with it.
  struct Case {
    const char* name;
    std::string service;
    const ozo::SerObjRef* request;
    const ozo::SerObjRef* response;
    const ozo::SerObjRef* header;
    ozo::ResultCode expected;
  } cases[] = {
      {"no request", "P2P", nullptr, &answer, nullptr, ozo::rcInvalidArgument},
      {"response without block", "P2P", &good, &no_meta, nullptr, ozo::rcInvalidArgument},
      {"header without block", "P2P", &good, &answer, &no_meta, ozo::rcInvalidArgument},
      {"unwritable request", "P2P", &bad, &answer, nullptr, ozo::rcInvalidSize},
      {"empty service", "", &good, &answer, nullptr, ozo::rcInvalidArgument},
      {"long service", std::string(257, 's'), &good, &answer, nullptr, ozo::rcInvalidSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sync_->MakeSyncRequest(ozo::types::string_t(c.service), nullptr, c.request,
                                     c.response, nullptr, c.header),
              c.expected);
    // Two cases meet this condition, the response and the header without block. Their requests are
    // queued and are the two awaited further down.
    EXPECT_EQ(
        async_->MakeRequest(ozo::types::string_t(c.service), nullptr, c.request, nullptr, nullptr),
        c.request == &good && c.service == "P2P" ? ozo::rcOk : c.expected);
  }
  // The header is written while it is being set, so its failure is reported here and not by a
  // later request.
  EXPECT_EQ(async_->SetPacketHeader(ozo::types::string_t("P2P"), nullptr, &bad),
            ozo::rcInvalidSize);
  EXPECT_TRUE(tracer()->Contains(
      "vynclnt\tBufferSender::MakeSyncRequest() cannot write the request records for service P2P; "
      "result 0x8000005c"));
  // Only the two asynchronous requests with a good request and service went out.
  ASSERT_EQ(async_->FlushQueue(ozo::types::string_t("P2P"), nullptr), ozo::rcOk);
  ASSERT_TRUE(service_.WaitForRequests(2));
  for (const auto& received : service_.received()) {
    EXPECT_EQ(received.target.rfind("/v1/records/P2P?", 0), 0u) << received.target;
  }
  // WaitForRequests returns once two have arrived, which does not rule out a third. The count is
  // therefore taken again after the shutdown. TearDown shuts the client down a second time.
  client_->Shutdown();
  EXPECT_EQ(service_.received().size(), 2u);
}

// With one connection the service sees the queue's requests in the order they were made.
TEST_F(RecordSenderTest, QueuedRequestsCarryTheHeaderSetBeforeThemAndLeaveOnFlush) {
  CloudClientConfig config;
  config.queue_delay_ms = 600000;  // nothing leaves before FlushQueue
  config.connections = 1;
  Start(config);
  auto session = NewSession();
  Note first{u"first", false};
  Note second{u"second", true};
  // Kept outside the loop because the received requests are compared with them at the end.
  Upload uploads[3];
  ozo::RequestOptions options;
  options.kind = ozo::kRequestKindP2PUpload;
  auto callback = cloud_test::NewCallback();
  const ozo::types::string_t p2p("P2P");

  ozo::SerObjRef first_ref = ozo::MakeSerObjRef(first);
  ozo::SerObjRef second_ref = ozo::MakeSerObjRef(second);
  ASSERT_EQ(async_->SetPacketHeader(p2p, session.get(), &first_ref), ozo::rcOk);
  for (int i = 0; i < 3; ++i) {
    // Gives the contents {0}, {1, 1} and {2, 2, 2}, so a request that arrives out of order is
    // noticed.
    uploads[i].contents.assign(static_cast<size_t>(i + 1), static_cast<uint8_t>(i));
    // The envelope and its reference end with each pass, long before the flush, so MakeRequest has
    // to write the record before it returns.
    Envelope request = EnvelopeOf(uploads[i]);
    ozo::SerObjRef ref = ozo::MakeSerObjRef(request);
    ASSERT_EQ(
        async_->MakeRequest(p2p, session.get(), &ref, i == 2 ? callback.get() : nullptr, &options),
        ozo::rcOk);
    // Changes the header after each request: request 0 goes with `first`, request 1 with `second`,
    // and null then removes the header for request 2. Requests already queued must keep the header
    // they were made with.
    ASSERT_EQ(async_->SetPacketHeader(p2p, session.get(), i == 0 ? &second_ref : nullptr),
              ozo::rcOk);
  }
  EXPECT_TRUE(service_.received().empty()) << "queued until flushed";
  // Set while the requests are still queued, so the answer to the last one carries this result and
  // body.
  AnswerWith("done", "2");
  ASSERT_EQ(async_->FlushQueue(p2p, session.get()), ozo::rcOk);
  ASSERT_TRUE(service_.WaitForRequests(3));
  ASSERT_TRUE(callback->WaitAnswered());
  EXPECT_EQ(callback->result(), 2);
  // The callback gets the bytes of the answer as they came; "done" is no record and is not
  // decoded.
  EXPECT_EQ(callback->data(), "done");

  auto received = service_.received();
  ASSERT_EQ(received.size(), 3u);
  // Null stands for a request without a header, for which Unpack insists on an empty header part.
  const Note* expected_headers[] = {&first, &second, nullptr};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(received[i].target, "/v1/records/P2P?session=" + Hex(IdOf(session)) + "&kind=22");
    Note header;
    Upload sent;
    ASSERT_TRUE(
        Unpack(received[i].body, expected_headers[i] != nullptr ? &header : nullptr, &sent));
    if (expected_headers[i] != nullptr) {
      EXPECT_EQ(header, *expected_headers[i]);
    }
    EXPECT_EQ(sent, uploads[i]) << "in the order they were made";
  }
}

TEST_F(RecordSenderTest, HeadersBelongToTheirServiceAndSession) {
  auto session = NewSession();
  auto other = NewSession();
  Note header{u"h", false};
  ozo::SerObjRef header_ref = ozo::MakeSerObjRef(header);
  // The header is set for one pair of service and session. Each request below differs from that
  // pair in one respect: the service, another session, or no session at all.
  ASSERT_EQ(async_->SetPacketHeader(ozo::types::string_t("P2P"), session.get(), &header_ref),
            ozo::rcOk);
  Upload upload;
  Envelope request = EnvelopeOf(upload);
  // One reference serves all three requests, as a call does not use it up.
  ozo::SerObjRef ref = ozo::MakeSerObjRef(request);
  ASSERT_EQ(async_->MakeRequest(ozo::types::string_t("S"), session.get(), &ref, nullptr, nullptr),
            ozo::rcOk);
  ASSERT_EQ(async_->MakeRequest(ozo::types::string_t("P2P"), other.get(), &ref, nullptr, nullptr),
            ozo::rcOk);
  ASSERT_EQ(async_->MakeRequest(ozo::types::string_t("P2P"), nullptr, &ref, nullptr, nullptr),
            ozo::rcOk);
  // There is no FlushQueue here: with the default settings from SetUp the requests leave on their
  // own. Their order does not matter, since none may carry a header.
  ASSERT_TRUE(service_.WaitForRequests(3));
  for (const auto& received : service_.received()) {
    SCOPED_TRACE(received.target);
    Upload sent;
    EXPECT_TRUE(Unpack(received.body, nullptr, &sent));
  }
}

}  // namespace
}  // namespace cloud
