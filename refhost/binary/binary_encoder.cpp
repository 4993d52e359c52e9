#include "refhost/binary/binary_encoder.h"

#include <algorithm>
#include <limits>

#include "host/binary_serializer.h"
#include "ozo/record_holder.h"
#include "ozo/types/containers.h"
#include "refhost/binary/binary_record_walk.h"
#include "refhost/binary/little_endian.h"

namespace refhost {
namespace {

using ozo::ResultCode;

// The first block of a record type not encoded before: its header and some fields.
constexpr size_t kFirstGuess = 128;
// Slack beyond this (and beyond a quarter of the encoding) is given back at the end.
constexpr size_t kKeptSlack = 64;

// The output: a block of the caller's allocator that grows as bytes come, freed unless it is
// handed out.
class OutputBlock {
 public:
  explicit OutputBlock(ozo::IAllocator& allocator) : allocator_(allocator) {}
  ~OutputBlock() {
    if (buffer_ != nullptr) {
      allocator_.Free(buffer_);
    }
  }
  OutputBlock(const OutputBlock&) = delete;
  OutputBlock& operator=(const OutputBlock&) = delete;

  // Allocates the first `capacity` bytes; false when memory is exhausted.
  bool Start(size_t capacity) {
    buffer_ = static_cast<uint8_t*>(allocator_.Alloc(capacity));
    if (buffer_ == nullptr) {
      return false;
    }
    next_ = buffer_;
    end_ = buffer_ + capacity;
    return true;
  }
  // Room for `count` more bytes at Next(); false when memory is exhausted.
  bool Reserve(size_t count) {
    return __builtin_expect(count <= static_cast<size_t>(end_ - next_), 1) || Grow(count);
  }
  // Where the next bytes go.
  uint8_t* Next() { return next_; }
  // Counts `count` bytes written at Next().
  void Advance(size_t count) { next_ += count; }
  // Counts the bytes written from Next() up to `next`, in room reserved.
  void MoveTo(uint8_t* next) { next_ = next; }
  // Bytes written so far.
  size_t Size() const { return static_cast<size_t>(next_ - buffer_); }
  // Hands out the block, first shrunk to its bytes when much of it is unused.
  uint8_t* Release() {
    const size_t size = Size();
    const size_t slack = static_cast<size_t>(end_ - next_);
    if (slack > kKeptSlack && slack > size / 4) {
      if (auto* shrunk = static_cast<uint8_t*>(allocator_.Realloc(buffer_, size));
          shrunk != nullptr) {
        buffer_ = shrunk;
      }
    }
    uint8_t* block = buffer_;
    buffer_ = nullptr;
    return block;
  }

 private:
  // Reserve() beyond the end of the block: grows it to twice its size, or to what is needed
  // when that is more.
  [[gnu::noinline]] bool Grow(size_t count) {
    const size_t size = Size();
    const size_t capacity = static_cast<size_t>(end_ - buffer_);
    if (count > std::numeric_limits<size_t>::max() / 2 - size) {
      return false;
    }
    size_t grown = std::max(2 * capacity, size + count);
    auto* moved = static_cast<uint8_t*>(allocator_.Realloc(buffer_, grown));
    if (moved == nullptr) {
      return false;
    }
    buffer_ = moved;
    next_ = moved + size;
    end_ = moved + grown;
    return true;
  }

  ozo::IAllocator& allocator_;
  uint8_t* buffer_ = nullptr;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
};

class ReservedEncoder;

// The walk's coder that checks the room for every write; it owns the output.
class Encoder {
 public:
  Encoder(LayoutScope& layouts, ozo::IAllocator& allocator)
      : layouts_(layouts), registry_(layouts.Registry()), out_(allocator) {}

  // The output block.
  OutputBlock& Output() { return out_; }

