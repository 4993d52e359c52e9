/*
 * Converts records to XML elements and back by walking their metadata field by field. WriteRecord
 * and ReadRecord start at depth 1 and hand over to WriteContent and ReadContent, which let Shape
 * classify a field and pass it to WriteField or ReadField; those call the content functions again,
 * one level deeper, for base parts and for nested, listed and held records. Failures travel up as
 * SpellingError, and the levels they pass add their labels, so the path grows from the inside out.
 * A lenient read instead collects the failures of record list items in the caller's list and goes
 * on.
 */
#include "refhost/xml/xml_record_codec.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/storage_serializer.h"
#include "ozo/hex_text.h"
#include "ozo/record_holder.h"
#include "ozo/types/containers.h"
#include "refhost/binary/binary_field_shape.h"
#include "refhost/xml/xml_spelling.h"

namespace refhost::xml {
namespace {

using ozo::FieldMetaInfo;
using ozo::StructMetaInfo;

// The shape of `field`, or a failure naming it.
FieldShape Shape(ozo::IStructMetaInfoRegistry& registry, const StructMetaInfo& owner,
                 const FieldMetaInfo& field) {
  // The result code of ShapeOf is passed on unchanged; only the wording depends on it.
  // rcInvalidType is reported as an unknown record type, any other failure as contradictory
  // metadata.
  FieldShape shape;
  if (ozo::ResultCode rc = ShapeOf(registry, owner, field, &shape); rc != ozo::rcOk) {
    Fail(rc, rc == ozo::rcInvalidType
                 ? "record type " + ozo::HexNumber(field.type) + " is not known to the host"
                 : "the field's metadata contradicts itself");
  }
  // A base part is identified by its record's name, so its field name may be missing. Every other
  // kind needs one: Label turns the pointer into a string, AppendNamed writes it and FindEntry
  // searches for it.
  if (shape.kind != FieldKind::kBase && (field.name == nullptr || *field.name == 0)) {
    Fail(ozo::rcBasesCorrupted, "a field without a name");
  }
  return shape;
}

// How a failure names an entry: the field's name, or "base <record>".
std::string Label(const FieldMetaInfo& field, const FieldShape& shape) {
  // A base record may lack a name here, because the failure being labelled can be exactly that
  // one; "?" then takes its place.
  if (shape.kind == FieldKind::kBase) {
    return std::string("base ") + (shape.record->name != nullptr ? shape.record->name : "?");
  }
  // Not null: Shape has already refused a field without a name, and Label is called with shapes
  // that Shape returned.
  return field.name;
}

// Raises rcMoreThan when a record at `depth` nests too deep.
void CheckDepth(int depth) {
  // The outermost record has depth 1, so exactly kStorageMaxDepth levels pass and the next one is
  // refused. Base parts and held records count as levels too. Both content functions check this
  // before they touch a field, which bounds their recursion.
  if (depth > ozo::kStorageMaxDepth) {
    Fail(ozo::rcMoreThan, "records nest deeper than " + std::to_string(ozo::kStorageMaxDepth));
  }
}

// Raises the failure of a vector helper operation.
void CheckHelper(ozo::ResultCode rc) {
  // The helper's code reaches the caller unchanged; only the reason text tells lack of memory from
  // other refusals.
  if (rc != ozo::rcOk) {
    Fail(rc, rc == ozo::rcOutOfMemory ? "no memory for a sequence" : "a sequence refused access");
  }
}

// A record's name as an attribute value.
void SetRecordAttribute(pugi::xml_node element, const StructMetaInfo& meta) {
  // A null name is treated like an empty one and refused. For a base part this attribute is the
  // key by which FindEntry recognizes the element later, so it has to survive the trip through
  // XML.
  std::string_view name = meta.name != nullptr ? meta.name : "";
  if (name.empty() || !IsXmlText(name)) {
    Fail(ozo::rcBasesCorrupted, "a record name cannot be written in XML");
  }
  SetAttribute(element, kRecordAttribute, name);
}

// ---- Writing ----

void WriteContent(ozo::IStructMetaInfoRegistry& registry, const StructMetaInfo& meta,
                  const void* record, pugi::xml_node element, int depth);

// pugixml reports a failed allocation by returning false, which becomes an exception here so that
// no value is lost silently. The text is passed as a C string and would end at a zero character;
// the numbers, booleans and hex digits written through this function contain none.
void SetText(pugi::xml_node element, const std::string& text) {
  if (!element.text().set(text.c_str())) {
    throw std::bad_alloc();
  }
}

// Writes one value of a built-in type as the text of `element`.
void WriteValue(const FieldShape& shape, const void* at, pugi::xml_node element) {
  switch (shape.value) {
    case ValueKind::kScalar:
      SetText(element, FormatNumber(at, shape.valueSize));
      break;
    case ValueKind::kBool:
      // The byte is read as uint8_t, so any nonzero value counts as true; reading it as bool would
      // be undefined for a byte such as 2.
      SetText(element, FormatBool(*static_cast<const uint8_t*>(at) != 0));
      break;
    case ValueKind::kText:
      SetNarrowText(element, *static_cast<const ozo::types::string_t*>(at));
      break;
    case ValueKind::kWideText:
      SetWideText(element, *static_cast<const ozo::types::wstring_t*>(at));
      break;
  }
}

// Writes a vector of values: hex text for bytes, else one item per element.
void WriteVector(const FieldMetaInfo& field, const FieldShape& shape, const void* at,
                 pugi::xml_node element) {
  void* vector = const_cast<void*>(at);  // the helper's interface is not const; it only reads
  size_t count = 0;
  CheckHelper(shape.helper->GetCount(vector, &count));
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    void* value = nullptr;
    CheckHelper(shape.helper->GetElement(vector, i, &value));
    // Bytes are gathered and written after the loop as one hex text: the two bytes 1 and 16 become
    // "0110" instead of two item elements.
    if (field.type == ozo::kTypeByte) {
      bytes.push_back(static_cast<char>(*static_cast<const uint8_t*>(value)));
    } else {
      WriteValue(shape, value, AppendElement(element, kItemTag));
    }
  }
  // An empty byte vector leaves its element without text, which ReadVector decodes to zero bytes
  // again.
  if (field.type == ozo::kTypeByte && !bytes.empty()) {
    SetText(element, ozo::HexOfBytes(bytes.data(), bytes.size()));
  }
}

// Appends one element for the field to `parent` and fills it according to the shape. Base parts
// are dealt with before the switch because they use their own tag and the record's name, where the
// other kinds use the field's name.
void WriteField(ozo::IStructMetaInfoRegistry& registry, const FieldMetaInfo& field,
                const FieldShape& shape, const void* at, pugi::xml_node parent, int depth) {
  if (shape.kind == FieldKind::kBase) {
    pugi::xml_node element = AppendElement(parent, kBaseTag);
    SetRecordAttribute(element, *shape.record);
    WriteContent(registry, *shape.record, at, element, depth + 1);
    return;
  }
  pugi::xml_node element = AppendNamed(parent, kFieldTag, field.name);
  switch (shape.kind) {
    case FieldKind::kValue:
      WriteValue(shape, at, element);
      break;
    case FieldKind::kRecord:
      WriteContent(registry, *shape.record, at, element, depth + 1);
      break;
    case FieldKind::kArray:
      // A byte array is one hex text of exactly shape.count bytes; ReadArray insists on the same
      // count.
      if (field.type == ozo::kTypeByte) {
        SetText(element, ozo::HexOfBytes(at, shape.count));
      } else {
        // Elements lie valueSize bytes apart: with a valueSize of 4, the element at index 2 starts
        // at offset 8.
        for (size_t i = 0; i < shape.count; ++i) {
          WriteValue(shape, static_cast<const std::byte*>(at) + i * shape.valueSize,
                     AppendElement(element, kItemTag));
        }
      }
      break;
    case FieldKind::kVector:
      WriteVector(field, shape, at, element);
      break;
    case FieldKind::kRecordVector: {
      void* vector = const_cast<void*>(at);
      size_t count = 0;
      CheckHelper(shape.helper->GetCount(vector, &count));
      for (size_t i = 0; i < count; ++i) {
        void* item = nullptr;
        CheckHelper(shape.helper->GetElement(vector, i, &item));
        // Items carry no name or index; their order in the document is their order in the list.
        WriteContent(registry, *shape.record, item, AppendElement(element, kItemTag), depth + 1);
      }
      break;
    }
    case FieldKind::kHolder: {
      const auto& holder = *static_cast<const ozo::RecordHolderBase*>(at);
      // An empty holder is written as an element without a type attribute, which is how ReadHolder
      // knows that it has to empty the holder.
      if (holder.Empty()) {
        break;
      }
      const StructMetaInfo* held = nullptr;
      // The lookup takes both the type the field declares and the type actually held, so a record
      // that does not fit the holder is refused on writing as well as on reading.
      if (HeldMeta(registry, field.type, holder.TypeId(), &held) != ozo::rcOk) {
        Fail(ozo::rcInvalidType, "held record type " + ozo::HexNumber(holder.TypeId()) +
                                     " is not known to the host or does not fit the holder");
      }
      SetRecordAttribute(element, *held);
      // ReadHolder chooses the record to create by this attribute alone; it does not look at the
      // record name written above.
      SetAttribute(element, kTypeAttribute, ozo::HexNumber(held->typeId));
      WriteContent(registry, *held, holder.Record(), element, depth + 1);
      break;
    }
    // Base parts have returned before the switch; the case only completes the list of kinds.
    case FieldKind::kBase:
      break;
  }
}

// Writes the fields of one record into `element` in the order of its field table. Nested records
// come back here with a greater depth.
void WriteContent(ozo::IStructMetaInfoRegistry& registry, const StructMetaInfo& meta,
                  const void* record, pugi::xml_node element, int depth) {
  CheckDepth(depth);
  if (meta.fields == nullptr) {
    Fail(ozo::rcBasesCorrupted, "a record without a field table");
  }
  for (const FieldMetaInfo& field : ozo::FieldTable(meta)) {
    // Shape stands outside the try block because Label needs its result. A failure raised by Shape
    // itself therefore carries only the labels of the enclosing levels.
    FieldShape shape = Shape(registry, meta, field);
    try {
      WriteField(registry, field, shape, ozo::FieldAddress(const_cast<void*>(record), field),
                 element, depth);
    } catch (SpellingError& e) {
      // Adds this level to the failure's path before passing it on. std::bad_alloc is not caught
      // and carries no path.
      e.Within(Label(field, shape));
      throw;
    }
  }
}

// ---- Reading ----

void ReadContent(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
                 const StructMetaInfo& meta, void* record, pugi::xml_node element, int depth,
                 DroppedItems* dropped);

// One child element of a record element, classified once: the field name it stands for, or
// the record name of a base part.
struct Entry {
  // For entries built by EntriesOf the view points into strings owned by the XML document, so an
  // entry must not outlive the document or a change to that element. The `base` flag keeps a base
  // part and a field of the same name apart.
  std::string_view name;
  bool base = false;
  pugi::xml_node element;
};

// The field and base elements among the children of `element`, in document order.
std::vector<Entry> EntriesOf(pugi::xml_node element) {
  // The list is built once per record element, so looking up the fields does not walk the XML
  // children again for each of them.
  std::vector<Entry> entries;
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) {
      continue;
    }
    std::string_view tag = child.name();
    // Items belong to sequences and are collected by Items; inside a record element they stand for
    // no field.
    if (tag == kItemTag) {
      continue;
    }
    if (tag == kBaseTag) {
      entries.push_back({child.attribute(kRecordAttribute).value(), true, child});
    } else if (tag == kFieldTag) {
      // This is the form AppendNamed uses for names that cannot be tags. Without a name attribute
      // the entry gets an empty name, which matches no field because Shape refuses empty field
      // names.
      entries.push_back({child.attribute(kNameAttribute).value(), false, child});
    } else {
      // With any other tag, the tag itself is the field name. A name unknown to the metadata is
      // listed too, but FindEntry is not asked for it, so it has no effect.
      entries.push_back({tag, false, child});
    }
  }
  return entries;
}

