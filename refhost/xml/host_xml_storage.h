// The reference host's XML storages (ozo::IStorage) and their factory (ozo::IXmlStorageFactory).
//
// A storage holds one parsed document in memory under a lock. One created for reading keeps no
// file or stream; one created for writing is bound to its file (or stream), which Commit (the
// end of each Serialize) writes: a file atomically (host/atomic_file.h), a stream from its
// start. Documents above ozo::kXmlStorageMaxDocument bytes are refused, when read and when
// written (rcInvalidSize; the file or stream keeps what it held).
#ifndef REFHOST_XML_HOST_XML_STORAGE_H_
#define REFHOST_XML_HOST_XML_STORAGE_H_

#include <pugixml.hpp>

#include <mutex>
#include <string>

#include "host/xml_storage_factory.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "refhost/xml/xml_node_access.h"

namespace refhost {

class HostXmlStorage : public ozo::IStorage, public IXmlNodeAccess {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IStorage, ozo::IObject, ozo::IStorageNode, ozo::IStorage>,
                      ozo::Entry<IXmlNodeAccess, IXmlNodeAccess>>;

  // An empty storage whose Commit writes nothing.
  HostXmlStorage() {}
  // An empty storage whose Commit writes the file at `path`.
  explicit HostXmlStorage(std::u16string path) : path_(std::move(path)) {}
  // An empty storage whose Commit writes into `stream`.
  explicit HostXmlStorage(ozo::ref_ptr<ozo::IIO> stream) : stream_(std::move(stream)) {}

  // Replaces the document with the one in `bytes` (ParseDocument of host/xml_document.h); on
  // failure the storage is empty.
  ozo::ResultCode Load(std::string_view bytes);

  // The storage operations (include/host/storage.h).
  ozo::ResultCode GetName(ozo::types::string_t& name) override;
  ozo::ResultCode Commit() override;
  ozo::ResultCode SaveToFile(const char16_t* path) override;
  ozo::ResultCode SaveToIO(ozo::IIO* stream) override;

  // The document node, under the lock.
  ozo::ResultCode Access(bool modifies, const Work& work) override;
  // Settings documents are read whole or not at all.
  bool KeepsReadableItems() override { return false; }

 private:
  // The document text under the lock; rcNotFound when there is no record.
  ozo::ResultCode Snapshot(std::string& text);

  std::mutex mutex_;
  pugi::xml_document document_;
  const std::u16string path_;
  const ozo::ref_ptr<ozo::IIO> stream_;
};

class HostXmlStorageFactory : public ozo::IXmlStorageFactory {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IXmlStorageFactory, ozo::IObject, ozo::IXmlStorageFactory>>;

  // The factory operations (include/host/xml_storage_factory.h).
  ozo::ResultCode CreateXmlStorage(ozo::IStorage** out) override;
  ozo::ResultCode CreateXmlStorageFromFile(const char16_t* path, uint32_t flag,
                                           ozo::IStorage** out) override;
  ozo::ResultCode CreateXmlStorageFromIO(ozo::IIO* stream, uint32_t flag,
                                         ozo::IStorage** out) override;
};

}  // namespace refhost

#endif  // REFHOST_XML_HOST_XML_STORAGE_H_