  // Writes the header naming `type_id` into the block just started, which has room for it.
  void Header(uint32_t type_id) {
    uint8_t* at = out_.Next();
    at[0] = ozo::kBinaryMagic[0];
    at[1] = ozo::kBinaryMagic[1];
    at[2] = ozo::kBinaryMagic[2];
    at[3] = ozo::kBinaryVersion;
    CopyLittleEndian(at + 4, &type_id, sizeof type_id, 1);
    out_.Advance(ozo::kBinaryHeaderSize);
  }

  // Writes the fields of the record of `layout` at `record`, nested in `depth` records: with
  // room for the record's fixed part reserved at once, so that its numbers go in unchecked
  // (ReservedEncoder), or, when that room cannot be had, checking the room for each write, so
  // that the walk fails where and how it would have without the reservation. Fields() is the
  // same inline, for the outermost record; the walk is inlined into both.
  [[gnu::noinline, gnu::flatten]] ResultCode Record(const RecordLayout& layout, const void* record,
                                                    int depth) {
    return Fields(layout, record, depth);
  }
  [[gnu::always_inline]] inline ResultCode Fields(const RecordLayout& layout, const void* record,
                                                  int depth);
  // Record() checking the room for each write.
  [[gnu::noinline]] ResultCode CheckedRecord(const RecordLayout& layout, void* record, int depth);

  // The primitives of the walk (binary_record_walk.h); the encoder only reads what they are
  // given.

  // Writes `count` numbers of `size` bytes, little-endian.
  ResultCode Scalars(void* at, size_t size, size_t count) { return PutNumbers(at, size, count); }

  // Writes a bool as one byte, 0 or 1.
  ResultCode Bool(void* at) {
    uint8_t byte = BoolByte(at);
    return PutNumbers(&byte, 1, 1);
  }

  // The primitives for what has no fixed size but byte vectors are kept out of line, so that
  // the walk of numbers and byte vectors stays short.

  // Writes the length of `text`, then its bytes.
  [[gnu::noinline]] ResultCode Text(ozo::types::string_t& text) {
    if (ResultCode rc = PutCount(text.size()); rc != ozo::rcOk) {
      return rc;
    }
    return PutNumbers(text.data(), 1, text.size());
  }

  // Writes the length of `text` in code units, then the units as UTF-16LE.
  [[gnu::noinline]] ResultCode WideText(ozo::types::wstring_t& text) {
    if (ResultCode rc = PutCount(text.size()); rc != ozo::rcOk) {
      return rc;
    }
    return PutNumbers(text.data(), sizeof(char16_t), text.size());
  }

  // Writes the count of `bytes`, then the bytes.
  ResultCode Bytes(const LayoutStep&, const ozo::types::bytes_t& bytes) {
    if (ResultCode rc = PutCount(bytes.size()); rc != ozo::rcOk) {
      return rc;
    }
    return PutNumbers(bytes.data(), 1, bytes.size());
  }

  // Writes the vector of `step`: its count, then its elements.
  ResultCode Vector(const LayoutStep& step, void* vector, int depth) {
    uint32_t count = 0;
    if (ResultCode rc = VectorCount(step, vector, &count); rc != ozo::rcOk) {
      return rc;
    }
    if (ResultCode rc = PutNumbers(&count, sizeof count, 1); rc != ozo::rcOk) {
      return rc;
    }
    return Elements(step, vector, count, depth, 0);
  }

  // Writes a holder of base type `base_id`: the held type id, then the held record.
  [[gnu::noinline]] ResultCode Holder(uint32_t base_id, const ozo::RecordHolderBase& holder,
                                      int depth) {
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
    return Record(layouts_.Layout(*held), holder.Record(), depth + 1);
  }

  // Every write is checked: nothing to reserve between steps.
  ResultCode Resume(const LayoutStep&) { return ozo::rcOk; }

  // For ReservedEncoder.

  // The byte a bool encodes to.
  static uint8_t BoolByte(const void* at) { return *static_cast<const uint8_t*>(at) != 0 ? 1 : 0; }

