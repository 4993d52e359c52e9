// The Statistics envelope: the record in which every statistic travels to the VYN service, with
// its payload scrambled (or, for one statistic, encrypted). The sender and the receiving service
// share this declaration and the scrambler (src/StatSender/stat_scrambler.h).
#ifndef VYN_STATISTICS_ENVELOPE_H_
#define VYN_STATISTICS_ENVELOPE_H_

#include <cstdint>
#include <string>

#include "ozo/record.h"
#include "ozo/types/containers.h"

namespace vyn {

// Form of the envelope's payload (`flags_`).
inline constexpr uint32_t kPayloadNone = 0;
inline constexpr uint32_t kPayloadScrambled = 1;
inline constexpr uint32_t kPayloadEncrypted = 2;

// The name of payload form `form` in listings and reports: "none", "scrambled", "encrypted", or
// the decimal number of a form that is none of these.
inline std::string PayloadFormName(uint32_t form) {
  switch (form) {
    case kPayloadNone:
      return "none";
    case kPayloadScrambled:
      return "scrambled";
    case kPayloadEncrypted:
      return "encrypted";
    default:
      return std::to_string(form);
  }
}

// The one statistic whose payload is encrypted when the cloud client has a session encryptor.
inline constexpr uint32_t kEncryptedStatisticId = 0x1B94B70B;

// The scrambling key used when the host's "%VynStatScrambleKey%" gives none (the sender's and
// the service's default alike).
inline constexpr uint8_t kDefaultStatScrambleKey = 0xA7;

// Name of the host environment variable that holds the scrambling key (0 to 255, decimal or
// 0x-hexadecimal).
inline constexpr char16_t kStatScrambleKeyVariable[] = u"%VynStatScrambleKey%";

struct Statistics {
  // The statistic's id: a record's type id, or the id given with a ready buffer.
  uint32_t statId_ = 0;
  // kPayloadNone, kPayloadScrambled or kPayloadEncrypted.
  uint32_t flags_ = kPayloadNone;
  // The payload, scrambled or encrypted.
  ozo::types::bytes_t buffer_;
  // Id of the public key that protects the payload key (encrypted payloads only).
  uint32_t rsaKeyId_ = 0;
  // The payload key encrypted with that public key (encrypted payloads only).
  ozo::types::bytes_t aesKeyEncryptedWithRsa_;

  bool operator==(const Statistics&) const = default;
};
OZO_RECORD(Statistics, 0xAD8E88F2, "Statistics",
           ozo::Field(&Statistics::statId_, "statId_", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Statistics::flags_, "flags_", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Statistics::buffer_, "buffer_", ozo::kTypeByte, ozo::kFlagVector),
           ozo::Field(&Statistics::rsaKeyId_, "rsaKeyId_", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Statistics::aesKeyEncryptedWithRsa_, "aesKeyEncryptedWithRsa_",
                      ozo::kTypeByte, ozo::kFlagVector));

}  // namespace vyn

#endif  // VYN_STATISTICS_ENVELOPE_H_
