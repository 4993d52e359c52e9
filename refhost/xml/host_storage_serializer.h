// The reference host's storage serializer (ozo::IStorageSerializer): records into the XML
// behind the host's storage nodes and back (docs/formats.md, "XML storage").
//
// Nested, base and held record types are found through the host's record registry
// (ozo::IStructMetaInfoRegistry), which also knows the record types declared in the host's own
// binary. A failure caused by the content of a node is traced at level 300 with the path of the
// offending element, e.g. "items/item[2]/probability: 'abc' is not a number".
#ifndef REFHOST_XML_HOST_STORAGE_SERIALIZER_H_
#define REFHOST_XML_HOST_STORAGE_SERIALIZER_H_

#include "host/allocator.h"
#include "host/storage_serializer.h"
#include "host/struct_meta_info_registry.h"
#include "host/tracer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "refhost/xml/xml_node_access.h"
#include "refhost/xml/xml_record_codec.h"

namespace refhost {

class HostStorageSerializer : public ozo::IStorageSerializer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IStorageSerializer, ozo::IObject, ozo::IStorageSerializer>>;

  // Finds record types in `registry` (a registry of the binary's own types when null), creates
  // held records in `allocator` (the process heap when null) and traces content failures to
  // `tracer` (none when null).
  HostStorageSerializer(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                        ozo::ref_ptr<ozo::IAllocator> allocator, ozo::ref_ptr<ozo::ITracer> tracer);

  // The serializer operations (include/host/storage_serializer.h).
  ozo::ResultCode GetRecordName(ozo::IStorageNode* node, ozo::types::string_t& name) override;
  ozo::ResultCode Serialize(ozo::IStorageNode* node, const ozo::SerObjRef* record,
                            const ozo::StructMetaInfo* meta) override;
  ozo::ResultCode Validate(ozo::IStorageNode* node, const ozo::StructMetaInfo* meta) override;
  ozo::ResultCode Deserialize(ozo::IStorageNode* node, const ozo::SerObjRef* target,
                              const ozo::StructMetaInfo* meta) override;

 private:
  // What runs on a node's XML; a lenient read gets a list for the items it leaves out.
  using Work = std::function<void(pugi::xml_node content, xml::DroppedItems* dropped)>;
  // Runs `work` on the node's XML (reads of the host's own state leniently, see
  // IXmlNodeAccess::KeepsReadableItems); a failure it raises becomes its code and, when the
  // node's content caused it, a trace line naming `operation` and the record, as does every
  // item a lenient read left out.
  ozo::ResultCode Run(ozo::IStorageNode* node, bool modifies, const char* operation,
                      const ozo::StructMetaInfo& meta, const Work& work);
  // Deserialize without the argument checks.
  ozo::ResultCode Read(ozo::IStorageNode* node, void* record, const ozo::StructMetaInfo& meta,
                       const char* operation);

  const ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry_;
  const ozo::ref_ptr<ozo::IAllocator> allocator_;
  const ozo::ref_ptr<ozo::ITracer> tracer_;
};

}  // namespace refhost

#endif  // REFHOST_XML_HOST_STORAGE_SERIALIZER_H_