// The first entry that stands for `field` (or the base part of `shape`), or an empty node.
pugi::xml_node FindEntry(const std::vector<Entry>& entries, const FieldMetaInfo& field,
                         const FieldShape& shape) {
  bool base = shape.kind == FieldKind::kBase;
  const char* name = base ? shape.record->name : field.name;
  // Only a base record's name can still be null here, since Shape has refused unnamed fields. Such
  // a part counts as missing.
  if (name == nullptr) {
    return {};
  }
  std::string_view wanted = name;
  // Entries are in document order, so when two elements stand for the same field the first one is
  // used and later ones are ignored.
  for (const Entry& entry : entries) {
    if (entry.base == base && entry.name == wanted) {
      return entry.element;
    }
  }
  return {};
}

// The item elements of a sequence element, in order.
std::vector<pugi::xml_node> Items(pugi::xml_node element) {
  // Only direct children with the item tag count; other children are passed over. Collecting them
  // first gives callers the count they need to size or check the target.
  std::vector<pugi::xml_node> items;
  for (pugi::xml_node item : element.children(kItemTag)) {
    items.push_back(item);
  }
  return items;
}

// Assigns `text` to the framework text at `at`, keeping its allocator.
template <class Text, class Source>
void AssignText(void* at, const Source& text) {
  // The length is passed explicitly, so zero characters that came in through the hex encoding are
  // kept.
  static_cast<Text*>(at)->assign(text.data(), text.size());
}

