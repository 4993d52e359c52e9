// Many senders, listings and mode switches at once against one service, then a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service/test_envelopes.h"
#include "service/vynd_service.h"
#include "tests/support/common/temp_dir.h"

namespace vynd {
namespace {

TEST(VyndStressTest, ConcurrentSendsListingsAndModeSwitchesLoseNothing) {
  constexpr int kSenders = 4;
  constexpr int kSendsEach = 40;
  vyn_test::TempDir dir;
  vynd_test::TestKeyPair keys;
  ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  auto service = Service::Start(config, {});
  auto client = vynd_test::StartClient(service->base_url(), keys);
  ozo::ref_ptr<ozo::ISyncBufferSender> sync = client->sync_sender();

  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<bool> sending{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsEach; ++i) {
        std::string body = vynd_test::Encode(vynd_test::ScrambledEnvelope(
            static_cast<uint32_t>(t), vynd_test::Bytes(std::to_string(i))));
        ozo::types::byte_range_t range = ozo::types::ByteRange(body);
        ozo::ResultCode rc =
            sync->MakeSyncRequest(ozo::types::string_t("S"), nullptr, &range, nullptr, nullptr, 0);
        (rc == ozo::rcOk ? accepted : refused)++;
        EXPECT_TRUE(rc == ozo::rcOk || rc == ozo::rcNotReady) << rc;
      }
    });
  }
  std::thread switcher([&] {
    for (uint32_t round = 0; sending; ++round) {
      service->SetMode(round % 2 == 0 ? ServiceMode::RefuseNext(1) : ServiceMode::Accept());
      EXPECT_LE(service->List({}).size(), static_cast<size_t>(kSenders * kSendsEach));
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  sending = false;
  switcher.join();

  EXPECT_EQ(accepted + refused, kSenders * kSendsEach);
  StatisticsFilter all;
  all.limit = kMaxListLimit;
  EXPECT_EQ(service->List(all).size(), static_cast<size_t>(accepted.load()));
  client->Shutdown();
  service->Stop();
}

}  // namespace
}  // namespace vynd
