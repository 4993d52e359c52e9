// Many threads send through one statistics sender at once: every statistic arrives whole, in its
// own envelope, and nothing is left allocated.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StatSender/stat_scrambler.h"
#include "StatSender/vyn_stat_sender.h"
#include "tests/support/stat_sender/stat_sender_fixture.h"

namespace vyn {
namespace {

class StatSenderStressTest : public vyn_test::StatSenderFixture {};

// Two thirds of the sends go straight to the cloud and one third through the queue, all from one
// sender shared without a lock in the test. Each body is traced back to its send by the id inside
// it, so the order of arrival does not matter.
TEST_F(StatSenderStressTest, ConcurrentSendsEachArriveInTheirOwnEnvelope) {
  constexpr int kThreads = 8;
  constexpr int kSendsPerThread = 200;
  policy_->Set(u"Direct", {ozo::rcOk, "D", {}});
  vyn_test::PolicyEntry streamed;
  streamed.stream.id = u"stream";
  policy_->Set(u"Streamed", streamed);

  ozo::ref_ptr<IVynStatSenderBuff2> sender;
  ASSERT_EQ(VynStatSenderFactory()->CreateInstance(locator(), IVynStatSenderBuff2::kId,
                                                   sender.put_void()),
            ozo::rcOk);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run; the rest
    // is shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsPerThread; ++i) {
        // The statistic id carries the thread and the sequence number; the payload repeats it.
        const uint32_t id = static_cast<uint32_t>(t << 16 | i);
        // Sizes run from 1 to 40 bytes. The fill byte is the low byte of the id, which is i
        // itself, as i stays below 200. For i = 45 the payload is six bytes of 45.
        const std::vector<uint8_t> payload(static_cast<size_t>(1 + i % 40),
                                           static_cast<uint8_t>(id));
        const ozo::types::byte_range_t range = ozo::types::ByteRange(payload);
        ozo::ResultCode rc = (i % 3 == 0)   ? sender->SendNamedChecked(id, range, u"Direct")
                             : (i % 3 == 1) ? sender->SendNamedBuff(id, range, u"Direct")
                                            : sender->SendNamedBuff(id, range, u"Streamed");
        EXPECT_EQ(rc, ozo::rcOk);
      }
    });
  }
  // All threads must be finished before the requests and records are read, or the total of 8 * 200
  // = 1600 bodies would not be settled.
  for (std::thread& thread : threads) {
    thread.join();
  }

  auto requests = cloud_->Requests();
  auto records = queue_->Records();
  std::vector<std::vector<uint8_t>> bodies;
  for (const auto& request : requests) {
    EXPECT_EQ(request.service, "D");
    bodies.push_back(request.data);
  }
  for (const auto& record : records) {
    bodies.push_back(record.data);
  }
  ASSERT_EQ(bodies.size(), static_cast<size_t>(kThreads * kSendsPerThread));
  std::vector<int> seen(kThreads * kSendsPerThread, 0);
  for (const auto& body : bodies) {
    Statistics envelope;
    ASSERT_EQ(vyn_test::DecodeRecord(*serializer_, body, envelope), ozo::rcOk);
    const uint32_t t = envelope.statId_ >> 16;
    const uint32_t i = envelope.statId_ & 0xFFFF;
    // Both parts are checked before they index seen, so a damaged id fails the test instead of
    // writing outside the vector.
    ASSERT_LT(t, static_cast<uint32_t>(kThreads));
    ASSERT_LT(i, static_cast<uint32_t>(kSendsPerThread));
    ++seen[t * kSendsPerThread + i];
    // Queued and direct bodies are both scrambled with the default key, so one call restores
    // either kind.
    ScrambleStatistic(envelope.buffer_, kDefaultStatScrambleKey);
    EXPECT_EQ(envelope.buffer_.size(), 1 + i % 40);
    for (uint8_t byte : envelope.buffer_) {
      EXPECT_EQ(byte, static_cast<uint8_t>(envelope.statId_));
    }
  }
  // A count of 0 would be a lost statistic and 2 a duplicate, which the total alone could hide if
  // both happened.
  for (int count : seen) {
    EXPECT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace vyn
