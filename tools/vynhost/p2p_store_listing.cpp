/*
 * Reads the P2P store's listing: fetches the JSON over HTTP, turns it into P2PStoreObject values
 * and looks one up by kind and digests. FetchP2PListing returns the raw body and ParseP2PListing
 * does not care where its text came from, so a listing made in the same process can be parsed too.
 * Bad URLs, failed requests and unreadable JSON are all reported as P2PListingError.
 */
#include "tools/vynhost/p2p_store_listing.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "cloud/service_endpoint.h"

namespace vynhost {
namespace {

// The unsigned member `name` of `item`; with `may_be_null`, null counts as 0.
uint64_t Count(const nlohmann::json& item, const char* name, bool may_be_null = false) {
  // A missing member makes at() throw a JSON exception, which ParseP2PListing converts.
  const nlohmann::json& value = item.at(name);
  if (may_be_null && value.is_null()) {
    return 0;
  }
  // The parser stores non-negative integers as unsigned, so 5 passes while -5, 5.0 and "5" are
  // refused.
  if (!value.is_number_unsigned()) {
    throw P2PListingError(std::string("the P2P store's listing is not readable: \"") + name +
                          "\" is not an unsigned number");
  }
  return value.get<uint64_t>();
}

}  // namespace

// One unreadable item fails the whole listing; no partial result is returned.
std::vector<P2PStoreObject> ParseP2PListing(const std::string& json) {
  std::vector<P2PStoreObject> objects;
  try {
    nlohmann::json listing = nlohmann::json::parse(json);
    for (const nlohmann::json& item : listing.at("objects")) {
      P2PStoreObject object;
      object.kind = item.at("kind").get<std::string>();
      object.md5 = item.at("md5").get<std::string>();
      // The default covers only an absent member; one that is present with the wrong type, null
      // included, still raises an error.
      object.original_md5 = item.value("original_md5", std::string());
      object.mask_type = item.value("mask_type", int64_t{-1});
      object.size = Count(item, "size");
      object.block_size = Count(item, "block_size", true);
      object.blocks_held = Count(item, "blocks_held");
      object.blocks_total = Count(item, "blocks_total", true);
      object.complete = item.at("complete").get<bool>();
      object.md5_verified = item.at("md5_verified").get<bool>();
      object.form = item.at("form").get<std::string>();
      objects.push_back(std::move(object));
    }
  } catch (const nlohmann::json::exception& e) {
    throw P2PListingError(std::string("the P2P store's listing is not readable: ") + e.what());
  }
  return objects;
}

// Leaves mask_type out of the comparison, so among objects that differ only in it the first in
// listing order is returned.
std::optional<P2PStoreObject> FindP2PObject(const std::vector<P2PStoreObject>& objects,
                                            const std::string& kind, const std::string& md5,
                                            const std::string& original_md5) {
  for (const P2PStoreObject& object : objects) {
    if (object.kind == kind && object.md5 == md5 && object.original_md5 == original_md5) {
      return object;
    }
  }
  return std::nullopt;
}

std::string FetchP2PListing(const std::string& base_url, int timeout_ms) {
  cloud::ServiceEndpoint endpoint;
  try {
    endpoint = cloud::ParseBaseUrl(base_url);
  } catch (const std::invalid_argument& e) {
    throw P2PListingError(e.what());
  }
  httplib::Client client(endpoint.host, endpoint.port);
  // The limit applies to connecting and to waiting for data separately, so the whole call can take
  // longer than `timeout_ms`.
  client.set_connection_timeout(std::chrono::milliseconds(timeout_ms));
  client.set_read_timeout(std::chrono::milliseconds(timeout_ms));
  std::string target = endpoint.path_prefix + "/v1/p2p/objects";
  httplib::Result result = client.Get(target);
  // No response arrived at all, so there is no status to report, only the client's error. The
  // dereferences below depend on this check.
  if (!result) {
    throw P2PListingError("cannot read " + base_url + target + ": " +
                          httplib::to_string(result.error()) +
                          " (the service cannot be reached or did not answer)");
  }
  if (result->status != 200) {
    throw P2PListingError("cannot read " + base_url + target + ": HTTP status " +
                          std::to_string(result->status));
  }
  return result->body;
}

}  // namespace vynhost
