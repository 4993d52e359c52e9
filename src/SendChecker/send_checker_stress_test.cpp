// Decisions, reports, queries and re-reads of one send policy from several threads at once.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "SendChecker/send_checker.h"
#include "SendChecker/send_decision.h"
#include "ozo/text.h"
#include "tests/support/policy/policy_test_host.h"

namespace vyn {
namespace {

using vyn_test::Item;
using vyn_test::Settings;

// The round and thread counts feed the exact totals checked at the end: 4 * 1500 = 6000 draws for
// each of A and B, and 2 * 1500 = 3000 reports of A. The reports must stay below the amount of A,
// 1000000, or decisions of A would start to be refused.
constexpr int kDecisionThreads = 4;
constexpr int kReportThreads = 2;
constexpr int kRounds = 1500;
constexpr int kReloads = 60;

// Replays the generator from seed 1 on one thread and drops the draws themselves. A statistic must
// end with this seed after that many draws, in whatever order the threads made them; a lost update
// would leave an earlier seed.
uint32_t SeedAfter(int draws) {
  uint32_t seed = 1;
  for (int i = 0; i < draws; ++i) {
    NextDraw(seed);
  }
  return seed;
}

class SendCheckerStressTest : public vyn_test::PolicyHostFixture {};

TEST_F(SendCheckerStressTest, ConcurrentDecisionsReportsQueriesAndReReadsLoseNothing) {
  WritePlainSettings(Settings({Item({{"id", "A"},
                                     {"probability", "100"},
                                     {"amount", "1000000"},
                                     {"time", "24"},
                                     {"streamId", "SA"},
                                     {"params", "a"}}),
                               Item({{"id", "B"}, {"probability", "50"}, {"service", "SB"}})},
                              {Item({{"id", "SA"}, {"sizeLimit", "8"}})}));
  auto policy = Create();
  ASSERT_TRUE(policy);
  auto reports = As<IVynSendInfoUpdater>(policy);
  auto streams = As<IVynPersistentStream>(policy);
  auto info = As<IVynStatInfoProvider>(policy);

  // The count must equal the number of threads that wait here, 4 + 2 + 2 = 8, the last two being
  // the query thread and the re-read thread. With a larger count all of them would wait forever.
  std::latch start(kDecisionThreads + kReportThreads + 2);
  std::vector<std::thread> threads;
  // Each decision thread writes only its own slot and the slots are read after the joins, so plain
  // integers are enough.
  std::vector<int> sent_a(kDecisionThreads, 0);
  for (int t = 0; t < kDecisionThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        sent_a[t] += policy->NeedToSend(u"A") == ozo::rcOk ? 1 : 0;
        // Which thread gets a passing draw of B varies from run to run, so the result is dropped;
        // only the number of draws matters.
        policy->NeedToSend(u"B");
      }
    });
  }
  for (int t = 0; t < kReportThreads; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(reports->DataSent(u"A"), ozo::rcOk);
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    StreamInfo stream;
    ozo::types::string_t text;
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(streams->GetStatStreamInfo(u"A", stream), ozo::rcOk);
      EXPECT_EQ(stream.sizeLimit, 8u);
      // This stream is not in the settings, so disabling it changes the stream counters under load
      // without blocking A, whose stream is SA.
      EXPECT_EQ(streams->DisableStream(u"Elsewhere"), ozo::rcOk);
      EXPECT_EQ(streams->MembershipCheck(u"B"), ozo::rcOk);
      EXPECT_EQ(info->GetStatService(u"B", text), ozo::rcOk);
      EXPECT_EQ(policy->GetParams(u"A", text), ozo::rcOk);
      EXPECT_EQ(text, "a");
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    updater::UpdateInfo update;
    update.component = u"VYN";
    update.files.resize(1);
    update.files[0].filename = u"vyn_helper.xms";
    for (int i = 0; i < kReloads; ++i) {
      EXPECT_EQ(updates_->Fire(update), ozo::rcOk);
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int sent : sent_a) {
    EXPECT_EQ(sent, kRounds) << "every decision of A passes";
  }
  // The four references share one object, which goes away only with the last of them. The saved
  // counters are read after that.
  info.reset();
  streams.reset();
  reports.reset();
  policy.reset();

  // Every draw advanced its generator exactly once and every report was counted.
  StatisticStorage saved = SavedCounters();
  ASSERT_EQ(saved.items.size(), 2u);
  for (const StatisticItemStorage& item : saved.items) {
    EXPECT_EQ(item.seed, SeedAfter(kDecisionThreads * kRounds)) << ozo::ToUtf8(item.id);
  }
  // Either statistic may be first in the saved list, so A is looked up by its id.
  const StatisticItemStorage& a = saved.items[0].id == u"A" ? saved.items[0] : saved.items[1];
  // The reports fall into one window of 24 hours, so the amount is their plain total, 3000.
  EXPECT_EQ(a.amount, static_cast<uint32_t>(kReportThreads * kRounds));
  ASSERT_EQ(saved.streamItems.size(), 1u);
  EXPECT_TRUE(saved.streamItems[0].disabled);
}

}  // namespace
}  // namespace vyn
