// A coder written by hand for the one record type vyn::Statistics, producing and accepting the
// same bytes as the host's binary serializer (docs/formats.md, "Binary form"), with the same
// checks on input: the baseline the serializer's benchmarks are measured against. The encoding
// goes into one block of the given allocator, as the serializer's does.
#ifndef BENCH_HANDWRITTEN_ENVELOPE_H_
#define BENCH_HANDWRITTEN_ENVELOPE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/allocator.h"
#include "host/binary_serializer.h"
#include "ozo/record.h"
#include "vyn/statistics_envelope.h"

namespace bench {

static_assert(std::endian::native == std::endian::little, "the hand-written coder copies numbers");

// Appends the 32-bit `value` at `at`; the position after it.
inline uint8_t* PutWord(uint8_t* at, uint32_t value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

// Appends the count and bytes of `bytes` at `at`; the position after them.
inline uint8_t* PutBytes(uint8_t* at, const ozo::types::bytes_t& bytes) {
  at = PutWord(at, static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) {
    std::memcpy(at, bytes.data(), bytes.size());
  }
  return at + bytes.size();
}

// The encoding of `envelope` in a block of `allocator` (null when it is exhausted).
inline uint8_t* EncodeEnvelope(const vyn::Statistics& envelope, ozo::IAllocator& allocator,
                               size_t* size) {
  *size = ozo::kBinaryHeaderSize + 5 * sizeof(uint32_t) + envelope.buffer_.size() +
          envelope.aesKeyEncryptedWithRsa_.size();
  auto* data = static_cast<uint8_t*>(allocator.Alloc(*size));
  if (data == nullptr) {
    return nullptr;
  }
  uint8_t* at = data;
  *at++ = ozo::kBinaryMagic[0];
  *at++ = ozo::kBinaryMagic[1];
  *at++ = ozo::kBinaryMagic[2];
  *at++ = ozo::kBinaryVersion;
  at = PutWord(at, ozo::kRecordTypeId<vyn::Statistics>);
  at = PutWord(at, envelope.statId_);
  at = PutWord(at, envelope.flags_);
  at = PutBytes(at, envelope.buffer_);
  at = PutWord(at, envelope.rsaKeyId_);
  PutBytes(at, envelope.aesKeyEncryptedWithRsa_);
  return data;
}

// Reads the input not read yet, refusing to read past its end.
class EnvelopeReader {
 public:
  EnvelopeReader(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

  // Reads a 32-bit word; false when fewer bytes remain.
  bool Word(uint32_t* value) {
    if (end_ - at_ < static_cast<std::ptrdiff_t>(sizeof *value)) {
      return false;
    }
    std::memcpy(value, at_, sizeof *value);
    at_ += sizeof *value;
    return true;
  }
  // Reads a count and as many bytes into `bytes`; false when fewer remain.
  bool Bytes(ozo::types::bytes_t& bytes) {
    uint32_t count = 0;
    if (!Word(&count) || static_cast<size_t>(end_ - at_) < count) {
      return false;
    }
    bytes.assign(at_, at_ + count);
    at_ += count;
    return true;
  }
  // True when every byte was read.
  bool AtEnd() const { return at_ == end_; }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// Decodes `size` bytes at `data` into `envelope`: false for bytes that are not one envelope.
inline bool DecodeEnvelope(const uint8_t* data, size_t size, vyn::Statistics& envelope) {
  if (size < ozo::kBinaryHeaderSize || std::memcmp(data, ozo::kBinaryMagic, 3) != 0 ||
      data[3] != ozo::kBinaryVersion) {
    return false;
  }
  EnvelopeReader reader(data + 4, size - 4);
  uint32_t type_id = 0;
  return reader.Word(&type_id) && type_id == ozo::kRecordTypeId<vyn::Statistics> &&
         reader.Word(&envelope.statId_) && reader.Word(&envelope.flags_) &&
         reader.Bytes(envelope.buffer_) && reader.Word(&envelope.rsaKeyId_) &&
         reader.Bytes(envelope.aesKeyEncryptedWithRsa_) && reader.AtEnd();
}

}  // namespace bench

#endif  // BENCH_HANDWRITTEN_ENVELOPE_H_
