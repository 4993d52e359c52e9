// The P2P sender's offers of the catalog (CAT) file that signs a file.
#ifndef VYN_CAT_FILE_SENDER_H_
#define VYN_CAT_FILE_SENDER_H_

#include "ozo/io.h"
#include "ozo/object.h"

namespace vyn {

struct ICatFileSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x623B81F3;

  // Slot 3: offers the catalog file that signs the file at `path` (null-terminated UTF-16).
  // rcOk after the exchange; rcUnspecifiedError when no catalog signs the file; rcProhibited
  // when the user does not take part in VYN; the failure's code otherwise.
  virtual ozo::ResultCode SendCatFileFor(const char16_t* path) = 0;
  // Slot 4: as slot 3 for the file of `stream`.
  virtual ozo::ResultCode SendCatFileForIO(ozo::IIO* stream) = 0;

 protected:
  ~ICatFileSender() = default;
};

}  // namespace vyn

#endif  // VYN_CAT_FILE_SENDER_H_
