#include "refhost/binary/binary_encoder.h"

#include <cstring>
#include <limits>

#include "host/binary_serializer.h"
#include "ozo/record_holder.h"
#include "ozo/types/containers.h"
#include "refhost/binary/binary_record_walk.h"
#include "refhost/binary/little_endian.h"

namespace refhost {
namespace {

using ozo::ResultCode;

// Where encoded bytes go: nowhere but counted (no buffer), or into a buffer of fixed size.
class ByteSink {
 public:
  ByteSink() = default;
  ByteSink(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

  // Appends `count` bytes; false when a buffer would overflow.
  bool Put(const void* bytes, size_t count) {
    if (buffer_ != nullptr) {
      if (count > capacity_ - size_) {
        return false;
      }
      if (count != 0) {
        std::memcpy(buffer_ + size_, bytes, count);
      }
    }
    size_ += count;
    return true;
  }
  // Appends `count` numbers of `width` bytes from memory, little-endian.
  bool PutNumbers(const void* numbers, size_t width, size_t count) {
    size_t bytes = width * count;
    if (buffer_ != nullptr) {
      if (bytes > capacity_ - size_) {
        return false;
      }
      CopyLittleEndian(buffer_ + size_, numbers, width, count);
    }
    size_ += bytes;
    return true;
  }
  // Bytes appended so far.
  size_t Size() const { return size_; }

 private:
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

class Encoder {
 public:
  Encoder(ozo::IStructMetaInfoRegistry& registry, ByteSink& sink)
      : registry_(registry), sink_(sink) {}

  // Writes the header naming `type_id`.
  ResultCode Header(uint32_t type_id) {
    uint8_t header[ozo::kBinaryHeaderSize] = {ozo::kBinaryMagic[0], ozo::kBinaryMagic[1],
                                              ozo::kBinaryMagic[2], ozo::kBinaryVersion};
    CopyLittleEndian(header + 4, &type_id, sizeof type_id, 1);
    return Put(header, sizeof header);
  }

  // Writes the fields of the record of type `meta` at `record`, nested in `depth` records.
  ResultCode Record(const ozo::StructMetaInfo& meta, const void* record, int depth) {
    return WalkRecord(*this, registry_, meta, const_cast<void*>(record), depth);
  }

  // The primitives of the walk (binary_record_walk.h); the encoder only reads what they are
  // given.

  // Writes `count` numbers of `size` bytes, little-endian.
  ResultCode Scalars(void* at, size_t size, size_t count) { return PutNumbers(at, size, count); }

  // Writes a bool as one byte, 0 or 1.
  ResultCode Bool(void* at) {
    uint8_t byte = *static_cast<const uint8_t*>(at) != 0 ? 1 : 0;
    return Put(&byte, 1);
  }

  // Writes the length of `text`, then its bytes.
  ResultCode Text(ozo::types::string_t& text) {
    if (ResultCode rc = PutCount(text.size()); rc != ozo::rcOk) {
      return rc;
    }
    return Put(text.data(), text.size());
  }

  // Writes the length of `text` in code units, then the units as UTF-16LE.
  ResultCode WideText(ozo::types::wstring_t& text) {
    if (ResultCode rc = PutCount(text.size()); rc != ozo::rcOk) {
      return rc;
    }
    return PutNumbers(text.data(), sizeof(char16_t), text.size());
  }

  // Writes a vector field: its count, then its elements.
  ResultCode Vector(const FieldShape& shape, void* vector, int depth) {
    size_t count = 0;
    if (shape.helper->GetCount(vector, &count) != ozo::rcOk) {
      return ozo::rcBasesCorrupted;
    }
    if (ResultCode rc = PutCount(count); rc != ozo::rcOk) {
      return rc;
    }
    if (count == 0) {
      return ozo::rcOk;
    }
    if (shape.kind == FieldKind::kRecordVector && count > ozo::kBinaryMaxEmptyElements) {
      size_t minimum = 0;
      if (ResultCode rc = EncodedMinimum(registry_, *shape.record, depth + 1, &minimum);
          rc != ozo::rcOk) {
        return rc;
      }
      if (minimum == 0) {
        return ozo::rcInvalidSize;
      }
    }
    return WalkVectorElements(*this, shape, vector, count, depth);
  }

  // Writes a holder of base type `base_id`: the held type id, then the held record.
  ResultCode Holder(uint32_t base_id, const ozo::RecordHolderBase& holder, int depth) {
    if (holder.Empty()) {
      uint32_t none = ozo::kNoRecordTypeId;
      return PutNumbers(&none, sizeof none, 1);
    }
    const ozo::StructMetaInfo* held = nullptr;
    uint32_t type_id = holder.TypeId();
    if (ResultCode rc = HeldMeta(registry_, base_id, type_id, &held); rc != ozo::rcOk) {
      return rc;
    }
    if (ResultCode rc = PutNumbers(&type_id, sizeof type_id, 1); rc != ozo::rcOk) {
      return rc;
    }
    return Record(*held, holder.Record(), depth + 1);
  }

 private:
  ResultCode Put(const void* bytes, size_t count) {
    return sink_.Put(bytes, count) ? ozo::rcOk : ozo::rcUnexpected;
  }
  ResultCode PutNumbers(const void* numbers, size_t width, size_t count) {
    return sink_.PutNumbers(numbers, width, count) ? ozo::rcOk : ozo::rcUnexpected;
  }
  // Writes a count or length; rcInvalidSize when 32 bits cannot hold it.
  ResultCode PutCount(size_t count) {
    if (count > std::numeric_limits<uint32_t>::max()) {
      return ozo::rcInvalidSize;
    }
    auto value = static_cast<uint32_t>(count);
    return PutNumbers(&value, sizeof value, 1);
  }

  ozo::IStructMetaInfoRegistry& registry_;
  ByteSink& sink_;
};

// Runs the whole encoding of the record into `sink`.
ResultCode EncodeInto(ozo::IStructMetaInfoRegistry& registry, const ozo::StructMetaInfo& meta,
                      const void* record, ByteSink& sink) {
  Encoder encoder(registry, sink);
  if (ResultCode rc = encoder.Header(meta.typeId); rc != ozo::rcOk) {
    return rc;
  }
  return encoder.Record(meta, record, 0);
}

}  // namespace

ResultCode EncodeRecord(ozo::IStructMetaInfoRegistry& registry, const ozo::StructMetaInfo& meta,
                        const void* record, ozo::IAllocator& allocator, uint8_t** data,
                        size_t* size) {
  *data = nullptr;
  *size = 0;
  // The first pass measures and checks everything, so that the second only copies.
  ByteSink measure;
  if (ResultCode rc = EncodeInto(registry, meta, record, measure); rc != ozo::rcOk) {
    return rc;
  }
  auto* buffer = static_cast<uint8_t*>(allocator.Alloc(measure.Size()));
  if (buffer == nullptr) {
    return ozo::rcOutOfMemory;
  }
  ByteSink sink(buffer, measure.Size());
  ResultCode rc = EncodeInto(registry, meta, record, sink);
  if (rc == ozo::rcOk && sink.Size() != measure.Size()) {
    rc = ozo::rcUnexpected;
  }
  if (rc != ozo::rcOk) {
    allocator.Free(buffer);
    return rc;
  }
  *data = buffer;
  *size = measure.Size();
  return ozo::rcOk;
}

}  // namespace refhost