// Reads one value of a built-in type from the text of `element`.
void ReadValue(const FieldShape& shape, void* at, pugi::xml_node element) {
  // Each case parses the text completely before it stores anything, so a value that cannot be read
  // leaves the old one in place.
  switch (shape.value) {
    case ValueKind::kScalar:
      ParseNumber(ValueText(element), shape.valueSize, at);
      break;
    case ValueKind::kBool:
      *static_cast<bool*>(at) = ParseBool(ValueText(element));
      break;
    case ValueKind::kText:
      AssignText<ozo::types::string_t>(at, NarrowTextOf(element));
      break;
    case ValueKind::kWideText:
      AssignText<ozo::types::wstring_t>(at, WideTextOf(element));
      break;
  }
}

// Empties the vector at `at` and gives it `count` default elements.
void ResetVector(const FieldShape& shape, void* at, size_t count) {
  // Shrinking to zero first discards the old elements. Going straight to `count` could keep some
  // of them, and fields missing from the XML would then show values of earlier items.
  CheckHelper(shape.helper->Resize(at, 0));
  CheckHelper(shape.helper->Resize(at, count));
}

// The element's index label for failures: "item[3]" (0-based).
std::string ItemLabel(size_t index) {
  return "item[" + std::to_string(index) + "]";
}

