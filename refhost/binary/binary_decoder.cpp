#include "refhost/binary/binary_decoder.h"

#include <cstring>

#include "host/binary_serializer.h"
#include "ozo/boundary.h"
#include "ozo/record_holder.h"
#include "ozo/ser_obj_descriptor.h"
#include "ozo/types/containers.h"
#include "refhost/binary/binary_record_walk.h"
#include "refhost/binary/little_endian.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

using ozo::ResultCode;

// The input not read yet.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}

  // Bytes left.
  size_t Remaining() const { return static_cast<size_t>(end_ - at_); }
  // Hands out the next `count` bytes; false when fewer remain.
  bool Take(size_t count, const uint8_t** bytes) {
    if (count > Remaining()) {
      return false;
    }
    *bytes = at_;
    at_ += count;
    return true;
  }
  // Reads `count` little-endian numbers of `width` bytes into memory at `to`.
  bool TakeNumbers(void* to, size_t width, size_t count) {
    const uint8_t* bytes = nullptr;
    size_t total = 0;
    if (__builtin_mul_overflow(width, count, &total) || !Take(total, &bytes)) {
      return false;
    }
    CopyLittleEndian(to, bytes, width, count);
    return true;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

class Decoder {
 public:
  Decoder(LayoutScope& layouts, ozo::IAllocator* allocator, ByteSource source)
      : layouts_(layouts), allocator_(allocator), source_(source) {}

  // Bytes not read yet.
  size_t Remaining() const { return source_.Remaining(); }

  // Fills the fields of the record of `layout` at `record`, nested in `depth` records.
  ResultCode Record(const RecordLayout& layout, void* record, int depth) {
    return WalkRecord(*this, layout, record, depth);
  }

  // The primitives of the walk (binary_record_walk.h), each checked against what remains of
  // the input.

  // Reads `count` little-endian numbers of `size` bytes into memory at `at`.
  ResultCode Scalars(void* at, size_t size, size_t count) {
    return source_.TakeNumbers(at, size, count) ? ozo::rcOk : ozo::rcInvalidSize;
  }

  // Reads a bool from one byte, which must be 0 or 1.
  ResultCode Bool(void* at) {
    const uint8_t* byte = nullptr;
    if (!source_.Take(1, &byte)) {
      return ozo::rcInvalidSize;
    }
    if (*byte > 1) {
      return ozo::rcBasesCorrupted;
    }
    *static_cast<bool*>(at) = *byte == 1;
    return ozo::rcOk;
  }

  // Reads a length, then as many bytes into `text`.
  ResultCode Text(ozo::types::string_t& text) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (Count(&length) != ozo::rcOk || !source_.Take(length, &bytes)) {
      return ozo::rcInvalidSize;
    }
    text.assign(reinterpret_cast<const char*>(bytes), length);
    return ozo::rcOk;
  }

  // Reads a length in code units, then as many UTF-16LE units into `text`.
  ResultCode WideText(ozo::types::wstring_t& text) {
    uint32_t length = 0;
    if (Count(&length) != ozo::rcOk || length > source_.Remaining() / sizeof(char16_t)) {
      return ozo::rcInvalidSize;
    }
    text.resize(length);
    return source_.TakeNumbers(text.data(), sizeof(char16_t), length) ? ozo::rcOk
                                                                      : ozo::rcInvalidSize;
  }

  // Reads a count, then as many bytes into `bytes`.
  ResultCode Bytes(const LayoutStep&, ozo::types::bytes_t& bytes) {
    uint32_t count = 0;
    const uint8_t* taken = nullptr;
    if (Count(&count) != ozo::rcOk || !source_.Take(count, &taken)) {
      return ozo::rcInvalidSize;
    }
    bytes.resize(count);
    CopyBytes(bytes.data(), taken, count);
    return ozo::rcOk;
  }

  // Reads the vector of `step`: its count, then as many elements. Record elements start as
  // fresh default records; value elements are overwritten whole, so those the vector has are
  // kept for them.
  ResultCode Vector(const LayoutStep& step, void* vector, int depth) {
    const FieldShape& shape = step.shape;
    uint32_t count = 0;
    if (ResultCode rc = Count(&count); rc != ozo::rcOk) {
      return rc;
    }
    if (ResultCode rc = CheckCount(step, count, depth); rc != ozo::rcOk) {
      return rc;
    }
    if (count == 0 || shape.kind == FieldKind::kRecordVector) {
      if (ResultCode rc = shape.helper->Resize(vector, 0); rc != ozo::rcOk) {
        return rc;
      }
    }
    if (count == 0) {
      return ozo::rcOk;
    }
    if (ResultCode rc = shape.helper->Resize(vector, count); rc != ozo::rcOk) {
      return rc;
    }
    return WalkVectorElements(*this, step, vector, count, depth);
  }

  // Reads a holder of base type `base_id`: the held type id, then a new record of that type.
  ResultCode Holder(uint32_t base_id, ozo::RecordHolderBase& holder, int depth) {
    uint32_t type_id = 0;
    if (ResultCode rc = Count(&type_id); rc != ozo::rcOk) {
      return rc;
    }
    holder.Reset();
    if (type_id == ozo::kNoRecordTypeId) {
      return ozo::rcOk;
    }
    if (depth + 1 > ozo::kBinaryMaxDepth) {
      return ozo::rcMoreThan;
    }
    const ozo::StructMetaInfo* held = nullptr;
    if (ResultCode rc = HeldMeta(layouts_.Registry(), base_id, type_id, &held); rc != ozo::rcOk) {
      return rc;
    }
    if (ResultCode rc = holder.Emplace(held, allocator_); rc != ozo::rcOk) {
      return rc;
    }
    return Record(layouts_.Layout(*held), holder.Record(), depth + 1);
  }

  // Nothing to do between steps: every read is checked against the input.
  ResultCode Resume(const LayoutStep&) { return ozo::rcOk; }

 private:
  // Reads a count or length.
  ResultCode Count(uint32_t* count) {
    return source_.TakeNumbers(count, sizeof *count, 1) ? ozo::rcOk : ozo::rcInvalidSize;
  }

  // Refuses a count of elements that the remaining input cannot hold, before anything is
  // allocated for them.
  ResultCode CheckCount(const LayoutStep& step, uint32_t count, int depth) {
    const FieldShape& shape = step.shape;
    size_t minimum = 0;
    if (shape.kind == FieldKind::kRecordVector) {
      if (ResultCode rc = EncodedMinimum(*step.record, depth + 1, &minimum); rc != ozo::rcOk) {
        return rc;
      }
    } else {
      bool text = shape.value == ValueKind::kText || shape.value == ValueKind::kWideText;
      minimum = text ? sizeof(uint32_t) : shape.valueSize;
    }
    size_t needed = 0;
    bool fits = minimum == 0 ? count <= ozo::kBinaryMaxEmptyElements
                             : !__builtin_mul_overflow(minimum, size_t{count}, &needed) &&
                                   needed <= source_.Remaining();
    return fits ? ozo::rcOk : ozo::rcInvalidSize;
  }

  LayoutScope& layouts_;
  ozo::IAllocator* allocator_;
  // Held here rather than referred to, so that the walk reaches it in one step.
  ByteSource source_;
};

}  // namespace

