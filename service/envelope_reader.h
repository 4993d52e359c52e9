// Reading the body of a statistics request: the Statistics envelope decoded by the host's binary
// serializer with the envelope's own descriptors, and its payload unscrambled or decrypted.
#ifndef SERVICE_ENVELOPE_READER_H_
#define SERVICE_ENVELOPE_READER_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cloud/rsa_key.h"
#include "host/binary_serializer.h"
#include "ozo/ref_ptr.h"
#include "ozo/result.h"
#include "service/refusal.h"

namespace vynd {

// The private key that opens encrypted payloads, and the id the senders know it by.
struct ServiceKey {
  ServiceKey(cloud::RsaKey k, uint32_t i) : key(std::move(k)), id(i) {}
  cloud::RsaKey key;
  uint32_t id;
};

// A statistic read from its envelope.
struct ReadStatistic {
  uint32_t stat_id = 0;
  // The envelope's form flag: vyn::kPayloadNone, kPayloadScrambled or kPayloadEncrypted.
  uint32_t form = 0;
  // The key id of an encrypted payload, else 0.
  uint32_t key_id = 0;
  // The payload in clear.
  std::vector<uint8_t> payload;
};

class EnvelopeReader {
 public:
  // Decodes with `serializer`, unscrambles with `scramble_key` and decrypts with `key` (null:
  // encrypted payloads are refused).
  EnvelopeReader(ozo::ref_ptr<ozo::IBinarySerializer> serializer, uint8_t scramble_key,
                 std::shared_ptr<const ServiceKey> key);

  // The statistic in `body`; raises Refusal (400) when the bytes are not an envelope, its form
  // flag is unknown, its key id is not the service's or its ciphertext does not decrypt.
  ReadStatistic Read(std::span<const uint8_t> body) const;

 private:
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  uint8_t scramble_key_;
  std::shared_ptr<const ServiceKey> key_;
};

}  // namespace vynd

#endif  // SERVICE_ENVELOPE_READER_H_
