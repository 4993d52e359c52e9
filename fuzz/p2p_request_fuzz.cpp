// Reads arbitrary bytes as the body of a P2P record request, once as an exchange (kind 20) and
// once as an upload (kind 22), with the service's request reader and the host's binary
// serializer. A read must either be refused with a 4xx or give a request whose every field is
// within what the store relies on; nothing may stay allocated.
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "host/host_object.h"
#include "protocol/amask_type.h"
#include "refhost/binary/host_binary_serializer.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "service/p2p_blocks.h"
#include "service/p2p_request_reader.h"
#include "vynclnt/request_options.h"

namespace {

// Key id of the fuzzer's key, as the seed corpus writes it.
constexpr uint32_t kFuzzKeyId = 7;
// Object size limit of the reader.
constexpr uint64_t kMaxObject = uint64_t{1} << 30;

struct Context {
  Context() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) {
      std::abort();
    }
    reader = std::make_unique<vynd::P2PRequestReader>(
        serializer, std::make_shared<const vynd::ServiceKey>(cloud::RsaKey(key), kFuzzKeyId),
        kMaxObject);
  }

  ozo::ref_ptr<ozo::HostObject<refhost::HostAllocator>> allocator =
      ozo::MakeHostObject<refhost::HostAllocator>();
  ozo::ref_ptr<ozo::HostObject<refhost::HostBinarySerializer>> serializer =
      ozo::MakeHostObject<refhost::HostBinarySerializer>(
          ozo::MakeHostObject<refhost::HostRecordRegistry>(), allocator);
  std::unique_ptr<vynd::P2PRequestReader> reader;
};

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Checks what a read of `size` bytes as request kind `kind` gave.
void CheckRequest(const vynd::P2PRequest& request, uint32_t kind, size_t size) {
  using vynd::P2PRequestType;
  const bool upload =
      request.type == P2PRequestType::kUploadWhole || request.type == P2PRequestType::kUploadBlock;
  Require(upload == (kind == ozo::kRequestKindP2PUpload));
  Require(upload || request.payload.empty());
  Require(request.payload.size() <= size);
  Require(request.key.mask_type <= kMaxAmaskType);
  if (request.type == P2PRequestType::kUploadWhole) {
    Require(request.size == request.payload.size());
  }
  if (upload) {
    Require(request.size <= kMaxObject);
  }
  if (request.type == P2PRequestType::kUploadBlock) {
    Require(vynd::PlaceBlock(request.size, 0, {}, request.block_number, request.payload.size())
                .refusal.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context& context = *new Context();
  for (uint32_t kind : {ozo::kRequestKindP2PExchange, ozo::kRequestKindP2PUpload}) {
    try {
      vynd::P2PRequest request = context.reader->Read(kind, {data, size});
      CheckRequest(request, kind, size);
    } catch (const vynd::Refusal& refusal) {
      Require(refusal.status() == 400 || refusal.status() == 413);
      Require(ozo::Failed(refusal.code()));
    }
    Require(context.allocator->LiveBlocks() == 0);
  }
  return 0;
}
