// The binary serializer over a registry that knows this binary's records, with the test host's
// counting allocator, and helpers that encode and decode typed records through it.
#ifndef TESTS_SUPPORT_REFHOST_BINARY_SERIALIZER_FIXTURE_H_
#define TESTS_SUPPORT_REFHOST_BINARY_SERIALIZER_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ozo/record.h"
#include "ozo/ser_obj_ref.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "tests/support/common/host_fixture.h"

namespace refhost {

using Bytes = std::vector<uint8_t>;

class BinarySerializerTest : public vyn_test::HostFixture {
 protected:
  BinarySerializerTest()
      : registry_(ozo::MakeHostObject<HostRecordRegistry>()),
        serializer_(ozo::MakeHostObject<HostBinarySerializer>(registry_, allocator())) {}

  HostBinarySerializer* serializer() const { return serializer_.get(); }

  // The encoding of `record`; empty (and a test failure) when Serialize fails.
  template <class T>
  Bytes Encode(T& record) {
    Bytes bytes;
    ozo::ResultCode rc = TryEncode(record, &bytes);
    EXPECT_EQ(rc, ozo::rcOk);
    return bytes;
  }
  // Serialize's answer for `record`; its bytes, when any, are copied to `bytes` and freed.
  template <class T>
  ozo::ResultCode TryEncode(T& record, Bytes* bytes) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
    uint8_t* data = nullptr;
    size_t size = 0;
    ozo::ResultCode rc = serializer_->Serialize(&ref, allocator(), &data, &size, 0);
    if (rc == ozo::rcOk) {
      bytes->assign(data, data + size);
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
    }
    allocator()->Free(data);
    return rc;
  }
  // Deserialize of `bytes` into `target`.
  template <class T>
  ozo::ResultCode Decode(const Bytes& bytes, T& target) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(target);
    return serializer_->Deserialize(bytes.data(), bytes.size(), &ref, allocator());
  }
  // DeserializeNew of `bytes` as a T in the counting allocator; null on failure, with the code
  // in `rc`.
  template <class T>
  T* DecodeNew(const Bytes& bytes, ozo::ResultCode* rc) {
    ozo::SerObjRef ref{nullptr, ozo::RecordMeta<T>(), nullptr};
    *rc = serializer_->DeserializeNew(bytes.data(), bytes.size(), allocator(), &ref);
    return static_cast<T*>(ref.record);
  }
  // Destroys and frees a record from DecodeNew.
  template <class T>
  void Drop(T* record) {
    ozo::RecordMeta<T>()->descriptor->Destroy(record);
    allocator()->Free(record);
  }

 private:
  ozo::ref_ptr<ozo::HostObject<HostRecordRegistry>> registry_;
  ozo::ref_ptr<ozo::HostObject<HostBinarySerializer>> serializer_;
};

}  // namespace refhost

#endif  // TESTS_SUPPORT_REFHOST_BINARY_SERIALIZER_FIXTURE_H_
