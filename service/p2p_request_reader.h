// Reading a P2P record request ("POST /v1/records/P2P", docs/formats.md, "Record requests"):
// the body is split into its packet header and request parts, the header must be a
// RequestHeader of protocol version 1, the request a RequestContainer holding one of the twelve
// subrequests the store answers. Every length and number in it is checked before the store sees
// it, and an encrypted payload is decrypted with the service's private key. What does not pass
// is refused with the reason (never with request bytes).
#ifndef SERVICE_P2P_REQUEST_READER_H_
#define SERVICE_P2P_REQUEST_READER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "host/binary_serializer.h"
#include "ozo/ref_ptr.h"
#include "service/envelope_reader.h"
#include "service/p2p_request.h"
#include "service/refusal.h"

namespace vynd {

class P2PRequestReader {
 public:
  // Decodes with `serializer` (whose registry knows the P2P records), decrypts with `key` (null:
  // encrypted uploads are refused) and refuses uploads of objects above `max_object` bytes.
  P2PRequestReader(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                   std::shared_ptr<const ServiceKey> key, uint64_t max_object);

  // The request in `body`, sent with request kind `kind` (20 for offers, 22 for uploads).
  // Raises Refusal: 400 for a body or field that is malformed, of another kind or protocol
  // version, an unknown subrequest, a block that fits no block size, a key id the service does
  // not hold or a payload that does not decrypt; 413 for an upload above the size limit.
  P2PRequest Read(uint32_t kind, std::span<const uint8_t> body) const;

 private:
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  std::shared_ptr<const ServiceKey> key_;
  uint64_t max_object_;
};

}  // namespace vynd

#endif  // SERVICE_P2P_REQUEST_READER_H_
