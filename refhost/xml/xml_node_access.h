// How the host's storage serializer reaches the XML behind a node of the host's storages (the
// XML storage and the persistent storage answer QueryInterface for it). Internal to the host.
#ifndef REFHOST_XML_XML_NODE_ACCESS_H_
#define REFHOST_XML_XML_NODE_ACCESS_H_

#include <pugixml.hpp>

#include <functional>

#include "ozo/object.h"

namespace refhost {

struct IXmlNodeAccess : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x71D3A2E4;

  // What runs on the XML node whose content is the storage node's record; it must not raise.
  using Work = std::function<ozo::ResultCode(pugi::xml_node content)>;

  // Slot 3: runs `work` under the storage's lock and returns its result; `modifies` marks the
  // storage changed. rcNotFound when the node was removed.
  virtual ozo::ResultCode Access(bool modifies, const Work& work) = 0;
  // Slot 4: true when the node holds the host's own state (the persistent storage): a read
  // then drops a list item that cannot be read, and traces it, instead of failing as a whole,
  // so that one damaged counter does not reset the others. False for documents that people
  // write (the XML storage), which are read whole or not at all.
  virtual bool KeepsReadableItems() = 0;

 protected:
  ~IXmlNodeAccess() = default;
};

}  // namespace refhost

#endif  // REFHOST_XML_XML_NODE_ACCESS_H_
