// The bodies of the cloud client's record requests (docs/formats.md, "Record requests"): the
// packet header and the request record written with the host's binary serializer, and the
// answer read back into the caller's response record. The serializer finds the records that a
// holder may receive in the host's structure registry, so a response record named by its type id
// inside the answer is created there, in the codec's allocator, and owned by its holder.
//
// Request body: a 32-bit little-endian length H, then H bytes holding the packet header record
// in binary form (none when H is 0), then the request record in binary form up to the end.
#ifndef CLOUD_RECORD_CODEC_H_
#define CLOUD_RECORD_CODEC_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "ozo/ref_ptr.h"
#include "ozo/result.h"
#include "ozo/ser_obj_ref.h"

namespace cloud {

// Size of the header length in front of a record request body.
inline constexpr size_t kRecordBodyPrefixSize = 4;

// The two parts of a record request body, pointing into it.
struct RecordRequestParts {
  // The packet header record in binary form; empty when the request has none.
  std::string_view header;
  // The request record in binary form.
  std::string_view request;
};

// Splits a record request body into its parts: false when the body is shorter than the length
// prefix or the prefix counts more bytes than follow it.
bool SplitRecordRequestBody(std::string_view body, RecordRequestParts& parts);

class RecordCodec {
 public:
  // Writes and reads with `serializer`; encoded bytes and created records come from
  // `allocator`. Raises std::invalid_argument when either is null.
  RecordCodec(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
              ozo::ref_ptr<ozo::IAllocator> allocator);

  // The binary form of the record `record` refers to, in `bytes`: rcOk, rcInvalidArgument for a
  // reference without record or block, or the serializer's failure (`bytes` then unchanged).
  ozo::ResultCode Encode(const ozo::SerObjRef& record, std::string& bytes) const;
  // The request body of the record `request` behind `header` (a header record's binary form,
  // empty for none), in `body`: rcOk, rcInvalidSize for a header longer than 32 bits can count,
  // or the failures of Encode.
  ozo::ResultCode EncodeRequest(std::string_view header, const ozo::SerObjRef& request,
                                std::string& body) const;
  // Decodes `bytes` into the record `target` refers to: rcOk, rcInvalidArgument for a reference
  // without record or block, or the serializer's failure (the target is then a default record).
  ozo::ResultCode Decode(std::string_view bytes, const ozo::SerObjRef& target) const;

 private:
  ozo::ref_ptr<ozo::IBinarySerializer> serializer_;
  ozo::ref_ptr<ozo::IAllocator> allocator_;
};

}  // namespace cloud

#endif  // CLOUD_RECORD_CODEC_H_