// Counterpart of WriteVector. Hex text is decoded before the vector is touched, whereas items are
// read after it was resized, so a bad item leaves the vector partly filled. Value items are not
// dropped singly even in a lenient read: a bad one fails the record around it.
void ReadVector(const FieldMetaInfo& field, const FieldShape& shape, void* at,
                pugi::xml_node element) {
  if (field.type == ozo::kTypeByte) {
    std::string bytes = BytesOfHex(ValueText(element));
    ResetVector(shape, at, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
      void* value = nullptr;
      CheckHelper(shape.helper->GetElement(at, i, &value));
      *static_cast<uint8_t*>(value) = static_cast<uint8_t>(bytes[i]);
    }
    return;
  }
  std::vector<pugi::xml_node> items = Items(element);
  ResetVector(shape, at, items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    void* value = nullptr;
    CheckHelper(shape.helper->GetElement(at, i, &value));
    try {
      ReadValue(shape, value, items[i]);
    } catch (SpellingError& e) {
      e.Within(ItemLabel(i));
      throw;
    }
  }
}

// A fixed array has no room to grow or shrink, so the number of bytes or items must equal
// shape.count. This is checked before anything is stored: an array of 4 given 3 items fails with
// "3 items where 4 belong" and keeps its contents.
void ReadArray(const FieldMetaInfo& field, const FieldShape& shape, void* at,
               pugi::xml_node element) {
  if (field.type == ozo::kTypeByte) {
    std::string bytes = BytesOfHex(ValueText(element));
    if (bytes.size() != shape.count) {
      Fail(ozo::rcInvalidSize, std::to_string(bytes.size()) + " bytes where " +
                                   std::to_string(shape.count) + " belong");
    }
    std::memcpy(at, bytes.data(), bytes.size());
    return;
  }
  std::vector<pugi::xml_node> items = Items(element);
  if (items.size() != shape.count) {
    Fail(ozo::rcInvalidSize,
         std::to_string(items.size()) + " items where " + std::to_string(shape.count) + " belong");
  }
  for (size_t i = 0; i < items.size(); ++i) {
    try {
      ReadValue(shape, static_cast<std::byte*>(at) + i * shape.valueSize, items[i]);
    } catch (SpellingError& e) {
      e.Within(ItemLabel(i));
      throw;
    }
  }
}

