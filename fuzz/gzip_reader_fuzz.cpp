// Unpacks arbitrary bytes as a packed (gzip) stream. It must fail cleanly or succeed within the
// size bound; what it unpacks must pack and unpack again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/host_object.h"
#include "refhost/files/host_packed_io.h"
#include "refhost/files/memory_io.h"
#include "refhost/files/stream_bytes.h"

namespace {

// Small enough for fast runs, large enough for real settings files.
constexpr uint64_t kBound = 1u << 20;

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A write-only stream that collects what is written into a text.
class Collector : public ozo::IIO {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>>;
  std::string bytes;
  ozo::ResultCode Read(void*, uint32_t, uint32_t*) override { return ozo::rcNotSupported; }
  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) override {
    bytes.append(static_cast<const char*>(buffer), count);
    *written = count;
    return ozo::rcOk;
  }
  ozo::ResultCode Seek(uint32_t, int64_t, uint64_t*) override { return ozo::rcNotSupported; }
  ozo::ResultCode GetPosition(uint64_t* position) override { return GetSize(position); }
  ozo::ResultCode GetSize(uint64_t* size) override {
    *size = bytes.size();
    return ozo::rcOk;
  }
  ozo::ResultCode SetSize(uint64_t) override { return ozo::rcNotSupported; }
  ozo::ResultCode Flush() override { return ozo::rcOk; }
};

// Unpacks `packed`; null on failure.
ozo::ref_ptr<ozo::IIO> Unpack(refhost::HostPackedIOFactory& factory, std::string packed) {
  ozo::ref_ptr<ozo::IIO> source = ozo::MakeHostObject<refhost::MemoryIO>(std::move(packed));
  ozo::ref_ptr<ozo::IIO> unpacked;
  ozo::ResultCode rc = factory.CreateUnsqueezedIo(source.get(), unpacked.put());
  Require(ozo::Succeeded(rc) == (unpacked != nullptr));
  return unpacked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto factory = ozo::MakeHostObject<refhost::HostPackedIOFactory>(kBound);
  ozo::ref_ptr<ozo::IIO> unpacked =
      Unpack(*factory, std::string(reinterpret_cast<const char*>(data), size));
  if (!unpacked) {
    return 0;
  }
  std::string text;
  Require(refhost::ReadStream(unpacked.get(), kBound, text) == ozo::rcOk);
  auto collector = ozo::MakeHostObject<Collector>();
  ozo::ref_ptr<ozo::IIO> source = ozo::MakeHostObject<refhost::MemoryIO>(text);
  Require(factory->Squeeze(source.get(), collector.get()) == ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> again = Unpack(*factory, collector->bytes);
  Require(again != nullptr);
  std::string text_again;
  Require(refhost::ReadStream(again.get(), kBound, text_again) == ozo::rcOk);
  Require(text_again == text);
  return 0;
}
