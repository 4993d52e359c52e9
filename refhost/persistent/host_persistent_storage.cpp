#include "refhost/persistent/host_persistent_storage.h"

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "host/host_object.h"
#include "host/xml_storage_factory.h"
#include "ozo/boundary.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "platform/win32_error.h"
#include "refhost/files/atomic_file.h"
#include "refhost/files/damaged_copy.h"
#include "refhost/files/stream_bytes.h"
#include "refhost/host_result.h"
#include "refhost/xml/xml_document.h"
#include "refhost/xml/xml_node_access.h"
#include "refhost/xml/xml_spelling.h"

namespace refhost {
namespace {

// Longest node name in bytes.
constexpr size_t kMaxNameBytes = 255;

// True when reading the document failed because there is none yet: its file, or the folder it
// goes in, is missing (Flush creates both).
bool NoDocumentYet(ozo::ResultCode rc) {
  return rc == ozo::rcPlatformFileNotFound || rc == ozo::rcPlatformPathNotFound;
}

// One node of the document as the node objects see it.
struct Slot {
  std::string name;
  pugi::xml_node element;
  bool removed = false;
};

// True for a node name the storage accepts.
bool IsNodeName(const char* name) {
  if (name == nullptr) {
    return false;
  }
  std::string_view text = name;
  if (text.empty() || text.size() > kMaxNameBytes || !xml::IsXmlText(text)) {
    return false;
  }
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct HostPersistentStorage::State {
  // Guards everything below; held while a serializer works on a node.
  std::mutex mutex;
  pugi::xml_document document;
  // The served nodes in document order.
  std::vector<std::shared_ptr<Slot>> slots;
  // Counts changes; `flushed` is the count the document file holds.
  uint64_t generation = 0;
  uint64_t flushed = 0;
  // Orders flushes, so that a later snapshot is never replaced by an earlier one.
  std::mutex flush_mutex;

  // The slot of `name`, or null.
  std::shared_ptr<Slot> Find(std::string_view name) const {
    for (const auto& slot : slots) {
      if (slot->name == name) {
        return slot;
      }
    }
    return nullptr;
  }

  // The document element, created when missing.
  pugi::xml_node Root() {
    pugi::xml_node root = document.child(kRootTag);
    return root ? root : xml::AppendElement(document, kRootTag);
  }

  // Appends a node element `name` (a copy of `source` when given) and its slot.
  std::shared_ptr<Slot> Append(std::string_view name, pugi::xml_node source = {}) {
    slots.reserve(slots.size() + 1);
    auto slot = std::make_shared<Slot>();
    slot->name.assign(name);
    pugi::xml_node root = Root();
    pugi::xml_node element = source ? root.append_copy(source) : root.append_child(kNodeTag);
    if (!element) {
      throw std::bad_alloc();
    }
    element.remove_attribute(xml::kNameAttribute);
    xml::SetAttribute(element, xml::kNameAttribute, name);
    slot->element = element;
    slots.push_back(slot);
    LeadItsName(*slot);
    ++generation;
    return slot;
  }

  // Moves the element of `slot` before the unserved elements of its name (later duplicates
  // that Adopt kept), so that the next Adopt serves this node again and not an older one.
  void LeadItsName(const Slot& slot) {
    for (pugi::xml_node element : Root().children(kNodeTag)) {
      if (element == slot.element) {
        return;
      }
      if (slot.name == element.attribute(xml::kNameAttribute).value()) {
        if (!Root().insert_move_before(slot.element, element)) {
          throw std::bad_alloc();
        }
        return;
      }
    }
  }

  // Drops every slot (their node objects answer rcNotFound from now on).
  void DropSlots() {
    for (const auto& slot : slots) {
      slot->removed = true;
    }
    slots.clear();
  }

  // Replaces the document with `parsed` (a checked storage document) and serves its nodes.
  void Adopt(pugi::xml_document& parsed) {
    DropSlots();
    document.reset();
    document.reset(parsed);
    for (pugi::xml_node element : document.child(kRootTag).children(kNodeTag)) {
      const char* name = element.attribute(xml::kNameAttribute).value();
      if (IsNodeName(name) && !Find(name)) {
        slots.push_back(std::make_shared<Slot>(Slot{name, element, false}));
      }
    }
    flushed = generation;
  }
};

namespace {

// A node object: a view of one slot of a storage.
class PersistentNode : public ozo::IStorageNode, public IXmlNodeAccess {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IStorageNode, ozo::IObject, ozo::IStorageNode>,
                                     ozo::Entry<IXmlNodeAccess, IXmlNodeAccess>>;

  PersistentNode(std::shared_ptr<HostPersistentStorage::State> state, std::shared_ptr<Slot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}

  ozo::ResultCode GetName(ozo::types::string_t& name) override {
    return ozo::Boundary(ResultFromCurrentException, [&] {
      std::lock_guard guard(state_->mutex);
      if (slot_->removed) {
        return ozo::rcNotFound;
      }
      name.assign(slot_->name.data(), slot_->name.size());
      return ozo::rcOk;
    });
  }

  // The storage writes its nodes at Flush.
  ozo::ResultCode Commit() override { return ozo::rcOk; }

  ozo::ResultCode Access(bool modifies, const Work& work) override {
    return ozo::Boundary(ResultFromCurrentException, [&] {
      std::lock_guard guard(state_->mutex);
      if (slot_->removed) {
        return ozo::rcNotFound;
      }
      if (modifies) {
        ++state_->generation;
      }
      return work(slot_->element);
    });
  }

  bool KeepsReadableItems() override { return true; }

 private:
  const std::shared_ptr<HostPersistentStorage::State> state_;
  const std::shared_ptr<Slot> slot_;
};

// Parses `bytes` as a storage document into `document`: rcInvalidType, with `problem` saying
// why, when it is not one.
ozo::ResultCode ParseStorageDocument(std::string_view bytes, pugi::xml_document& document,
                                     std::string* problem = nullptr) {
  ozo::ResultCode rc = ParseDocument(bytes, document, problem);
  if (ozo::Succeeded(rc) &&
      std::strcmp(document.document_element().name(), HostPersistentStorage::kRootTag) != 0) {
    if (problem != nullptr) {
      *problem = std::string("the document element is <") + document.document_element().name() +
                 ">, not <" + HostPersistentStorage::kRootTag + ">";
    }
    document.reset();
    rc = ozo::rcInvalidType;
  }
  return rc;
}

// Builds in `salvaged` a storage document of the nodes of the damaged document `bytes` that
// read whole: the parser keeps what it read before the damage, except the node it was in (the
// last one it began), and nodes whose own content is unsound are left out. Answers how many
// nodes were kept.
size_t SalvageNodes(std::string_view bytes, pugi::xml_document& salvaged) {
  pugi::xml_document partial;
  pugi::xml_parse_result parsed = partial.load_buffer(
      bytes.data(), bytes.size(), xml::kParseOptions | pugi::parse_fragment, pugi::encoding_auto);
  pugi::xml_node root = partial.child(HostPersistentStorage::kRootTag);
  pugi::xml_node cut = parsed ? pugi::xml_node() : root.last_child();
  pugi::xml_node target = xml::AppendElement(salvaged, HostPersistentStorage::kRootTag);
  size_t kept = 0;
  for (pugi::xml_node element : root.children(HostPersistentStorage::kNodeTag)) {
    if (element != cut && IsSoundElement(element)) {
      if (!target.append_copy(element)) {
        throw std::bad_alloc();
      }
      ++kept;
    }
  }
  return kept;
}

// Hands a node object of `slot` to the caller.
ozo::ResultCode GiveNode(const std::shared_ptr<HostPersistentStorage::State>& state,
                         std::shared_ptr<Slot> slot, ozo::IStorageNode** out) {
  *out = ozo::MakeHostObject<PersistentNode>(state, std::move(slot)).detach();
  return ozo::rcOk;
}

}  // namespace

HostPersistentStorage::HostPersistentStorage(std::u16string path)
    : path_(std::move(path)), state_(std::make_shared<State>()) {}

HostPersistentStorage::~HostPersistentStorage() {
  std::lock_guard guard(state_->mutex);
  state_->DropSlots();
}

ozo::ResultCode HostPersistentStorage::Open(const ozo::ref_ptr<ozo::ITracer>& tracer) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string bytes;
    ozo::ResultCode rc = ReadFile(path_, ozo::kXmlStorageMaxDocument, bytes);
    if (NoDocumentYet(rc)) {
      return ozo::rcOk;
    }
    if (ozo::Failed(rc)) {
      return rc;
    }
    pugi::xml_document parsed;
    std::string problem;
    rc = ParseStorageDocument(bytes, parsed, &problem);
    bool damaged = rc == ozo::rcInvalidType;
    if (damaged) {
      size_t kept = SalvageNodes(bytes, parsed);
      std::string target = ozo::ToUtf8(path_);
      std::string copy = SetDamagedFileAside(target);
      OZO_TRACE_LINE(tracer, ozo::kTraceError)
          << "vynhost\tHostPersistentStorage::Open: " << target << " is damaged (" << problem
          << "); "
          << (copy.empty() ? std::string("it could not be set aside") : "it is kept as " + copy)
          << "; " << static_cast<uint64_t>(kept) << " of its nodes were read back";
    } else if (ozo::Failed(rc)) {
      return rc;
    }
    {
      std::lock_guard guard(state_->mutex);
      state_->Adopt(parsed);
      if (damaged) {
        ++state_->generation;  // what was read back is not on disk yet
      }
    }
    if (!damaged) {
      return ozo::rcOk;
    }
    // What was read back takes the damaged document's place at once; when that write fails,
    // the storage stays modified and the next Flush tries again.
    Flush();
    return ozo::rcFalse;
  });
}

