// vynd, the reference VYN service, as a library: a host CLI embeds it in-process, `vynd serve`
// runs it alone. It takes the cloud client's statistics requests ("POST /v1/service/<service>",
// docs/formats.md), decodes the Statistics envelope, unscrambles or decrypts its payload,
// stores it and lists what it holds ("GET /v1/statistics"). It is the module's P2P store as
// well: it answers the P2P offers and keeps the uploads ("POST /v1/records/P2P", listed by
// "GET /v1/p2p/objects"). docs/service.md describes the endpoints.
//
//   vynd::ServiceConfig config;
//   config.database_path = dir + "/vynd.db";
//   auto service = vynd::Service::Start(config, tracer);   // raises vynd::ServiceError
//   client_config.base_url = service->base_url();
//   service->SetMode(vynd::ServiceMode::RefuseNext(2));     // the next two requests get 503
//   auto rows = service->List({});                          // what was stored
//   service->Stop();
#ifndef SERVICE_VYND_SERVICE_H_
#define SERVICE_VYND_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/binary_serializer.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "service/http_front.h"
#include "service/p2p_store.h"
#include "service/service_mode.h"
#include "service/statistics_store.h"
#include "vyn/statistics_envelope.h"

namespace vynd {

// Largest request body the service reads by default.
inline constexpr size_t kDefaultMaxBodyBytes = size_t{1} << 20;

struct ServiceConfig {
  // Address to listen on; the loopback address unless asked otherwise.
  std::string bind_address = "127.0.0.1";
  // Port to listen on, 0 for one the system chooses (Service::port tells which).
  int port = 0;
  // The SQLite database of received statistics, created when missing.
  std::string database_path;
  // PEM file of the private key for encrypted payloads and the id senders know it by; without
  // a path, encrypted payloads are refused.
  std::string private_key_path;
  uint32_t key_id = 0;
  // Key of scrambled payloads: the module's default unless its host sets another.
  uint8_t scramble_key = vyn::kDefaultStatScrambleKey;
  // How statistics requests are answered at first.
  ServiceMode mode;
  // Whether "GET/POST /v1/admin/mode" switch the mode over HTTP (from loopback peers only).
  bool admin_endpoint = false;
  // Largest body of a statistics request; larger ones get 413.
  size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Connections, threads and time-outs (service/http_front.h, docs/service.md).
  ConnectionLimits limits;
  // The P2P store's folder, created when missing; empty for "p2p" in the database's folder.
  std::string p2p_folder;
  // Block size that the store's NeedFile answers ask for, 0 to kMaxP2PBlockSize; 0 leaves the
  // choice to the module.
  uint32_t p2p_block_size = kModuleBlockSize;
  // Largest object the P2P store takes, at most kMaxP2PObjectLimit.
  uint64_t p2p_max_object = kDefaultMaxP2PObject;
  // The binary serializer that decodes envelopes; null for the reference host's.
  ozo::ref_ptr<ozo::IBinarySerializer> serializer;
};

// The service cannot start; the message says why.
class ServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Service {
 public:
  // Reads the private key, opens the database and the P2P store, binds and starts serving.
  // Raises ServiceError for a configuration outside its bounds as well.
  // Writes a level-300 line to `tracer` for every refused request, a level-700 line for every
  // stored statistic, answered offer and stored upload. Raises ServiceError.
  static std::unique_ptr<Service> Start(const ServiceConfig& config,
                                        ozo::ref_ptr<ozo::ITracer> tracer);
  // Stops.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Ends delays in progress (those requests get 503), stops accepting, closes the connections
  // without a request in progress and waits for the requests being answered, at most
  // `limits.stop_timeout`. A second call does nothing.
  void Stop();

  // The port the service listens on.
  int port() const;
  // "http://<address>:<port>", the cloud client's base URL.
  std::string base_url() const;

  // Answers statistics requests as `mode` says from the next request on.
  void SetMode(const ServiceMode& mode);
  // The current mode ("refuse:<n>" counts down).
  ServiceMode mode() const;

  // The stored statistics `filter` selects, oldest first; raises ozo::SystemException.
  std::vector<StoredStatistic> List(const StatisticsFilter& filter) const;
  // The objects of the P2P store, oldest first; raises ozo::SystemException.
  std::vector<P2PObjectInfo> ListP2PObjects() const;
  // The P2P store's folder.
  std::string p2p_folder() const;

 private:
  class Impl;
  explicit Service(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace vynd

#endif  // SERVICE_VYND_SERVICE_H_
