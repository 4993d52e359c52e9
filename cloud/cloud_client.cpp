/*
 * Turns checked settings into one working client: an HTTP transport, an optional payload
 * encryptor, a buffer sender that uses both, and a separate object for the membership, permission
 * and status checks. The constructor refuses bad settings by throwing before any of these is
 * built. The asynchronous and synchronous accessors hand out two interfaces of the same sender, so
 * their requests share its state, and one Shutdown ends both.
 */
#include "cloud/cloud_client.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "cloud/buffer_sender.h"
#include "cloud/record_codec.h"
#include "cloud/service_endpoint.h"

namespace cloud {
namespace {

void CheckRange(uint64_t value, uint64_t low, uint64_t high, const char* name) {
  if (value < low || value > high) {
    throw std::invalid_argument(std::string("cloud client setting ") + name + " must be from " +
                                std::to_string(low) + " to " + std::to_string(high) + ", not " +
                                std::to_string(value));
  }
}

constexpr uint64_t kMaxWaitMs = 600000;

}  // namespace

CloudClient::CloudClient(const CloudClientConfig& config, ozo::ref_ptr<ozo::ITracer> tracer) {
  CheckRange(config.request_timeout_ms, 1, kMaxWaitMs, "request_timeout_ms");
  CheckRange(config.worker_threads, 1, 64, "worker_threads");
  CheckRange(config.connections, 1, 64, "connections");
  CheckRange(config.queue_delay_ms, 0, kMaxWaitMs, "queue_delay_ms");
  // With the upper bound at SIZE_MAX this refuses zero, and also a value too large for size_t
  // where that type is narrower than 64 bits.
  CheckRange(config.max_request_bytes, 1, SIZE_MAX, "max_request_bytes");
  CheckRange(config.max_response_bytes, 1, SIZE_MAX, "max_response_bytes");
  ServiceEndpoint endpoint = ParseBaseUrl(config.base_url);
  std::unique_ptr<PayloadEncryptor> encryptor;
  // An empty path leaves the encryptor null, and the sender then offers no encryptor interface.
  if (!config.public_key_path.empty()) {
    encryptor = std::make_unique<PayloadEncryptor>(RsaKey::LoadPublic(config.public_key_path),
                                                   config.public_key_id);
  }
  auto transport = std::make_shared<HttpTransport>(
      std::move(endpoint), config.connections, std::chrono::milliseconds(config.request_timeout_ms),
      config.max_response_bytes, tracer);
  RequestDispatcher::Settings dispatch;
  dispatch.worker_threads = config.worker_threads;
  dispatch.queue_delay = std::chrono::milliseconds(config.queue_delay_ms);
  // Lets one queue use every connection at once; with a single connection its requests therefore
  // go out strictly one after another.
  dispatch.in_flight_per_queue = config.connections;
  // The transport above received a copy of the tracer reference, so this last use may move it.
  sender_ =
      ozo::MakeHostObject<BufferSender>(std::move(transport), dispatch, config.max_request_bytes,
                                        std::move(encryptor), std::move(tracer));
  checks_ =
      ozo::MakeHostObject<SwitchableChecks>(config.member, config.permitted, config.status_ok);
}

// Callers may still hold references to the sender, so its requests are ended here and not left to
// the last release.
CloudClient::~CloudClient() {
  Shutdown();
}

ozo::ref_ptr<ozo::IAsyncBufferSender> CloudClient::async_sender() const {
  return ozo::ref_ptr<ozo::IAsyncBufferSender>(sender_.get());
}

ozo::ref_ptr<ozo::ISyncBufferSender> CloudClient::sync_sender() const {
  return ozo::ref_ptr<ozo::ISyncBufferSender>(sender_.get());
}

void CloudClient::UseRecordSerializer(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                                      ozo::ref_ptr<ozo::IAllocator> allocator) {
  sender_->UseRecordCodec(
      std::make_shared<const RecordCodec>(std::move(serializer), std::move(allocator)));
}

// The result code of As is not passed on, so a caller learns of an unsupported interface only from
// a null pointer.
ozo::ref_ptr<vyn::ISyncSerializableSender> CloudClient::sync_serializable_sender() const {
  ozo::ref_ptr<vyn::ISyncSerializableSender> sender;
  sender_.As(sender);
  return sender;
}

void CloudClient::Shutdown() {
  sender_->Shutdown();
}

std::unique_ptr<CloudClient> CreateCloudClient(const CloudClientConfig& config,
                                               ozo::ref_ptr<ozo::ITracer> tracer) {
  return std::make_unique<CloudClient>(config, std::move(tracer));
}

}  // namespace cloud
