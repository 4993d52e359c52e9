// The P2P file storage's accepting side: a host component asks whether a file may be handed
// over and hands it over; the storage keeps it in its encrypted cache until an upload pass
// offers it to the service's P2P store (vyn/p2p_storage_control.h).
#ifndef VYN_PERSISTENT_P2P_SENDER_H_
#define VYN_PERSISTENT_P2P_SENDER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

// A description of a handed-over object: begin and end of its wide characters.
using ObjectDescription = ozo::types::range_t<const char16_t*>;

struct IPersistentP2PSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x798E292A;

  // Slot 3: as IPersistentP2PFileWithInfoSender::CanSendInfo with an empty description.
  virtual ozo::ResultCode CanSend(uint32_t* limit) = 0;
  // Slot 4: as IPersistentP2PFileWithInfoSender::SendInfo (file, empty description, false).
  virtual ozo::ResultCode Send(ozo::IIO* file) = 0;

 protected:
  ~IPersistentP2PSender() = default;
};

struct IPersistentP2PFileWithInfoSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x11E3FA1D;

  // Slot 3: stores the largest accepted file size in bytes in `*limit`; rcOk when the send
  // policy lets the storage's statistic go, rcFalse when not or when there is no policy.
  virtual ozo::ResultCode CanSendInfo(const ObjectDescription& description, uint32_t* limit) = 0;
  // Slot 4: caches the content of `file` with `description`, to be uploaded or, when
  // `needs_confirmation`, offered to the user. rcOk (also when the object is cached already or
  // the product's send checker drops it); rcInvalidSize for a file too large; else the code of
  // the failed step (rcOutOfSpace when the cache cannot make room).
  virtual ozo::ResultCode SendInfo(ozo::IIO* file, const ObjectDescription& description,
                                   bool needs_confirmation) = 0;

 protected:
  ~IPersistentP2PFileWithInfoSender() = default;
};

}  // namespace vyn

#endif  // VYN_PERSISTENT_P2P_SENDER_H_
