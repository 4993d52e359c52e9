/*
 * Turns the cache's XML catalog into plain entries that the commands can print and search. The
 * reader opens the file through the locator's XML storage, lets the serializer fill the catalog
 * record, then converts each element to text and Unix time. A catalog that does not exist yet
 * gives an empty list, while a failing service, open or parse step raises an error that names the
 * step.
 */
#include "tools/vynhost/cache_catalog.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "host/storage_serializer.h"
#include "host/xml_storage_factory.h"
#include "ozo/hex_text.h"
#include "ozo/ser_obj_ref.h"
#include "ozo/text.h"
#include "p2p_file_storage/catalog_records.h"
#include "platform/file_time.h"

namespace vynhost {
namespace {

const char* StateName(vyn::ElementType type) {
  switch (type) {
    case vyn::ElementType::Automatic:
      return "automatic";
    case vyn::ElementType::ConfirmWaiting:
      return "waiting";
    case vyn::ElementType::ConfirmOffered:
      return "offered";
  }
  // A stored value outside the three enumerators ends up here.
  return "unknown";
}

// Seconds since 1970 of the file time `time`.
int64_t UnixSeconds(uint64_t time) {
  // Both operands become signed before the subtraction, so a time before 1970 gives a negative
  // number instead of wrapping round. The division drops fractions: 1.5 seconds after the epoch
  // gives 1.
  return (static_cast<int64_t>(time) - static_cast<int64_t>(platform::kUnixEpochAsFileTime)) /
         static_cast<int64_t>(platform::kFileTimePerSecond);
}

}  // namespace

std::string CacheCatalogPath(const std::string& data_root) {
  return data_root + "/p2p_cache/p2p_meta.xml";
}

std::vector<CacheEntry> ReadCacheCatalog(ozo::IServiceLocator* locator,
                                         const std::string& data_root) {
  const std::string path = CacheCatalogPath(data_root);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    return {};
  }
  // Only builds the exception; each caller throws it, with the step that failed and its result
  // code.
  auto fail = [&](const char* step, ozo::ResultCode rc) {
    return std::runtime_error("cannot read the cache catalog " + path + ": " + step + " (result " +
                              ozo::HexNumber(static_cast<uint32_t>(rc)) + ")");
  };
  ozo::ref_ptr<ozo::IXmlStorageFactory> factory;
  ozo::ref_ptr<ozo::IStorageSerializer> serializer;
  ozo::ResultCode rc = ozo::GetService(locator, factory);
  if (ozo::Succeeded(rc)) {
    rc = ozo::GetService(locator, serializer);
  }
  if (ozo::Failed(rc)) {
    throw fail("the host offers no XML storage", rc);
  }
  std::u16string wide = ozo::FromUtf8(path);
  ozo::ref_ptr<ozo::IStorage> storage;
  rc = factory->CreateXmlStorageFromFile(wide.c_str(), ozo::kXmlStorageRead, storage.put());
  if (ozo::Failed(rc)) {
    throw fail("cannot open it", rc);
  }
  vyn::MetaInfoType catalog;
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<vyn::MetaInfoType>();
  // Ties the local record to its layout description, so the serializer writes straight into
  // `catalog`.
  ozo::SerObjRef target{&catalog, meta, nullptr};
  rc = serializer->Deserialize(storage.get(), &target, meta);
  if (ozo::Failed(rc)) {
    throw fail("it is not a catalog", rc);
  }
  std::vector<CacheEntry> entries;
  for (const vyn::ElementInfo& element : catalog.elems) {
    CacheEntry entry;
    entry.md5 = ozo::HexOfBytes(element.md5.data(), element.md5.size());
    entry.size = element.fileSize;
    entry.stored = UnixSeconds(element.fileTime);
    entry.info = ozo::ToUtf8(std::u16string_view(element.objInfo.data(), element.objInfo.size()));
    entry.state = StateName(element.type);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The comparison is exact, so `md5` must use the same lower-case digits as the entries. The result
// is a copy and stays valid without the list.
std::optional<CacheEntry> FindCacheEntry(const std::vector<CacheEntry>& entries,
                                         const std::string& md5) {
  for (const CacheEntry& entry : entries) {
    if (entry.md5 == md5) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace vynhost
