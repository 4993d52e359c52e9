/*
 * Copies the host's settings into the cloud client's. URL, key path and key id come as a set from
 * one source, so a configured service without a key never inherits the embedded one's; the three
 * check answers are the host's either way.
 */
#include "vynhost/client_config.h"

namespace vynhost {

cloud::CloudClientConfig CloudClientConfigOf(const refhost::HostConfig& config,
                                             const EmbeddedEndpoint& embedded) {
  cloud::CloudClientConfig client;
  if (config.service_url.empty()) {
    client.base_url = embedded.base_url;
    client.public_key_path = embedded.public_key_path;
    client.public_key_id = embedded.public_key_id;
  } else {
    client.base_url = config.service_url;
    client.public_key_path = config.public_key_path;
    client.public_key_id = config.public_key_id;
  }
  client.member = config.member;
  client.permitted = config.permitted;
  client.status_ok = config.status_ok;
  return client;
}

}  // namespace vynhost
