// RecordHolder<Base>: a field that holds one record of a type chosen at run time, derived from
// Base (flag kFlagHolder). Its three members are the record's address, the record's type id
// (kNoRecordTypeId when empty) and the allocator that owns the record (empty when the record is
// owned elsewhere). An owning holder destroys its record through the record's virtual destructor
// and frees it through that allocator.
//
// Serializers reach any holder as a RecordHolderBase: Record() and TypeId() to write it,
// Emplace() to create the record named by a type id they read.
#ifndef OZO_RECORD_HOLDER_H_
#define OZO_RECORD_HOLDER_H_

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "host/allocator.h"
#include "ozo/exception.h"
#include "ozo/held_record.h"
#include "ozo/meta_info.h"
#include "ozo/record_description.h"
#include "ozo/ref_ptr.h"
#include "ozo/ser_obj_descriptor.h"

namespace ozo {

// Type id of an empty holder.
inline constexpr uint32_t kNoRecordTypeId = 0xFFFFFFFF;

class RecordHolderBase {
 public:
  RecordHolderBase(const RecordHolderBase&) = delete;
  RecordHolderBase& operator=(const RecordHolderBase&) = delete;

  // The held record, at the address its type id's field table describes; null when empty.
  void* Record() const noexcept { return record_; }
  // The held record's type id, or kNoRecordTypeId.
  uint32_t TypeId() const noexcept { return type_id_; }
  // The allocator that owns the held record; null when it is owned elsewhere.
  IAllocator* Owner() const noexcept { return owner_.get(); }
  // True when no record is held.
  bool Empty() const noexcept { return record_ == nullptr; }

  // Destroys and frees an owned record, then empties the holder.
  void Reset() noexcept {
    HeldRecord* record = std::exchange(record_, nullptr);
    type_id_ = kNoRecordTypeId;
    ref_ptr<IAllocator> owner = std::move(owner_);
    if (record != nullptr && owner) {
      record->~HeldRecord();
      owner->Free(record);
    }
  }

  // Creates a default record of `meta`'s type in `allocator` and holds it, owning it; what was
  // held before is released. rcInvalidArgument for null arguments, rcOutOfMemory when the
  // allocator has no memory, rcInvalidType when the type cannot sit in a holder (it does not
  // begin with a HeldRecord).
  ResultCode Emplace(const StructMetaInfo* meta, IAllocator* allocator) noexcept {
    if (meta == nullptr || meta->descriptor == nullptr || allocator == nullptr) {
      return rcInvalidArgument;
    }
    void* memory = nullptr;
    try {
      memory = meta->descriptor->New(allocator, nullptr);
    } catch (const std::bad_alloc&) {
      return rcOutOfMemory;
    } catch (...) {
      return rcUnexpected;
    }
    if (memory == nullptr) {
      return rcOutOfMemory;
    }
    HeldRecord* record = meta->descriptor->AsHeldRecord(memory);
    if (record == nullptr || static_cast<void*>(record) != memory) {
      meta->descriptor->Destroy(memory);
      allocator->Free(memory);
      return rcInvalidType;
    }
    Hold(record, meta->typeId, allocator);
    return rcOk;
  }

 protected:
  RecordHolderBase() noexcept = default;
  RecordHolderBase(RecordHolderBase&& other) noexcept
      : record_(std::exchange(other.record_, nullptr)),
        type_id_(std::exchange(other.type_id_, kNoRecordTypeId)),
        owner_(std::move(other.owner_)) {}
  RecordHolderBase& operator=(RecordHolderBase&& other) noexcept {
    if (this != &other) {
      Reset();
      record_ = std::exchange(other.record_, nullptr);
      type_id_ = std::exchange(other.type_id_, kNoRecordTypeId);
      owner_ = std::move(other.owner_);
    }
    return *this;
  }
  ~RecordHolderBase() { Reset(); }

  // Releases what is held, then holds `record` under `type_id`, owned by `owner` when not null.
  void Hold(HeldRecord* record, uint32_t type_id, ref_ptr<IAllocator> owner) noexcept {
    Reset();
    record_ = record;
    type_id_ = type_id;
    owner_ = std::move(owner);
  }

  // The held record as its HeldRecord base.
  HeldRecord* Held() const noexcept { return record_; }

 private:
  HeldRecord* record_ = nullptr;
  uint32_t type_id_ = kNoRecordTypeId;
  ref_ptr<IAllocator> owner_;
};

template <class Base>
class RecordHolder final : public RecordHolderBase {
  static_assert(std::is_base_of_v<HeldRecord, Base>,
                "a holder's base record derives from ozo::HeldRecord");

 public:
  RecordHolder() noexcept = default;
  RecordHolder(RecordHolder&&) noexcept = default;
  RecordHolder& operator=(RecordHolder&&) noexcept = default;

  // Holds `record`, owned elsewhere, under R's type id; what was held before is released. The
  // serializers see the fields of R even when `record` is part of a larger record. Raises
  // SystemException(rcInvalidType) when R does not begin with its HeldRecord.
  template <DescribedRecord R>
  requires std::is_base_of_v<Base, R>
  void Point(R& record) {
    HeldRecord* held = &record;
    if (static_cast<void*>(held) != static_cast<void*>(&record)) {
      CheckResult(rcInvalidType, u"A held record must begin with its HeldRecord base");
    }
    Hold(held, kRecordTypeId<R>, nullptr);
  }

  // The held record as a Base; null when empty or when the record is not a Base.
  Base* Get() const noexcept { return dynamic_cast<Base*>(Held()); }
};

}  // namespace ozo

#endif  // OZO_RECORD_HOLDER_H_
