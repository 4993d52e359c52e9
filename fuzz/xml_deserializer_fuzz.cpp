// Reads arbitrary bytes as an XML storage and deserializes it into records of every shape. Each
// step must fail cleanly or succeed; what succeeds must write back and read again to the same
// record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host_object.h"
#include "refhost/files/memory_io.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/refhost/binary_test_records.h"
#include "tests/support/refhost/test_settings_records.h"

namespace {

struct Context {
  ozo::ref_ptr<ozo::HostObject<refhost::HostXmlStorageFactory>> factory =
      ozo::MakeHostObject<refhost::HostXmlStorageFactory>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostStorageSerializer>> serializer =
      ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
};

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Deserializes `storage` into a default T; when that succeeds, T must survive a round trip.
template <class T>
void Check(Context& context, ozo::IStorage* storage) {
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<T>();
  T record;
  ozo::SerObjRef ref = ozo::MakeSerObjRef(record);
  if (ozo::Failed(context.serializer->Deserialize(storage, &ref, meta))) {
    return;
  }
  ozo::ref_ptr<ozo::IStorage> again;
  Require(context.factory->CreateXmlStorage(again.put()) == ozo::rcOk);
  Require(context.serializer->Serialize(again.get(), &ref, meta) == ozo::rcOk);
  if constexpr (std::equality_comparable<T>) {
    T copy;
    ozo::SerObjRef target = ozo::MakeSerObjRef(copy);
    Require(context.serializer->Deserialize(again.get(), &target, meta) == ozo::rcOk);
    Require(copy == record);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context context;
  ozo::ref_ptr<ozo::IIO> stream = ozo::MakeHostObject<refhost::MemoryIO>(
      std::string(reinterpret_cast<const char*>(data), size));
  ozo::ref_ptr<ozo::IStorage> storage;
  if (ozo::Failed(context.factory->CreateXmlStorageFromIO(stream.get(), 1, storage.put()))) {
    Require(storage == nullptr);
    return 0;
  }
  Check<refhost_test::StatisticSettings>(context, storage.get());
  Check<binser_test::Sample>(context, storage.get());
  Check<binser_test::Envelope>(context, storage.get());
  return 0;
}
