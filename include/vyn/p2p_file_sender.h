// The P2P sender's file operations for callers that know a file's digest and size: ask the
// service whether it wants the file, then upload it in blocks.
#ifndef VYN_P2P_FILE_SENDER_H_
#define VYN_P2P_FILE_SENDER_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"

namespace vyn {

// Answers of IP2PFileSender::HaveFile.
// The service decided nothing.
inline constexpr uint32_t kP2PAnswerNone = 0;
// The service wants the file, cut into blocks of the returned size (0: the sender's choice).
inline constexpr uint32_t kP2PAnswerSendFile = 1;
// The client may delete its copy of the file.
inline constexpr uint32_t kP2PAnswerCanDelete = 2;

struct IP2PFileSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x16563F4E;

  // Slot 3: offers the file whose 16-byte MD5 digest is at `md5`, of `file_size` bytes, kept
  // `storage_time` seconds; on rcOk stores the service's block size and answer (kP2PAnswer…).
  // rcProhibited when the user does not take part in VYN; rcInvalidArgument for a null pointer.
  virtual ozo::ResultCode HaveFile(const uint8_t* md5, uint64_t file_size, uint32_t storage_time,
                                   uint32_t* block_size, uint32_t* answer) = 0;
  // Slot 4: uploads the file of `stream` (digest at `md5`, `file_size` bytes): whole when it has
  // at most 1 MiB, else in blocks of `block_size` bytes (1 MiB when 0). rcOk, rcProhibited,
  // rcInvalidArgument for a null `md5`, or the failure's code.
  virtual ozo::ResultCode SendFileInBlocks(const uint8_t* md5, uint64_t file_size,
                                           uint32_t block_size, ozo::IIO* stream) = 0;

 protected:
  ~IP2PFileSender() = default;
};

}  // namespace vyn

#endif  // VYN_P2P_FILE_SENDER_H_
