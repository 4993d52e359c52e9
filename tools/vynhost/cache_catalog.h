// What the P2P file storage's cache of a data root holds, as its catalog file
// "<data_root>/p2p_cache/p2p_meta.xml" tells it. The storage writes that file after every upload
// pass and when it is released, so between two commands the file is the cache's true state.
#ifndef TOOLS_VYNHOST_CACHE_CATALOG_H_
#define TOOLS_VYNHOST_CACHE_CATALOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/service_locator.h"

namespace vynhost {

// One cached object.
struct CacheEntry {
  // 32 lower-case hexadecimal digits.
  std::string md5;
  uint64_t size = 0;
  // Seconds since 1970-01-01 UTC when it was stored.
  int64_t stored = 0;
  // The description given when it was stored (UTF-8).
  std::string info;
  // "automatic" (uploaded without asking), "waiting" (needs confirmation, not offered yet) or
  // "offered" (announced to the user's side).
  std::string state;
};

// The catalog file of the cache under `data_root`.
std::string CacheCatalogPath(const std::string& data_root);

// The entries of the catalog file under `data_root`, in catalog order, read through the XML
// storage and storage serializer of `locator`; empty when there is no catalog file yet. Raises
// std::runtime_error naming the file when it cannot be read.
std::vector<CacheEntry> ReadCacheCatalog(ozo::IServiceLocator* locator,
                                         const std::string& data_root);

// The entry of `md5` in `entries`, if any.
std::optional<CacheEntry> FindCacheEntry(const std::vector<CacheEntry>& entries,
                                         const std::string& md5);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_CACHE_CATALOG_H_
