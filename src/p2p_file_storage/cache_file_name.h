// Names of the P2P cache files: the 32 lower-case hexadecimal digits of the object's MD5 digest,
// two per byte in byte order, without extension. Garbage collection reads the names back to
// find files that no catalog entry names, so only a name of exactly 32 hexadecimal digits
// (either case) counts as a cache file: any other file in the folder is left alone.
#ifndef P2P_FILE_STORAGE_CACHE_FILE_NAME_H_
#define P2P_FILE_STORAGE_CACHE_FILE_NAME_H_

#include <optional>
#include <string>
#include <string_view>

#include "p2p_file_storage/catalog_records.h"

namespace vyn {

// The cache file name of `md5`.
std::u16string CacheFileName(const Md5& md5);

// The digest that `name` spells; nullopt unless it is 32 hexadecimal digits of either case.
std::optional<Md5> ParseFileName(std::u16string_view name);

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_CACHE_FILE_NAME_H_