  // Stores in `count` the number of elements of the vector of `step` at `vector`:
  // rcBasesCorrupted when its helper cannot tell, rcInvalidSize when 32 bits cannot hold it.
  ResultCode VectorCount(const LayoutStep& step, void* vector, uint32_t* count) {
    size_t elements = 0;
    if (step.shape.helper->GetCount(vector, &elements) != ozo::rcOk) {
      return ozo::rcBasesCorrupted;
    }
    if (elements > std::numeric_limits<uint32_t>::max()) {
      return ozo::rcInvalidSize;
    }
    *count = static_cast<uint32_t>(elements);
    return ozo::rcOk;
  }

  // Writes the `count` elements of the vector of `step` at `vector`, then makes room for
  // `room` more bytes.
  [[gnu::noinline]] ResultCode Elements(const LayoutStep& step, void* vector, size_t count,
                                        int depth, size_t room) {
    if (count == 0) {
      return ozo::rcOk;
    }
    if (step.shape.kind == FieldKind::kRecordVector && count > ozo::kBinaryMaxEmptyElements) {
      size_t minimum = 0;
      if (ResultCode rc = EncodedMinimum(*step.record, depth + 1, &minimum); rc != ozo::rcOk) {
        return rc;
      }
      if (minimum == 0) {
        return ozo::rcInvalidSize;
      }
    }
    if (ResultCode rc = WalkVectorElements(*this, step, vector, count, depth); rc != ozo::rcOk) {
      return rc;
    }
    return Reserve(room);
  }

  // Makes room for `count` more bytes.
  ResultCode Reserve(size_t count) { return out_.Reserve(count) ? ozo::rcOk : ozo::rcOutOfMemory; }

 private:
  ResultCode PutNumbers(const void* numbers, size_t width, size_t count) {
    if (!out_.Reserve(width * count)) {
      return ozo::rcOutOfMemory;
    }
    CopyLittleEndian(out_.Next(), numbers, width, count);
    out_.Advance(width * count);
    return ozo::rcOk;
  }
  // Writes a count or length; rcInvalidSize when 32 bits cannot hold it.
  ResultCode PutCount(size_t count) {
    if (count > std::numeric_limits<uint32_t>::max()) {
      return ozo::rcInvalidSize;
    }
    auto value = static_cast<uint32_t>(count);
    return PutNumbers(&value, sizeof value, 1);
  }

  LayoutScope& layouts_;
  ozo::IStructMetaInfoRegistry& registry_;
  OutputBlock out_;
};

// The walk's coder for a record whose fixed part (RecordLayout::fixedSize) has room reserved:
// numbers, booleans and vector counts go in unchecked, at a position it keeps itself (in a
// register, once the walk is inlined). What has no fixed size (texts, vector elements, embedded
// and held records) is written by the checking Encoder, given the position before and handing
// it back after, and then the room for the fixed part of the steps that follow is reserved
// again.
class ReservedEncoder {
 public:
  explicit ReservedEncoder(Encoder& encoder) : encoder_(encoder), next_(encoder.Output().Next()) {}

  // Hands the position back to the output; once the walk is over.
  void Finish() { encoder_.Output().MoveTo(next_); }

