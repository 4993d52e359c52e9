// The one road from the host's settings to the cloud client's: every cloud client a command
// starts, and every membership, permission and status answer it offers the module, comes from
// the host configuration (docs/host.md) through CloudClientConfigOf.
#ifndef VYNHOST_CLIENT_CONFIG_H_
#define VYNHOST_CLIENT_CONFIG_H_

#include <cstdint>
#include <string>

#include "cloud/cloud_client.h"
#include "refhost/config/host_config.h"

namespace vynhost {

// The service a cloud client reaches when the settings name none (service_url empty): the
// embedded service's URL and the public key it decrypts for.
struct EmbeddedEndpoint {
  std::string base_url;
  std::string public_key_path;
  uint32_t public_key_id = 0;
};

// The cloud client's settings of `config`: the service of service_url with public_key_path and
// public_key_id, or else `embedded`; the answers member, permitted and status_ok. The base URL
// stays empty when service_url is empty and `embedded` names no service.
cloud::CloudClientConfig CloudClientConfigOf(const refhost::HostConfig& config,
                                             const EmbeddedEndpoint& embedded = {});

}  // namespace vynhost

#endif  // VYNHOST_CLIENT_CONFIG_H_