// Counterpart of the holder case in WriteField: a missing type attribute empties the holder,
// otherwise a record of the named type is created and filled.
void ReadHolder(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
                const FieldMetaInfo& field, void* at, pugi::xml_node element, int depth,
                DroppedItems* dropped) {
  auto& holder = *static_cast<ozo::RecordHolderBase*>(at);
  pugi::xml_attribute type = element.attribute(kTypeAttribute);
  if (!type) {
    holder.Reset();
    return;
  }
  uint32_t type_id = ParseTypeId(type.value());
  const StructMetaInfo* held = nullptr;
  // The type is checked before Emplace, so an unknown or unfitting one leaves the holder as it
  // was.
  if (HeldMeta(registry, field.type, type_id, &held) != ozo::rcOk) {
    Fail(ozo::rcInvalidType, "held record type " + ozo::HexNumber(type_id) +
                                 " is not known to the host or does not fit the holder");
  }
  if (ozo::ResultCode rc = holder.Emplace(held, &allocator); rc != ozo::rcOk) {
    Fail(rc, "the held record " + ozo::HexNumber(type_id) + " cannot be created");
  }
  // The content is read into the record just created, so fields missing from the XML keep the
  // values it was created with, not those of a record held earlier.
  ReadContent(registry, allocator, *held, holder.Record(), element, depth + 1, dropped);
}

// Dispatches on the shape as WriteField does. Base parts and nested records read alike here,
// because FindEntry has already told their elements apart.
void ReadField(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
               const FieldMetaInfo& field, const FieldShape& shape, void* at,
               pugi::xml_node element, int depth, DroppedItems* dropped) {
  switch (shape.kind) {
    case FieldKind::kValue:
      ReadValue(shape, at, element);
      break;
    case FieldKind::kRecord:
    case FieldKind::kBase:
      ReadContent(registry, allocator, *shape.record, at, element, depth + 1, dropped);
      break;
    case FieldKind::kArray:
      ReadArray(field, shape, at, element);
      break;
    case FieldKind::kVector:
      ReadVector(field, shape, at, element);
      break;
    case FieldKind::kRecordVector: {
      std::vector<pugi::xml_node> items = Items(element);
      // A strict read sizes the list once for all items. A lenient read starts empty and grows by
      // one per item, because it cannot know how many will be kept.
      ResetVector(shape, at, dropped != nullptr ? 0 : items.size());
      size_t kept = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        // Marks the end of the failure list before this item; whatever lies beyond it afterwards
        // was dropped inside this item.
        size_t seen = dropped != nullptr ? dropped->size() : 0;
        if (dropped != nullptr) {
          // Each item is read into a fresh element, so that a dropped one leaves nothing behind.
          CheckHelper(shape.helper->Resize(at, kept + 1));
        }
        void* item = nullptr;
        // The address is fetched anew for each item, since resizing may have moved the elements.
        // In a strict read `kept` equals `i`; in a lenient one it falls behind. With item 1 of 3
        // unreadable, item 2 is read into slot 1 and the list ends with 2 elements.
        CheckHelper(shape.helper->GetElement(at, kept, &item));
        try {
          ReadContent(registry, allocator, *shape.record, item, items[i], depth + 1, dropped);
          ++kept;
          // The item is kept, but lists nested in it may have lost items; their failures get this
          // item's label. It uses the position in the document, not the one in the shortened list.
          for (size_t d = seen; dropped != nullptr && d < dropped->size(); ++d) {
            (*dropped)[d].Within(ItemLabel(i));
          }
        } catch (SpellingError& e) {
          e.Within(ItemLabel(i));
          if (dropped == nullptr) {
            throw;
          }
          // What was dropped inside the item goes with it.
          dropped->erase(dropped->begin() + static_cast<ptrdiff_t>(seen), dropped->end());
          // The whole item is represented by this one failure, already labelled with its index;
          // the enclosing ReadContent calls add the rest of the path.
          dropped->push_back(std::move(e));
          // Removes the partly read element again, so that the next item starts from a fresh one
          // in the same slot.
          CheckHelper(shape.helper->Resize(at, kept));
        }
      }
      break;
    }
    case FieldKind::kHolder:
      ReadHolder(registry, allocator, field, at, element, depth, dropped);
      break;
  }
}

