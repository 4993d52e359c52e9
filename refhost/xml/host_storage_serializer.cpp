/*
 * Moves records between memory and the XML behind storage nodes, with the record's metadata
 * driving an XML codec in both directions. Writing, reading and validating check their arguments
 * and then pass through one runner, which obtains the node's XML, runs the codec inside that
 * access and turns exceptions into result codes and trace lines. Validation is a read into a
 * scratch record that is thrown away afterwards. A write is committed only once the codec has
 * succeeded.
 */
#include "refhost/xml/host_storage_serializer.h"

#include <new>
#include <string>

#include "host/host_object.h"
#include "ozo/boundary.h"
#include "ozo/ser_obj_descriptor.h"
#include "ozo/trace.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/host_allocator.h"
#include "refhost/host_result.h"
#include "refhost/xml/xml_record_codec.h"
#include "refhost/xml/xml_spelling.h"

namespace refhost {
namespace {

// True when `record` refers to a record of type `meta`.
bool Refers(const ozo::SerObjRef* record, const ozo::StructMetaInfo* meta) {
  // The blocks are compared by address. A reference that carries none is accepted and taken to be
  // of the type passed beside it.
  return record != nullptr && meta != nullptr && record->record != nullptr &&
         (record->meta == nullptr || record->meta == meta);
}

// The node's access to its XML, or null for nodes of other storages.
ozo::ref_ptr<IXmlNodeAccess> AccessOf(ozo::IStorageNode* node) {
  ozo::ref_ptr<IXmlNodeAccess> access;
  if (node != nullptr) {
    node->QueryInterface(IXmlNodeAccess::kId, access.put_void());
  }
  return access;
}

// A default record of one type in an allocator, destroyed and freed when it goes.
class ScratchRecord {
 public:
  ScratchRecord(const ozo::StructMetaInfo& meta, ozo::IAllocator& allocator)
      : meta_(meta), allocator_(allocator), record_(meta.descriptor->New(&allocator, nullptr)) {
    // Throwing here keeps the destructor from running, so Destroy and Free get no null record. The
    // construction needs a Boundary around it.
    if (record_ == nullptr) {
      throw std::bad_alloc();
    }
  }
  ~ScratchRecord() {
    // Destroy ends the record's contents and must come before its memory goes back to the
    // allocator.
    meta_.descriptor->Destroy(record_);
    allocator_.Free(record_);
  }
  ScratchRecord(const ScratchRecord&) = delete;
  ScratchRecord& operator=(const ScratchRecord&) = delete;
  void* get() const { return record_; }

