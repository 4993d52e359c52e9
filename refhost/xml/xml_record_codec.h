// Records as XML elements, walked through their metadata alone (docs/formats.md, "XML
// storage"). Both directions raise xml::SpellingError with the result code and the path of the
// offending element, and std::bad_alloc.
#ifndef REFHOST_XML_XML_RECORD_CODEC_H_
#define REFHOST_XML_XML_RECORD_CODEC_H_

#include <pugixml.hpp>

#include <string_view>
#include <vector>

#include "host/allocator.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "refhost/xml/xml_spelling.h"

namespace refhost::xml {

// Failures of list items that a lenient read left out.
using DroppedItems = std::vector<SpellingError>;

// Appends record `meta` at `record` under `parent` as one element named by the record's name.
// Nested, base and held record types are looked up in `registry`.
void WriteRecord(ozo::IStructMetaInfoRegistry& registry, const ozo::StructMetaInfo& meta,
                 const void* record, pugi::xml_node parent);

// The record element under `parent` (its first element child), or an empty node.
pugi::xml_node RecordElement(pugi::xml_node parent);

// The record name a record element stands for.
std::string_view RecordNameOf(pugi::xml_node element);

// Reads the record element under `parent` into the record `meta` at `record`: rcNotFound when
// there is none, rcNotMatched when it names another record; fields present are assigned,
// missing ones keep their values, unknown elements are ignored. Held records are created in
// `allocator`. With `dropped`, an item of a record list that cannot be read is left out of the
// list and its failure appended to `dropped` (its path from the record element) instead of
// failing the whole read.
void ReadRecord(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
                const ozo::StructMetaInfo& meta, void* record, pugi::xml_node parent,
                DroppedItems* dropped = nullptr);

}  // namespace refhost::xml

#endif  // REFHOST_XML_XML_RECORD_CODEC_H_
