// Switches the P2P sender's uploads to encrypted payloads.
#ifndef VYN_P2P_CONSTRUCT_H_
#define VYN_P2P_CONSTRUCT_H_

#include "ozo/object.h"

namespace vyn {

struct IP2pConstruct : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x3F82A2AA;

  // Slot 3: with `encrypt` true, takes the cloud client's session encryptor, so that later
  // uploads are encrypted: rcOk, or rcInterfaceNotSupported when the client has none (uploads
  // stay plain). With false: rcOk, nothing changes.
  virtual ozo::ResultCode Construct(const bool& encrypt) = 0;

 protected:
  ~IP2pConstruct() = default;
};

}  // namespace vyn

#endif  // VYN_P2P_CONSTRUCT_H_