ResultCode ReadBinaryHeader(const uint8_t* data, size_t size, uint32_t* type_id) {
  if (size < ozo::kBinaryHeaderSize) {
    return ozo::rcInvalidSize;
  }
  if (std::memcmp(data, ozo::kBinaryMagic, sizeof ozo::kBinaryMagic) != 0) {
    return ozo::rcInvalidSignature;
  }
  if (data[3] != ozo::kBinaryVersion) {
    return ozo::rcInvalidVersion;
  }
  CopyLittleEndian(type_id, data + 4, sizeof *type_id, 1);
  return ozo::rcOk;
}

ResultCode DecodeRecord(LayoutCache& cache, ozo::IAllocator* allocator, const uint8_t* data,
                        size_t size, const ozo::StructMetaInfo& meta, void* record) {
  uint32_t type_id = 0;
  ResultCode rc = ReadBinaryHeader(data, size, &type_id);
  if (rc == ozo::rcOk && type_id != meta.typeId) {
    rc = ozo::rcInvalidType;
  }
  if (rc == ozo::rcOk) {
    rc = ozo::Boundary(ResultFromCurrentException, [&] {
      LayoutScope layouts(cache);
      Decoder decoder(layouts, allocator,
                      ByteSource(data + ozo::kBinaryHeaderSize, size - ozo::kBinaryHeaderSize));
      ResultCode walked = decoder.Record(layouts.Layout(meta), record, 0);
      return walked == ozo::rcOk && decoder.Remaining() != 0 ? ozo::rcInvalidSize : walked;
    });
  }
  if (rc != ozo::rcOk) {
    meta.descriptor->Destroy(record);
    meta.descriptor->Construct(record, nullptr);
  }
  return rc;
}

}  // namespace refhost
