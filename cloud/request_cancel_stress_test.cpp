// Thread stress of the asynchronous sender over its pool of kept-alive connections:
// CancelRequest racing the delivery of answers, many threads sending at once, and a shutdown
// while requests are in flight on every connection. Run under ThreadSanitizer by the tsan
// preset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_client.h"
#include "tests/support/cloud/recording_callback.h"
#include "tests/support/cloud/scripted_service.h"

namespace cloud {
namespace {

using cloud_test::kTestPatience;

// Counts its answers and notes any that arrives after CancelRequest returned.
class RaceCallback : public vyn::IResponseBuffCallback {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IResponseBuffCallback, ozo::IObject, IResponseBuffCallback>>;

  void OnResponse(ozo::ResultCode, const ozo::types::byte_range_t&) override {
    if (cancel_returned.load()) {
      late.fetch_add(1);
    }
    calls.fetch_add(1);
  }

  std::atomic<bool> cancel_returned{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
};

CloudClientConfig ConfigFor(const cloud_test::ScriptedService& service) {
  CloudClientConfig config;
  config.base_url = service.base_url();
  config.worker_threads = 4;
  config.request_timeout_ms = 5000;
  return config;
}

ozo::ResultCode Send(ozo::IAsyncBufferSender* sender, const std::string& service,
                     vyn::IResponseBuffCallback* callback) {
  static const std::string kBody = "stress";
  ozo::types::byte_range_t range = ozo::types::ByteRange(kBody);
  return sender->MakeAsyncRequest(ozo::types::string_t(service), nullptr, &range, callback,
                                  nullptr);
}

TEST(SenderStressTest, NoAnswerFollowsAReturnedCancel) {
  cloud_test::ScriptedService service;
  auto client = CreateCloudClient(ConfigFor(service));
  auto sender = client->async_sender();
  std::mt19937 random(12345);
  std::vector<ozo::ref_ptr<ozo::HostObject<RaceCallback>>> callbacks;
  std::vector<ozo::ResultCode> cancels;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < deadline; ++round) {
    auto callback = ozo::MakeHostObject<RaceCallback>();
    ASSERT_EQ(Send(sender.get(), "S" + std::to_string(round % 4), callback.get()), ozo::rcOk);
    // Cancel at a different moment of the request's life each round.
    for (int spin = std::uniform_int_distribution<int>(0, 1500)(random); spin > 0; --spin) {
      std::this_thread::yield();
    }
    cancels.push_back(sender->CancelRequest(callback.get()));
    callback->cancel_returned.store(true);
    callbacks.push_back(callback);
  }
  client->Shutdown();
  ASSERT_FALSE(callbacks.empty());
  for (size_t i = 0; i < callbacks.size(); ++i) {
    EXPECT_EQ(callbacks[i]->late.load(), 0) << i;
    // rcOk: withdrawn before an answer was delivered; rcFalse: answered already (or waited for).
    EXPECT_EQ(callbacks[i]->calls.load(), cancels[i] == ozo::rcOk ? 0 : 1) << i;
  }
}

TEST(SenderStressTest, ManyThreadsGetEveryAnswerExactlyOnce) {
  cloud_test::ScriptedService service;
  auto client = CreateCloudClient(ConfigFor(service));
  auto sender = client->async_sender();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::vector<ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>>> callbacks(
      kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        callbacks[t].push_back(cloud_test::NewCallback());
        EXPECT_EQ(Send(sender.get(), "T" + std::to_string((t + i) % 3), callbacks[t].back().get()),
                  ozo::rcOk);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const auto& list : callbacks) {
    for (const auto& callback : list) {
      ASSERT_TRUE(callback->WaitAnswered());
    }
  }
  client->Shutdown();
  for (const auto& list : callbacks) {
    for (const auto& callback : list) {
      EXPECT_EQ(callback->calls(), 1);
      EXPECT_EQ(callback->result(), 0);
    }
  }
  EXPECT_EQ(service.received().size(), static_cast<size_t>(kThreads * kPerThread));
}

// Every third request is held by the service until the end: the shutdown ends those in flight
// (rcOperationCancelled) on whichever connection they went, and answers the queued ones.
TEST(SenderStressTest, ShutdownEndsRequestsInFlightOnEveryConnectionOnce) {
  cloud_test::ScriptedService service;
  std::atomic<int> seen{0};
  service.SetScript([&](const httplib::Request&, httplib::Response&) {
    if (seen.fetch_add(1) % 3 == 2) {
      service.WaitAtGate();
    }
  });
  auto client = CreateCloudClient(ConfigFor(service));
  auto sender = client->async_sender();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 30;
  std::vector<std::vector<ozo::ref_ptr<ozo::HostObject<cloud_test::RecordingCallback>>>> callbacks(
      kThreads);
  std::vector<std::vector<ozo::ResultCode>> cancels(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        callbacks[t].push_back(cloud_test::NewCallback());
        EXPECT_EQ(Send(sender.get(), "P" + std::to_string(t % 2), callbacks[t].back().get()),
                  ozo::rcOk);
        cancels[t].push_back(i % 4 == 0 ? sender->CancelRequest(callbacks[t].back().get())
                                        : ozo::rcFalse);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Some requests are held in flight before the shutdown begins.
  ASSERT_TRUE(service.WaitForRequests(3));
  client->Shutdown();
  int cancelled_by_shutdown = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const auto& callback = callbacks[t][i];
      EXPECT_EQ(callback->calls(), cancels[t][i] == ozo::rcOk ? 0 : 1) << t << "/" << i;
      cancelled_by_shutdown +=
          callback->calls() == 1 && callback->result() == ozo::rcOperationCancelled;
    }
  }
  EXPECT_GT(cancelled_by_shutdown, 0);
}

}  // namespace
}  // namespace cloud
