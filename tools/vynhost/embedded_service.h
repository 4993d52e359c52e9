// The reference service embedded in the CLI: a fresh key pair for encrypted statistics and a
// database under the data root, served on an ephemeral 127.0.0.1 port.
#ifndef TOOLS_VYNHOST_EMBEDDED_SERVICE_H_
#define TOOLS_VYNHOST_EMBEDDED_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "service/service_mode.h"
#include "service/vynd_service.h"
#include "vynhost/client_config.h"

namespace vynhost {

// Id of the embedded service's key, as the cloud client names it in encrypted statistics.
inline constexpr uint32_t kEmbeddedKeyId = 1;
// Size of the generated key: the smallest the cloud client accepts, so that it is made fast.
inline constexpr int kEmbeddedKeyBits = 2048;

struct EmbeddedService {
  std::unique_ptr<vynd::Service> service;
  // Where a cloud client reaches the service, and the key it encrypts for.
  EmbeddedEndpoint endpoint;
  // The service's database and its key files.
  std::string database;
  std::string private_key;
  std::string public_key;
};

// Generates the key pair into `data_root`/keys and starts the service with the database
// `data_root`/service/vynd.db in `mode`, tracing through `tracer`. Raises vynd::ServiceError,
// std::system_error (a key file exists or cannot be written) and what the key generator raises.
EmbeddedService StartEmbeddedService(const std::string& data_root, const vynd::ServiceMode& mode,
                                     ozo::ref_ptr<ozo::ITracer> tracer);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_EMBEDDED_SERVICE_H_
