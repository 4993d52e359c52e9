/*
 * Turns records into request bodies and answers back into records by wrapping a serializer and an
 * allocator shared by all calls of a codec. A request is encoded first and then joined behind the
 * header's length and bytes; splitting reverses that without copying, so the parts live no longer
 * than the body. Output strings are assigned only on success, and a block received from the
 * serializer goes back to the allocator on every path.
 */
#include "cloud/record_codec.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

namespace cloud {
namespace {

// True for a reference that names a record and its block.
bool Complete(const ozo::SerObjRef& record) {
  return record.record != nullptr && record.meta != nullptr;
}

}  // namespace

bool SplitRecordRequestBody(std::string_view body, RecordRequestParts& parts) {
  if (body.size() < kRecordBodyPrefixSize) {
    return false;
  }
  uint64_t header_size = 0;
  for (size_t i = 0; i < kRecordBodyPrefixSize; ++i) {
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the higher ones.
    // Bytes 02 00 00 00 give 2.
    header_size |= uint64_t{static_cast<uint8_t>(body[i])} << (8 * i);
  }
  std::string_view rest = body.substr(kRecordBodyPrefixSize);
  // Compared with what follows the prefix, so no sum can overflow. An equal size passes and leaves
  // an empty request.
  if (header_size > rest.size()) {
    return false;
  }
  parts.header = rest.substr(0, header_size);
  parts.request = rest.substr(header_size);
  return true;
}

RecordCodec::RecordCodec(ozo::ref_ptr<ozo::IBinarySerializer> serializer,
                         ozo::ref_ptr<ozo::IAllocator> allocator)
    : serializer_(std::move(serializer)), allocator_(std::move(allocator)) {
  if (!serializer_ || !allocator_) {
    throw std::invalid_argument("a record codec needs a binary serializer and an allocator");
  }
}

ozo::ResultCode RecordCodec::Encode(const ozo::SerObjRef& record, std::string& bytes) const {
  if (!Complete(record)) {
    return ozo::rcInvalidArgument;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  ozo::ResultCode rc = serializer_->Serialize(&record, allocator_.get(), &data, &size, 0);
  auto free = [this](uint8_t* block) { allocator_->Free(block); };
  // Takes the block before the result is looked at, so a block that comes with a failure is freed
  // too.
  std::unique_ptr<uint8_t, decltype(free)> owned(data, free);
  if (ozo::Failed(rc)) {
    return rc;
  }
  if (data == nullptr && size != 0) {
    return ozo::rcUnexpected;
  }
  bytes.assign(reinterpret_cast<const char*>(data), size);
  return ozo::rcOk;
}

ozo::ResultCode RecordCodec::EncodeRequest(std::string_view header, const ozo::SerObjRef& request,
                                           std::string& body) const {
  if (header.size() > std::numeric_limits<uint32_t>::max()) {
    return ozo::rcInvalidSize;
  }
  std::string encoded;
  ozo::ResultCode rc = Encode(request, encoded);
  if (ozo::Failed(rc)) {
    return rc;
  }
  // Built apart from `body`, so `header` may be a view into the string that is replaced at the
  // end.
  std::string result;
  result.reserve(kRecordBodyPrefixSize + header.size() + encoded.size());
  for (size_t i = 0; i < kRecordBodyPrefixSize; ++i) {
    result += static_cast<char>((header.size() >> (8 * i)) & 0xFF);
  }
  result += header;
  result += encoded;
  body = std::move(result);
  return ozo::rcOk;
}

ozo::ResultCode RecordCodec::Decode(std::string_view bytes, const ozo::SerObjRef& target) const {
  if (!Complete(target)) {
    return ozo::rcInvalidArgument;
  }
  // An empty answer still reaches the serializer, which refuses it as too short.
  static constexpr uint8_t kNothing = 0;
  const auto* data = bytes.empty() ? &kNothing : reinterpret_cast<const uint8_t*>(bytes.data());
  return serializer_->Deserialize(data, bytes.size(), &target, allocator_.get());
}

}  // namespace cloud
