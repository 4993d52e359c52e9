// Reads arbitrary bytes as the body of a statistics request with the service's envelope reader
// and the host's binary serializer, with a key of its own for encrypted payloads. A read must
// either be refused with a 400 and a failure code or give a statistic of a known form whose
// payload is no larger than the body; nothing may stay allocated.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "host/host_object.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "service/envelope_reader.h"
#include "vyn/statistics_envelope.h"

namespace {

// Key id of the fuzzer's key.
constexpr uint32_t kFuzzKeyId = 7;

struct Context {
  Context() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) {
      std::abort();
    }
    reader = std::make_unique<vynd::EnvelopeReader>(
        serializer, vyn::kDefaultStatScrambleKey,
        std::make_shared<const vynd::ServiceKey>(cloud::RsaKey(key), kFuzzKeyId));
  }

  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator =
      ozo::MakeHostObject<refhost::HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer =
      ozo::MakeHostObject<refhost::HostBinarySerializer>(
          ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator);
  std::unique_ptr<vynd::EnvelopeReader> reader;
};

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context& context = *new Context();
  try {
    vynd::ReadStatistic read = context.reader->Read({data, size});
    Require(read.form == vyn::kPayloadNone || read.form == vyn::kPayloadScrambled ||
            read.form == vyn::kPayloadEncrypted);
    Require(read.payload.size() <= size);
    Require((read.form == vyn::kPayloadEncrypted) == (read.key_id == kFuzzKeyId));
  } catch (const vynd::Refusal& refusal) {
    Require(refusal.status() == 400);
    Require(ozo::Failed(refusal.code()));
  }
  Require(context.allocator->LiveBlocks() == 0);
  return 0;
}
