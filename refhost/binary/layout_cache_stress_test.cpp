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
  const Bytes in_order = TaggedBytes(7, 1, 2);
  const Bytes swapped = TaggedBytes(7, 2, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> encoded{0};
  std::thread registrar([&] {
    const ozo::StructMetaInfo* blocks[] = {layout_test::SwappedPairMeta(), ozo::RecordMeta<Pair>()};
    for (int i = 0; i < 400; ++i) {
      if (codec.registry->Register(blocks[i % 2]) != ozo::rcOk) {
        ++wrong;
      }
      std::this_thread::yield();
      if (i != 399 && codec.registry->Unregister(ozo::kRecordTypeId<Pair>) != ozo::rcOk) {
        ++wrong;
      }
    }
    stop = true;
  });
  std::vector<std::thread> coders;
  for (int t = 0; t < 4; ++t) {
    coders.emplace_back([&] {
      Tagged record;
      record.tag = 7;
      record.pair = {1, 2};
      Bytes bytes;
      while (!stop) {
        ozo::ResultCode rc = codec.Encode(record, &bytes);
        if (rc == ozo::rcOk) {
          ++encoded;
        }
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
    });
  }
  registrar.join();
  for (std::thread& coder : coders) {
    coder.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(encoded.load(), 0);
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
