// The cloud client's senders over its pool of kept-alive connections, against a scripted HTTP
// service on loopback: several requests of one queue in flight, answers exactly once, reuse of
// the connections, and CancelRequest while a request is in flight on a kept connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/cloud_client.h"
#include "tests/support/cloud/recording_callback.h"
#include "tests/support/cloud/scripted_service.h"

namespace cloud {
namespace {

using cloud_test::NewCallback;
using cloud_test::ScriptedService;
using Callback = ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>;

class PooledSenderTest : public ::testing::Test {
 protected:
  void Start(uint32_t connections, uint32_t workers) {
    CloudClientConfig config;
    config.base_url = service_.base_url();
    config.request_timeout_ms = 20000;
    config.connections = connections;
    config.worker_threads = workers;
    client_ = CreateCloudClient(config);
    async_ = client_->async_sender();
    sync_ = client_->sync_sender();
  }
  ozo::ResultCode Async(const std::string& body, vyn::IResponseBuffCallback* callback) {
    ozo::types::byte_range_t range = ozo::types::ByteRange(body);
    return async_->MakeAsyncRequest(ozo::types::string_t("S"), nullptr, &range, callback, nullptr);
  }
  ozo::ResultCode Sync(const std::string& body) {
    ozo::types::byte_range_t range = ozo::types::ByteRange(body);
    return sync_->MakeSyncRequest(ozo::types::string_t("S"), nullptr, &range, nullptr, nullptr, 0);
  }
  // The client ports of the requests received so far, one per connection.
  std::set<int> Connections() const {
    std::set<int> ports;
    for (const ScriptedService::Received& request : service_.received()) {
      ports.insert(request.remote_port);
    }
    return ports;
  }

  ScriptedService service_;
  std::unique_ptr<CloudClient> client_;
  ozo::ref_ptr<ozo::IAsyncBufferSender> async_;
  ozo::ref_ptr<ozo::ISyncBufferSender> sync_;
};

TEST_F(PooledSenderTest, AQueueHasAsManyRequestsInFlightAsConnectionsEachAnsweredOnce) {
  Start(4, 6);
  std::mutex mutex;
  std::condition_variable entered;
  int inside = 0;
  int most_inside = 0;
  service_.SetScript([&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      most_inside = std::max(most_inside, ++inside);
    }
    entered.notify_all();
    service_.WaitAtGate();
    {
      std::lock_guard lock(mutex);
      --inside;
    }
    res.set_content("re:" + req.body, "application/octet-stream");
  });
  std::vector<Callback> callbacks;
  for (int i = 0; i < 12; ++i) {
    callbacks.push_back(NewCallback());
    ASSERT_EQ(Async("b" + std::to_string(i), callbacks.back().get()), ozo::rcOk);
  }
  // Four go out at once while the service holds them.
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(entered.wait_for(lock, cloud_test::kTestPatience, [&] { return inside == 4; }));
  }
  service_.OpenGate();
  for (const Callback& callback : callbacks) {
    ASSERT_TRUE(callback->WaitAnswered());
  }
  client_->Shutdown();
  for (size_t i = 0; i < callbacks.size(); ++i) {
    EXPECT_EQ(callbacks[i]->calls(), 1) << i;
    EXPECT_EQ(callbacks[i]->result(), ozo::rcOk) << i;
    EXPECT_EQ(callbacks[i]->data(), "re:b" + std::to_string(i)) << i;
  }
  EXPECT_EQ(service_.received().size(), callbacks.size());
  EXPECT_EQ(most_inside, 4);
  // Twelve requests over the four connections the pool opened and kept.
  EXPECT_EQ(Connections().size(), 4u);
}

TEST_F(PooledSenderTest, SyncAndAsyncRequestsShareTheKeptConnection) {
  Start(1, 1);
  ASSERT_EQ(Sync("one"), ozo::rcOk);
  Callback callback = NewCallback();
  ASSERT_EQ(Async("two", callback.get()), ozo::rcOk);
  ASSERT_TRUE(callback->WaitAnswered());
  ASSERT_EQ(Sync("three"), ozo::rcOk);
  client_->Shutdown();
  EXPECT_EQ(service_.received().size(), 3u);
  EXPECT_EQ(Connections().size(), 1u);
}

// The answer of a request cancelled while it is in flight is dropped; its connection carries
// the next request.
TEST_F(PooledSenderTest, CancelWhileInFlightOnAKeptConnectionDropsTheAnswer) {
  Start(1, 2);
  Callback first = NewCallback();
  ASSERT_EQ(Async("first", first.get()), ozo::rcOk);
  ASSERT_TRUE(first->WaitAnswered());
  service_.SetScript([this](const httplib::Request&, httplib::Response& res) {
    service_.WaitAtGate();
    res.set_content("late", "application/octet-stream");
  });
  Callback held = NewCallback();
  ASSERT_EQ(Async("held", held.get()), ozo::rcOk);
  ASSERT_TRUE(service_.WaitForRequests(2));
  EXPECT_EQ(async_->CancelRequest(held.get()), ozo::rcOk);
  service_.OpenGate();
  Callback after = NewCallback();
  ASSERT_EQ(Async("after", after.get()), ozo::rcOk);
  ASSERT_TRUE(after->WaitAnswered());
  client_->Shutdown();
  EXPECT_EQ(held->calls(), 0);
  EXPECT_EQ(after->calls(), 1);
  EXPECT_EQ(after->data(), "late");
  EXPECT_EQ(service_.received().size(), 3u);
  EXPECT_EQ(Connections().size(), 1u);
}

}  // namespace
}  // namespace cloud