 private:
  const ozo::StructMetaInfo& meta_;
  ozo::IAllocator& allocator_;
  void* record_;
};

}  // namespace

// Registry and allocator are filled in when null, so the other methods use them unchecked; the
// tracer may stay null.
HostStorageSerializer::HostStorageSerializer(ozo::ref_ptr<ozo::IStructMetaInfoRegistry> registry,
                                             ozo::ref_ptr<ozo::IAllocator> allocator,
                                             ozo::ref_ptr<ozo::ITracer> tracer)
    : registry_(registry ? std::move(registry)
                         : ozo::ref_ptr<ozo::IStructMetaInfoRegistry>(
                               ozo::MakeHostObject<HostRecordRegistry>())),
      allocator_(allocator ? std::move(allocator)
                           : ozo::ref_ptr<ozo::IAllocator>(ozo::MakeHostObject<HostAllocator>())),
      tracer_(std::move(tracer)) {}

ozo::ResultCode HostStorageSerializer::Run(ozo::IStorageNode* node, bool modifies,
                                           const char* operation, const ozo::StructMetaInfo& meta,
                                           const Work& work) {
  ozo::ref_ptr<IXmlNodeAccess> access = AccessOf(node);
  if (!access) {
    return ozo::rcInterfaceNotSupported;
  }
  std::string failure;
  xml::DroppedItems dropped;
  // A write gets no list even when the node keeps readable items, and neither does a read of a
  // node that does not. Without the list a damaged item fails the whole read.
  xml::DroppedItems* lenient = !modifies && access->KeepsReadableItems() ? &dropped : nullptr;
  ozo::ResultCode rc = access->Access(modifies, [&](pugi::xml_node content) {
    return ozo::Boundary(ResultFromCurrentException, [&] {
      // Spelling errors are caught inside the Boundary because they carry their own code and
      // message. Other exceptions pass on to it, become a code through ResultFromCurrentException
      // and leave failure empty.
      try {
        work(content, lenient);
        return ozo::rcOk;
      } catch (const xml::SpellingError& e) {
        // Building the message may itself throw, for instance for lack of memory; the code is
        // still returned, just without a trace line.
        try {
          failure = e.Message();
        } catch (...) {
          failure.clear();
        }
        return e.Code();
      }
    });
  });
  const char* record_name = meta.name != nullptr ? meta.name : "?";
  // Tracing waits until Access has returned, so the tracer is not called from inside the access to
  // the node's XML.
  for (const xml::SpellingError& item : dropped) {
    OZO_TRACE_LINE(tracer_, ozo::kTraceError)
        << "vynhost\tHostStorageSerializer::" << operation << " of " << record_name
        << ": left out a damaged item, " << item.Message();
  }
  if (!failure.empty()) {
    OZO_TRACE_LINE(tracer_, ozo::kTraceError)
        << "vynhost\tHostStorageSerializer::" << operation << " of " << record_name << ": "
        << failure << " (result " << ozo::hex << static_cast<uint32_t>(rc) << ")";
  }
  return rc;
}

ozo::ResultCode HostStorageSerializer::GetRecordName(ozo::IStorageNode* node,
                                                     ozo::types::string_t& name) {
  ozo::ref_ptr<IXmlNodeAccess> access = AccessOf(node);
  if (!access) {
    return node == nullptr ? ozo::rcInvalidArgument : ozo::rcInterfaceNotSupported;
  }
  return access->Access(false, [&name](pugi::xml_node content) {
    return ozo::Boundary(ResultFromCurrentException, [&] {
      pugi::xml_node element = xml::RecordElement(content);
      if (!element) {
        return ozo::rcNotFound;
      }
      std::string_view found = xml::RecordNameOf(element);
      // Copied inside the access, since found is a view that may point into the XML.
      name.assign(found.data(), found.size());
      return ozo::rcOk;
    });
  });
}

ozo::ResultCode HostStorageSerializer::Serialize(ozo::IStorageNode* node,
                                                 const ozo::SerObjRef* record,
                                                 const ozo::StructMetaInfo* meta) {
  if (node == nullptr || !Refers(record, meta)) {
    return ozo::rcInvalidArgument;
  }
  ozo::ResultCode rc = Run(node, true, "Serialize", *meta, [&](pugi::xml_node content, auto*) {
    content.remove_children();
    try {
      xml::WriteRecord(*registry_, *meta, record->record, content);
    } catch (...) {
      // A half-written record is taken out again, which leaves the node empty and not with its
      // former content. The exception goes on unchanged, so Run can still recognise a spelling
      // error and trace it.
      content.remove_children();
      throw;
    }
  });
  return ozo::Failed(rc) ? rc : node->Commit();
}

ozo::ResultCode HostStorageSerializer::Read(ozo::IStorageNode* node, void* record,
                                            const ozo::StructMetaInfo& meta,
                                            const char* operation) {
  return Run(node, false, operation, meta, [&](pugi::xml_node content, xml::DroppedItems* dropped) {
    xml::ReadRecord(*registry_, *allocator_, meta, record, content, dropped);
  });
}

ozo::ResultCode HostStorageSerializer::Validate(ozo::IStorageNode* node,
                                                const ozo::StructMetaInfo* meta) {
  if (node == nullptr || meta == nullptr || meta->descriptor == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // Creating the scratch record can throw before Run sets up its own Boundary.
  return ozo::Boundary(ResultFromCurrentException, [&] {
    ScratchRecord scratch(*meta, *allocator_);
    return Read(node, scratch.get(), *meta, "Validate");
  });
}

ozo::ResultCode HostStorageSerializer::Deserialize(ozo::IStorageNode* node,
                                                   const ozo::SerObjRef* target,
                                                   const ozo::StructMetaInfo* meta) {
  if (node == nullptr || !Refers(target, meta)) {
    return ozo::rcInvalidArgument;
  }
  return Read(node, target->record, *meta, "Deserialize");
}

}  // namespace refhost