ozo::ResultCode HostPersistentStorage::AddNode(const char* name, ozo::IStorageNode** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (!IsNodeName(name)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    if (state_->Find(name)) {
      return ozo::rcFound;
    }
    return GiveNode(state_, state_->Append(name), out);
  });
}

ozo::ResultCode HostPersistentStorage::RemoveNode(const char* name) {
  if (!IsNodeName(name)) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(state_->mutex);
  std::shared_ptr<Slot> slot = state_->Find(name);
  if (!slot) {
    return ozo::rcNotFound;
  }
  slot->removed = true;
  slot->element.parent().remove_child(slot->element);
  std::erase(state_->slots, slot);
  ++state_->generation;
  return ozo::rcOk;
}

ozo::ResultCode HostPersistentStorage::HasNode(const char* name) {
  if (!IsNodeName(name)) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(state_->mutex);
  return state_->Find(name) ? ozo::rcOk : ozo::rcFalse;
}

ozo::ResultCode HostPersistentStorage::GetNode(const char* name, ozo::IStorageNode** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (!IsNodeName(name)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    std::shared_ptr<Slot> slot = state_->Find(name);
    return slot ? GiveNode(state_, std::move(slot), out) : ozo::rcNotFound;
  });
}

ozo::ResultCode HostPersistentStorage::GetNodeCount(uint32_t* count) {
  if (count == nullptr) {
    return ozo::rcInvalidArgument;
  }
  std::lock_guard guard(state_->mutex);
  *count = static_cast<uint32_t>(state_->slots.size());
  return ozo::rcOk;
}

