// The records of the P2P cache's catalog, the file "p2p_meta.xml" in the cache directory: one
// ElementInfo per cached object under the root MetaInfoType, written and read by the host's
// XML storage and storage serializer.
#ifndef P2P_FILE_STORAGE_CATALOG_RECORDS_H_
#define P2P_FILE_STORAGE_CATALOG_RECORDS_H_

#include <array>
#include <cstdint>

#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace vyn {

// An object's MD5 digest: it identifies the object's entry and names its cache file.
using Md5 = std::array<uint8_t, 16>;

// How an object leaves the cache.
enum class ElementType : uint32_t {
  // Uploaded without asking the user.
  Automatic = 0,
  // Needs the user's confirmation and has not been offered yet.
  ConfirmWaiting = 1,
  // Needs the user's confirmation and has been offered (OnObjectAdded was published).
  ConfirmOffered = 2,
};

// One catalog entry.
struct ElementInfo {
  Md5 md5{};
  // Object size in bytes.
  uint64_t fileSize = 0;
  // When the entry was added, as a file time (100-ns intervals since 1601-01-01 UTC).
  uint64_t fileTime = 0;
  // The description the storing caller gave; may be empty.
  ozo::types::wstring_t objInfo;
  ElementType type = ElementType::Automatic;
};
OZO_RECORD(ElementInfo, 0x32BBAB0C, "ElementInfo",
           ozo::Field(&ElementInfo::md5, "md5", ozo::kTypeByte, ozo::kFlagArray),
           ozo::Field(&ElementInfo::type, "type", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&ElementInfo::fileSize, "fileSize", ozo::kTypeInt64, ozo::kFlagNone),
           ozo::Field(&ElementInfo::fileTime, "fileTime", ozo::kTypeDateTime, ozo::kFlagNone),
           ozo::Field(&ElementInfo::objInfo, "objInfo", ozo::kTypeWideString, ozo::kFlagNone));

// The root of the catalog file: the entries in catalog order.
struct MetaInfoType {
  ozo::types::vector_t<ElementInfo> elems;
};
OZO_RECORD(MetaInfoType, 0x88173999, "MetaInfoType",
           ozo::Field(&MetaInfoType::elems, "elems", 0x32BBAB0C, ozo::kFlagRecordVector));

// An entry that an operation dropped: the caller deletes its cache file and publishes the
// removal of an offered object.
struct RemovedEntry {
  Md5 md5{};
  ElementType type = ElementType::Automatic;

  friend bool operator==(const RemovedEntry&, const RemovedEntry&) = default;
};

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_CATALOG_RECORDS_H_