  ResultCode Record(const RecordLayout& layout, void* record, int depth) {
    return Checked([&] { return encoder_.Record(layout, record, depth); });
  }
  ResultCode Scalars(void* at, size_t size, size_t count) {
    Put(at, size, count);
    return ozo::rcOk;
  }
  ResultCode Bool(void* at) {
    uint8_t byte = Encoder::BoolByte(at);
    Put(&byte, 1, 1);
    return ozo::rcOk;
  }
  ResultCode Text(ozo::types::string_t& text) {
    return Checked([&] { return encoder_.Text(text); });
  }
  ResultCode WideText(ozo::types::wstring_t& text) {
    return Checked([&] { return encoder_.WideText(text); });
  }
  ResultCode Bytes(const LayoutStep& step, const ozo::types::bytes_t& bytes) {
    const size_t count = bytes.size();
    if (count > std::numeric_limits<uint32_t>::max()) {
      return ozo::rcInvalidSize;
    }
    auto value = static_cast<uint32_t>(count);
    Put(&value, sizeof value, 1);
    size_t needed = 0;
    if (__builtin_add_overflow(count, step.fixedAfter, &needed)) {
      return ozo::rcOutOfMemory;
    }
    if (ResultCode rc = Checked([&] { return encoder_.Reserve(needed); }); rc != ozo::rcOk) {
      return rc;
    }
    Put(bytes.data(), 1, count);
    return ozo::rcOk;
  }
  ResultCode Vector(const LayoutStep& step, void* vector, int depth) {
    uint32_t count = 0;
    if (ResultCode rc = encoder_.VectorCount(step, vector, &count); rc != ozo::rcOk) {
      return rc;
    }
    Put(&count, sizeof count, 1);
    return Checked([&] { return encoder_.Elements(step, vector, count, depth, step.fixedAfter); });
  }
  ResultCode Holder(uint32_t base_id, const ozo::RecordHolderBase& holder, int depth) {
    return Checked([&] { return encoder_.Holder(base_id, holder, depth); });
  }
  ResultCode Resume(const LayoutStep& step) {
    return Checked([&] { return encoder_.Reserve(step.fixedAfter); });
  }

 private:
  // Runs `write` on the output at this coder's position, and takes the position it leaves.
  template <class Write>
  ResultCode Checked(Write write) {
    encoder_.Output().MoveTo(next_);
    ResultCode rc = write();
    next_ = encoder_.Output().Next();
    return rc;
  }
  // Writes `count` numbers of `width` bytes into the room reserved.
  void Put(const void* numbers, size_t width, size_t count) {
    CopyLittleEndian(next_, numbers, width, count);
    next_ += width * count;
  }

  Encoder& encoder_;
  uint8_t* next_;
};

ResultCode Encoder::Fields(const RecordLayout& layout, const void* record, int depth) {
  void* fields = const_cast<void*>(record);
  if (depth <= ozo::kBinaryMaxDepth && out_.Reserve(layout.fixedSize)) {
    ReservedEncoder reserved(*this);
    ResultCode rc = WalkRecord(reserved, layout, fields, depth);
    reserved.Finish();
    return rc;
  }
  return CheckedRecord(layout, fields, depth);
}

ResultCode Encoder::CheckedRecord(const RecordLayout& layout, void* record, int depth) {
  return WalkRecord(*this, layout, record, depth);
}

}  // namespace

[[gnu::flatten]] ResultCode EncodeRecord(LayoutCache& cache, const ozo::StructMetaInfo& meta,
                                         const void* record, ozo::IAllocator& allocator,
                                         uint8_t** data, size_t* size) {
  LayoutScope layouts(cache);
  const RecordLayout& layout = layouts.Layout(meta);
  const size_t guess = layout.lastEncodedSize.load(std::memory_order_relaxed);
  Encoder encoder(layouts, allocator);
  OutputBlock& out = encoder.Output();
  if (!out.Start(std::max(guess != 0 ? guess : kFirstGuess, ozo::kBinaryHeaderSize))) {
    return ozo::rcOutOfMemory;
  }
  encoder.Header(meta.typeId);
  if (ResultCode rc = encoder.Fields(layout, record, 0); rc != ozo::rcOk) {
    return rc;
  }
  const size_t encoded = out.Size();
  if (encoded != guess) {
    layout.lastEncodedSize.store(encoded, std::memory_order_relaxed);
  }
  *size = encoded;
  *data = out.Release();
  return ozo::rcOk;
}

}  // namespace refhost
