// The P2P sender's offers of files and activity masks to the service's P2P store.
#ifndef VYN_P2P_SENDER_H_
#define VYN_P2P_SENDER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

// Bits of the flags of IP2PSender::Send.
// Offer the file even beside a licence file or with a trusted signature.
inline constexpr uint32_t kP2PForceSend = 0x1;
// Offer the whole file; when clear, offer it block by block.
inline constexpr uint32_t kP2PFullFile = 0x2;

struct IP2PSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x00775386;

  // Slot 3: offers the file of `stream` (`signature_id` may be null) and uploads what the
  // service asks for. rcOk after the exchange; rcFalse when the file lies beside a licence file
  // or carries a trusted signature (unless kP2PForceSend); rcProhibited when the user does not
  // take part in VYN; the failure's code otherwise.
  virtual ozo::ResultCode Send(ozo::IIO* stream, const char* signature_id, uint32_t flags) = 0;
  // Slot 4: offers the activity mask `mask` (may be null: nothing is uploaded) of type
  // `mask_type` (0 to 6) for the file of `stream`. rcOk, rcProhibited or the failure's code.
  virtual ozo::ResultCode SendMask(ozo::IIO* stream, const char* signature_id,
                                   const ozo::types::bytes_t* mask, int32_t mask_type) = 0;

 protected:
  ~IP2PSender() = default;
};

}  // namespace vyn

#endif  // VYN_P2P_SENDER_H_