ozo::ResultCode HostPersistentStorage::GetNodeName(uint32_t index, ozo::types::string_t& name) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    if (index >= state_->slots.size()) {
      return ozo::rcInvalidIndex;
    }
    const std::string& found = state_->slots[index]->name;
    name.assign(found.data(), found.size());
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPersistentStorage::RenameNode(const char* from, const char* to) {
  if (!IsNodeName(from) || !IsNodeName(to)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    std::shared_ptr<Slot> slot = state_->Find(from);
    if (!slot) {
      return ozo::rcNotFound;
    }
    if (std::strcmp(from, to) == 0) {
      return ozo::rcOk;
    }
    if (state_->Find(to)) {
      return ozo::rcFound;
    }
    std::string name = to;
    if (!slot->element.attribute(xml::kNameAttribute).set_value(to)) {
      throw std::bad_alloc();
    }
    slot->name = std::move(name);
    state_->LeadItsName(*slot);
    ++state_->generation;
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPersistentStorage::CopyNode(const char* from, const char* to) {
  if (!IsNodeName(from) || !IsNodeName(to)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    std::shared_ptr<Slot> slot = state_->Find(from);
    if (!slot) {
      return ozo::rcNotFound;
    }
    if (state_->Find(to)) {
      return ozo::rcFound;
    }
    state_->Append(to, slot->element);
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPersistentStorage::Clear() {
  std::lock_guard guard(state_->mutex);
  for (const auto& slot : state_->slots) {
    slot->element.parent().remove_child(slot->element);
  }
  state_->DropSlots();
  ++state_->generation;
  return ozo::rcOk;
}

ozo::ResultCode HostPersistentStorage::IsModified() {
  std::lock_guard guard(state_->mutex);
  return state_->generation != state_->flushed ? ozo::rcOk : ozo::rcFalse;
}

ozo::ResultCode HostPersistentStorage::Revert() {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string bytes;
    ozo::ResultCode rc = ReadFile(path_, ozo::kXmlStorageMaxDocument, bytes);
    pugi::xml_document parsed;
    if (ozo::Succeeded(rc)) {
      rc = ParseStorageDocument(bytes, parsed);
    } else if (NoDocumentYet(rc)) {
      rc = ozo::rcOk;
    }
    if (ozo::Failed(rc)) {
      return rc;
    }
    std::lock_guard guard(state_->mutex);
    ++state_->generation;
    state_->Adopt(parsed);
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPersistentStorage::GetPath(ozo::types::wstring_t& path) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    path.assign(path_.data(), path_.size());
    return ozo::rcOk;
  });
}

ozo::ResultCode HostPersistentStorage::Flush() {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard order(state_->flush_mutex);
    std::string text;
    uint64_t generation = 0;
    {
      std::lock_guard guard(state_->mutex);
      state_->Root();
      ozo::ResultCode rc = DocumentText(state_->document, TextLayout::kFlat, text);
      if (ozo::Failed(rc)) {
        return rc;
      }
      generation = state_->generation;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(ozo::ToUtf8(path_)).parent_path(),
                                        error);
    if (error) {
      return ozo::ResultFromWin32Error(
          platform::Win32ErrorFromErrno(error.value(), platform::ErrnoContext::kDirectory));
    }
    ozo::ResultCode rc = WriteFileAtomically(path_, text);
    if (ozo::Succeeded(rc)) {
      std::lock_guard guard(state_->mutex);
      state_->flushed = generation;
    }
    return rc;
  });
}

}  // namespace refhost
