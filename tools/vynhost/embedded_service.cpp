/*
 * Sets up everything the service needs under the data root, starts it and describes it to a
 * client. The private key goes to the service's configuration and the public key to the endpoint,
 * both under the same key id.
 */
#include "tools/vynhost/embedded_service.h"

#include <filesystem>
#include <utility>

#include "service/key_files.h"

namespace vynhost {

EmbeddedService StartEmbeddedService(const std::string& data_root, const vynd::ServiceMode& mode,
                                     ozo::ref_ptr<ozo::ITracer> tracer) {
  EmbeddedService embedded;
  vynd::KeyFiles keys = vynd::WriteKeyPair(data_root + "/keys", kEmbeddedKeyBits, kEmbeddedKeyId);
  embedded.private_key = keys.private_key;
  embedded.public_key = keys.public_key;

  std::filesystem::path folder = std::filesystem::path(data_root) / "service";
  // Made before the start, so that the folder of the database path exists by then.
  std::filesystem::create_directories(folder);
  embedded.database = (folder / "vynd.db").string();

  vynd::ServiceConfig config;
  config.database_path = embedded.database;
  config.private_key_path = keys.private_key;
  config.key_id = kEmbeddedKeyId;
  config.mode = mode;
  embedded.service = vynd::Service::Start(config, std::move(tracer));

  // Read only after the start, because the port is not fixed beforehand.
  embedded.endpoint.base_url = embedded.service->base_url();
  embedded.endpoint.public_key_path = keys.public_key;
  embedded.endpoint.public_key_id = kEmbeddedKeyId;
  return embedded;
}

}  // namespace vynhost
