// Threads register, look up and unregister the same record types at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/refhost/binary_test_records.h"

namespace refhost {
namespace {

using namespace binser_test;

// Each registration a thread makes is undone in the same round, so after the join only the one
// made up front remains. Wrong answers are counted in an atomic and checked once at the end.
TEST(HostRecordRegistryStressTest, ConcurrentRegistrationsBalanceOut) {
  auto registry =
      ozo::MakeHostObject<HostRecordRegistry>(HostRecordRegistry::BinaryRecords::kExclude);
  const ozo::StructMetaInfo* blocks[] = {ozo::RecordMeta<Note>(), ozo::RecordMeta<Request>(),
                                         ozo::RecordMeta<Upload>(),
                                         ozo::RecordMeta<SealedUpload>()};
  // Keeps one registration of Request alive throughout, so lookups of it always succeed.
  ASSERT_EQ(registry->Register(ozo::RecordMeta<Request>()), ozo::rcOk);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads 0 to 3 start at different blocks and 4 to 7 repeat those starts, so the same ids
        // are contended: thread 3 in round 2 takes (3 + 2) % 4 = 1, Request.
        const ozo::StructMetaInfo* block = blocks[(t + i) % 4];
        if (registry->Register(block) != ozo::rcOk) {
          ++wrong;
        }
        const ozo::StructMetaInfo* found = nullptr;
        // This thread's own registration is still counted, so the block must be found whatever the
        // others unregister meanwhile.
        if (registry->Find(block->typeId, &found) != ozo::rcOk || found != block) {
          ++wrong;
        }
        if (registry->Find(ozo::kRecordTypeId<Request>, &found) != ozo::rcOk) {
          ++wrong;
        }
        // The answer is not checked, as it depends on which blocks the other threads have
        // registered at that moment.
        registry->IsDerivedFrom(ozo::kRecordTypeId<SealedUpload>, ozo::kRecordTypeId<Request>);
        if (registry->Unregister(block->typeId) != ozo::rcOk) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(registry->RegisteredCount(), 1u);
  EXPECT_EQ(registry->Unregister(ozo::kRecordTypeId<Request>), ozo::rcOk);
  EXPECT_EQ(registry->RegisteredCount(), 0u);
}

}  // namespace
}  // namespace refhost
