// Encrypts payloads for the service; obtained by QueryInterface on a sender when the client has
// the service's public key.
#ifndef VYNCLNT_SESSION_ENCRYPTOR_H_
#define VYNCLNT_SESSION_ENCRYPTOR_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IVynSessionEncryptor : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xFBA65622;

  // Encrypts `payload` with a fresh key: `encrypted` receives the encrypted payload, `key` the
  // payload key encrypted with the service's public key, `key_id` the id of that public key.
  // The vectors keep their allocators. rcOk; rcInvalidArgument for a null argument or a
  // malformed range; rcUnspecifiedError when encryption fails (the outputs are then unchanged).
  virtual ozo::ResultCode Encrypt(const ozo::types::byte_range_t* payload,
                                  ozo::types::bytes_t* encrypted, ozo::types::bytes_t* key,
                                  uint32_t* key_id) = 0;

 protected:
  ~IVynSessionEncryptor() = default;
};

}  // namespace vyn

#endif  // VYNCLNT_SESSION_ENCRYPTOR_H_
