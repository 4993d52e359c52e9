// The reference cloud client as a whole: its settings, and the objects a host offers the module
// through its service locator.
//
//   auto client = cloud::CreateCloudClient(config, tracer);
//   locator->AddService<ozo::IAsyncBufferSender>(client->async_sender());
//   locator->AddService<ozo::ISyncBufferSender>(client->sync_sender());
//   client->UseRecordSerializer(serializer, allocator);  // the host's, for the record senders
//   locator->AddService<vyn::ISyncSerializableSender>(client->sync_serializable_sender());
//   locator->AddService<vyn::IVynMembershipCheck>(client->checks()); ...
//   client->Shutdown();  // before the host goes away
#ifndef CLOUD_CLOUD_CLIENT_H_
#define CLOUD_CLOUD_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/switchable_checks.h"
#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "host/host_object.h"
#include "host/tracer.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/sync_buffer_sender.h"
#include "vynclnt/sync_serializable_sender.h"

namespace cloud {

class BufferSender;

struct CloudClientConfig {
  // The service: "http://host[:port][/prefix]".
  std::string base_url;
  // Longest wait for the answer of one request, 1 to 600000 ms.
  uint32_t request_timeout_ms = 10000;
  // Threads that send the asynchronous requests, 1 to 64; a request in flight takes one.
  uint32_t worker_threads = 4;
  // Connections kept open (HTTP keep-alive) to the service for the following requests, 1 to
  // 64, and the most asynchronous requests of one queue in flight at once (when there are
  // workers enough). With 1, the service receives the requests of a queue in their order.
  uint32_t connections = 4;
  // Longest stay of an asynchronous request in its queue before it goes out without a
  // FlushQueue, 0 to 600000 ms; 0 sends at once.
  uint32_t queue_delay_ms = 0;
  // Largest request and response body in bytes (at least 1).
  size_t max_request_bytes = size_t{64} << 20;
  size_t max_response_bytes = size_t{16} << 20;
  // PEM file of the service's RSA public key and the service's id of that key; without a
  // path the client has no session encryptor.
  std::string public_key_path;
  uint32_t public_key_id = 0;
  // First answers of the membership, permission and status checks (the status check: whether
  // sending may proceed now).
  bool member = true;
  bool permitted = true;
  bool status_ok = true;
};

class CloudClient {
 public:
  // Starts the client; raises std::invalid_argument naming a bad setting, and
  // PayloadCryptoError when the public key cannot be used.
  explicit CloudClient(const CloudClientConfig& config, ozo::ref_ptr<ozo::ITracer> tracer = {});
  // Shuts down.
  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  // The sender object as each of its sender interfaces (session factory and encryptor come by
  // QueryInterface on it).
  ozo::ref_ptr<ozo::IAsyncBufferSender> async_sender() const;
  ozo::ref_ptr<ozo::ISyncBufferSender> sync_sender() const;
  // Lets the sender object write and read records with the host's `serializer` (bytes and
  // created records from `allocator`), so that it answers vyn::ISyncSerializableSender and
  // vyn::IAsyncSerializableSender too. Raises std::invalid_argument when either is null.
  void UseRecordSerializer(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                           ozo::ref_ptr<ozo::IAllocator> allocator);
  // The sender object as its synchronous record sender; empty before UseRecordSerializer.
  ozo::ref_ptr<vyn::ISyncSerializableSender> sync_serializable_sender() const;
  // The membership, permission and send-status checks.
  ozo::ref_ptr<ozo::HostObject<SwitchableChecks>> checks() const { return checks_; }

  // Refuses new requests, stops those in progress, answers the queued ones with
  // rcOperationCancelled and joins the worker threads. The objects stay valid and answer
  // rcInvalidState afterwards. A second call does nothing.
  void Shutdown();

 private:
  ozo::ref_ptr<ozo::HostObject<BufferSender>> sender_;
  ozo::ref_ptr<ozo::HostObject<SwitchableChecks>> checks_;
};

// Starts a client with `config`; raises as CloudClient's constructor.
std::unique_ptr<CloudClient> CreateCloudClient(const CloudClientConfig& config,
                                               ozo::ref_ptr<ozo::ITracer> tracer = {});

}  // namespace cloud

#endif  // CLOUD_CLOUD_CLIENT_H_
