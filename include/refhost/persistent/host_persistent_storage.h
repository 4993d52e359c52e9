// The reference host's persistent storage (ozo::IPersistentStorage): named nodes in one XML
// document under the data root,
//
//   <persistentStorage>
//     <node name="send_checker_root"><StatisticStorage>...</StatisticStorage></node>
//   </persistentStorage>
//
// held in memory and written by Flush atomically (host/atomic_file.h), so that a crash at any
// moment leaves the former document or the new one; a document larger than
// ozo::kXmlStorageMaxDocument, which Open would refuse, is not written (rcInvalidSize). Elements of
// the document that are not nodes, and later nodes of a name that appears twice, are kept as they
// are and not served; a node that is added or renamed to such a name is moved before them, so that
// it is served again after the next Open. Reads of a node keep the list items that read
// (IXmlNodeAccess).
#ifndef REFHOST_PERSISTENT_HOST_PERSISTENT_STORAGE_H_
#define REFHOST_PERSISTENT_HOST_PERSISTENT_STORAGE_H_

#include <memory>
#include <string>

#include "host/persistent_storage.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"

namespace refhost {

class HostPersistentStorage : public ozo::IPersistentStorage {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IPersistentStorage, ozo::IObject, ozo::IPersistentStorage>>;

  // Tag of the document element and of a node.
  static constexpr char kRootTag[] = "persistentStorage";
  static constexpr char kNodeTag[] = "node";

  // An empty storage whose document is the file at `path` (absolute, UTF-16); call Open.
  explicit HostPersistentStorage(std::u16string path);
  ~HostPersistentStorage();

  // Reads the document: rcOk, also when there is none yet. A document that is not a storage
  // document (broken XML, another document element, nesting deeper than the XML storages
  // allow) is set aside as "<path>.damaged" (".damaged.2", ... when older damaged copies are
  // there: none is overwritten), the nodes that read whole before the damage are kept and
  // written in its place at once, a line
  // at level 300 on `tracer` says what happened, and the answer is rcFalse. Other read
  // failures give their code and leave the storage empty.
  ozo::ResultCode Open(const ozo::ref_ptr<ozo::ITracer>& tracer = {});

  // The storage operations (include/host/persistent_storage.h).
  ozo::ResultCode AddNode(const char* name, ozo::IStorageNode** out) override;
  ozo::ResultCode RemoveNode(const char* name) override;
  ozo::ResultCode HasNode(const char* name) override;
  ozo::ResultCode GetNode(const char* name, ozo::IStorageNode** out) override;
  ozo::ResultCode GetNodeCount(uint32_t* count) override;
  ozo::ResultCode GetNodeName(uint32_t index, ozo::types::string_t& name) override;
  ozo::ResultCode RenameNode(const char* from, const char* to) override;
  ozo::ResultCode CopyNode(const char* from, const char* to) override;
  ozo::ResultCode Clear() override;
  ozo::ResultCode IsModified() override;
  ozo::ResultCode Revert() override;
  ozo::ResultCode GetPath(ozo::types::wstring_t& path) override;
  ozo::ResultCode Flush() override;

  // The document and its nodes, shared with the node objects (internal).
  struct State;

 private:
  const std::u16string path_;
  const std::shared_ptr<State> state_;
};

}  // namespace refhost

#endif  // REFHOST_PERSISTENT_HOST_PERSISTENT_STORAGE_H_