// Reads one record, guided by its metadata and not by the order of the XML. Fields are assigned in
// table order, so when one fails, those before it already hold their new values.
void ReadContent(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
                 const StructMetaInfo& meta, void* record, pugi::xml_node element, int depth,
                 DroppedItems* dropped) {
  CheckDepth(depth);
  if (meta.fields == nullptr) {
    Fail(ozo::rcBasesCorrupted, "a record without a field table");
  }
  const std::vector<Entry> entries = EntriesOf(element);
  for (const FieldMetaInfo& field : ozo::FieldTable(meta)) {
    FieldShape shape = Shape(registry, meta, field);
    pugi::xml_node entry = FindEntry(entries, field, shape);
    // A field without an element keeps its value, which lets a record that has gained fields read
    // older documents.
    if (!entry) {
      continue;
    }
    // Remembers how many failures were dropped so far. Those added by ReadField come from this
    // field and get its label below; earlier ones belong to other fields and must not get it.
    size_t seen = dropped != nullptr ? dropped->size() : 0;
    try {
      ReadField(registry, allocator, field, shape, ozo::FieldAddress(record, field), entry, depth,
                dropped);
    } catch (SpellingError& e) {
      e.Within(Label(field, shape));
      throw;
    }
    for (size_t d = seen; dropped != nullptr && d < dropped->size(); ++d) {
      (*dropped)[d].Within(Label(field, shape));
    }
  }
}

}  // namespace

// A null record name becomes an empty one, which AppendNamed refuses before adding anything. When
// a field fails later, the element stays under `parent` with what was written up to then.
void WriteRecord(ozo::IStructMetaInfoRegistry& registry, const StructMetaInfo& meta,
                 const void* record, pugi::xml_node parent) {
  pugi::xml_node element =
      AppendNamed(parent, kRecordTag, meta.name != nullptr ? meta.name : std::string_view());
  WriteContent(registry, meta, record, element, 1);
}

// Text, comments and other nodes in front of the record are skipped, as are all elements after the
// first.
pugi::xml_node RecordElement(pugi::xml_node parent) {
  return parent.find_child([](pugi::xml_node child) { return child.type() == pugi::node_element; });
}

// Undoes the naming done by AppendNamed in WriteRecord; the view stays tied to the element's
// strings in the document.
std::string_view RecordNameOf(pugi::xml_node element) {
  return NameOf(element, kRecordTag);
}

// Finds and checks the record element before assigning anything, so rcNotFound and rcNotMatched
// leave the record untouched. A failure outside a record list ends the read even when `dropped` is
// given.
void ReadRecord(ozo::IStructMetaInfoRegistry& registry, ozo::IAllocator& allocator,
                const StructMetaInfo& meta, void* record, pugi::xml_node parent,
                DroppedItems* dropped) {
  pugi::xml_node element = RecordElement(parent);
  if (!element) {
    Fail(ozo::rcNotFound, "the node holds no record");
  }
  std::string_view name = meta.name != nullptr ? meta.name : "";
  if (RecordNameOf(element) != name) {
    Fail(ozo::rcNotMatched, "the node holds the record '" + std::string(RecordNameOf(element)) +
                                "', not '" + std::string(name) + "'");
  }
  ReadContent(registry, allocator, meta, record, element, 1, dropped);
}

}  // namespace refhost::xml
