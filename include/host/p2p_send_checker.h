// The product's P2P send checker: its verdict on one object that the P2P file storage is about
// to store, upload or offer to the user. How it decides is the product's; the reference host's
// rule list is described in docs/host.md ("P2P send checker").
#ifndef HOST_P2P_SEND_CHECKER_H_
#define HOST_P2P_SEND_CHECKER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// Bits of the `flags` argument of IP2PSendChecker::GetFileStatus.
// The object is already in the storage's cache (an upload pass asks), not being stored.
inline constexpr uint32_t kP2PCheckInCache = 0x1;
// The object needs the user's confirmation before it may leave the machine.
inline constexpr uint32_t kP2PCheckNeedsConfirmation = 0x2;

// Answers of IP2PSendChecker::GetFileStatus; the storage reads any other value as kP2PProceed.
inline constexpr uint32_t kP2PProceed = 1;  // store it, upload it or offer it
inline constexpr uint32_t kP2PHold = 2;     // leave it as it is for now
inline constexpr uint32_t kP2PDrop = 3;     // do not store it, or remove it

struct IP2PSendChecker : IObject {
  static constexpr InterfaceId kId = 0x9F70E8AF;

  // Slot 3: the verdict on the object whose content `stream` reads from position 0 (the plain
  // bytes), described by `description` (may be empty), stored or handed over at `time` (100 ns
  // since 1601-01-01 UTC), with the kP2PCheck* `flags` and the 16-byte MD5 digest `md5`, into
  // `*answer`. A negative result is a failure; `*answer` is then not read.
  virtual ResultCode GetFileStatus(IIO* stream, const types::wstring_t& description, uint64_t time,
                                   uint32_t flags, const uint8_t* md5, uint32_t* answer) = 0;

 protected:
  ~IP2PSendChecker() = default;
};

}  // namespace ozo

#endif  // HOST_P2P_SEND_CHECKER_H_
