// Decodes arbitrary bytes with the host's binary serializer: as the record type their header
// names, and into a statistics envelope. A decode must either fail with nothing left allocated
// and the target back at its defaults, or succeed with bytes that encode back to exactly the
// input (the encoding is canonical).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "tests/support/refhost/binary_test_records.h"

namespace {

struct Context {
  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator =
      ozo::MakeHostObject<refhost::HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostRecordRegistry>> registry =
      ozo::MakeHostObject<refhost::HostRecordRegistry>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer =
      ozo::MakeHostObject<refhost::HostBinarySerializer>(registry, allocator);
};

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Encodes `record` and requires exactly `data`.
void RequireSameBytes(Context& context, const ozo::SerObjRef& record, const uint8_t* data,
                      size_t size) {
  uint8_t* again = nullptr;
  size_t again_size = 0;
  Require(context.serializer->Serialize(&record, context.allocator.get(), &again, &again_size, 0) ==
          ozo::rcOk);
  Require(again_size == size && std::memcmp(again, data, size) == 0);
  context.allocator->Free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context& context = *new Context();

  ozo::SerObjRef any;
  if (context.serializer->DeserializeNew(data, size, context.allocator.get(), &any) == ozo::rcOk) {
    RequireSameBytes(context, any, data, size);
    any.meta->descriptor->Destroy(any.record);
    context.allocator->Free(any.record);
  } else {
    Require(any.record == nullptr);
  }

  binser_test::Statistics envelope;
  envelope.statId_ = 1;
  envelope.buffer_ = {1, 2, 3};
  ozo::SerObjRef target = ozo::MakeSerObjRef(envelope);
  if (context.serializer->Deserialize(data, size, &target, nullptr) == ozo::rcOk) {
    RequireSameBytes(context, target, data, size);
  } else {
    Require(envelope == binser_test::Statistics{});
  }

  Require(context.allocator->LiveBlocks() == 0);
  return 0;
}
