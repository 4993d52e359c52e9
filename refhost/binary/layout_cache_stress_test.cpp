// Threads encode and decode through one serializer while another thread registers Pair's two
// blocks in turn: every encoding is one of the two layouts' (or rcInvalidType between the
// registrations), and once the registrations stop the encodings follow the last one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/refhost/layout_test_records.h"

namespace refhost {
namespace {

using layout_test::Pair;
using layout_test::Tagged;
using layout_test::TaggedBytes;
using Bytes = std::vector<uint8_t>;

struct Codec {
  ozo::ref_ptr<ozo::HostObject<HostAllocator>> allocator = ozo::MakeHostObject<HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<HostRecordRegistry>> registry =
      ozo::MakeHostObject<HostRecordRegistry>(HostRecordRegistry::BinaryRecords::kExclude);
  ozo::ref_ptr<ozo::HostObject<HostBinarySerializer>> serializer =
      ozo::MakeHostObject<HostBinarySerializer>(registry, allocator);

  // Serialize's answer for `record`, its bytes in `bytes`.
  ozo::ResultCode Encode(Tagged& record, Bytes* bytes) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    uint8_t* data = nullptr;
    size_t size = 0;
    ozo::ResultCode rc = serializer->Serialize(&ref, allocator.get(), &data, &size, 0);
    bytes->assign(data, data + size);
    allocator->Free(data);
    return rc;
  }
};

TEST(LayoutCacheStressTest, EncodingsFollowRegistrationsMadeMeanwhile) {
  Codec codec;
  ASSERT_EQ(codec.registry->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  const Bytes in_order = TaggedBytes(7, 1, 2);
  const Bytes swapped = TaggedBytes(7, 2, 1);
  constexpr int kCoders = 4;
  std::atomic<int> coders_done{0};
  std::atomic<int> wrong{0};
  std::atomic<int> toggles{0};
  // Registers the swapped block and Pair's own in turn until every coder is done, and leaves
  // Pair's own registered.
  std::thread registrar([&] {
    const ozo::StructMetaInfo* blocks[] = {layout_test::SwappedPairMeta(), ozo::RecordMeta<Pair>()};
    do {
      for (const ozo::StructMetaInfo* block : blocks) {
        if (codec.registry->Unregister(ozo::kRecordTypeId<Pair>) != ozo::rcOk ||
            codec.registry->Register(block) != ozo::rcOk) {
          ++wrong;
        }
        std::this_thread::yield();
      }
      ++toggles;
    } while (coders_done.load() < kCoders);
  });
  std::vector<std::thread> coders;
  for (int t = 0; t < kCoders; ++t) {
    coders.emplace_back([&] {
      Tagged record;
      record.tag = 7;
      record.pair = {1, 2};
      Bytes bytes;
      for (int i = 0; i < 2000; ++i) {
        ozo::ResultCode rc = codec.Encode(record, &bytes);
        if ((rc == ozo::rcOk && bytes != in_order && bytes != swapped) ||
            (rc != ozo::rcOk && rc != ozo::rcInvalidType)) {
          ++wrong;
        }
        Tagged decoded;
        ozo::SerObjRef ref = ozo::MakeSerObjRef(decoded);
        rc = codec.serializer->Deserialize(in_order.data(), in_order.size(), &ref, nullptr);
        if ((rc == ozo::rcOk && decoded.pair != Pair{1, 2} && decoded.pair != Pair{2, 1}) ||
            (rc != ozo::rcOk && rc != ozo::rcInvalidType)) {
          ++wrong;
        }
      }
      ++coders_done;
    });
  }
  for (std::thread& coder : coders) {
    coder.join();
  }
  registrar.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(toggles.load(), 0);
  Tagged record;
  record.tag = 7;
  record.pair = {1, 2};
  Bytes bytes;
  ASSERT_EQ(codec.Encode(record, &bytes), ozo::rcOk);
  EXPECT_EQ(bytes, in_order) << "the last registration is Pair's own block";
  EXPECT_EQ(codec.allocator->LiveBlocks(), 0);
}

TEST(LayoutCacheStressTest, ThreadsShareLayoutsOfSeveralSerializers) {
  // Each thread encodes through three serializers in turn, all of which build their layouts on
  // first use at the same time.
  Codec codecs[3];
  for (Codec& codec : codecs) {
    ASSERT_EQ(codec.registry->Register(ozo::RecordMeta<Pair>()), ozo::rcOk);
  }
  const Bytes expected = TaggedBytes(7, 1, 2);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      Tagged record;
      record.tag = 7;
      record.pair = {1, 2};
      Bytes bytes;
      for (int i = 0; i < 3000; ++i) {
        if (codecs[(t + i) % 3].Encode(record, &bytes) != ozo::rcOk || bytes != expected) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace refhost
