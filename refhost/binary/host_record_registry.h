// The reference host's registry of record types (ozo::IStructMetaInfoRegistry). Besides the
// blocks registered through the interface it can answer with the record types declared in the
// host's own binary (ozo::FindRecordMeta), which are always present and cannot be unregistered.
#ifndef REFHOST_BINARY_HOST_RECORD_REGISTRY_H_
#define REFHOST_BINARY_HOST_RECORD_REGISTRY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "host/struct_meta_info_registry.h"
#include "ozo/interface_table.h"
#include "ozo/record_registry.h"

namespace refhost {

class HostRecordRegistry : public ozo::IStructMetaInfoRegistry {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<ozo::IStructMetaInfoRegistry, ozo::IObject, ozo::IStructMetaInfoRegistry>>;

  // Whether the record types declared in this binary are known without registration.
  enum class BinaryRecords { kInclude, kExclude };

  // A registry that knows the binary's own record types first (kInclude) or only what is
  // registered (kExclude).
  explicit HostRecordRegistry(BinaryRecords binary = BinaryRecords::kInclude);

  ozo::ResultCode Find(uint32_t type_id, const ozo::StructMetaInfo** meta) override;
  ozo::ResultCode IsDerivedFrom(uint32_t type_id, uint32_t base_type_id) override;
  ozo::ResultCode Register(const ozo::StructMetaInfo* meta) override;
  ozo::ResultCode Unregister(uint32_t type_id) override;

  // Number of type ids registered through the interface.
  size_t RegisteredCount() const;
  // A number that changes whenever an answer of Find may change (a block registered under a new
  // id, an id forgotten, a record type of the binary loaded), for caches of what Find answered.
  uint64_t Generation() const {
    uint64_t own = generation_.load(std::memory_order_acquire);
    return binary_ == BinaryRecords::kInclude ? own + ozo::RecordMetaGeneration() : own;
  }

 private:
  struct Registration {
    const ozo::StructMetaInfo* meta = nullptr;
    uint32_t count = 0;
  };

  // The block of `type_id`, or null.
  const ozo::StructMetaInfo* Lookup(uint32_t type_id) const;
  // IsDerivedFrom for a type `depth` base entries below the one first asked about; a chain
  // of bases deeper than any real hierarchy answers rcFalse.
  ozo::ResultCode DerivesAt(uint32_t type_id, uint32_t base_type_id, int depth) const;

  // Beside each other, as Generation() reads both.
  const BinaryRecords binary_;
  std::atomic<uint64_t> generation_{0};
  mutable std::shared_mutex lock_;
  std::unordered_map<uint32_t, Registration> registered_;
};

}  // namespace refhost

#endif  // REFHOST_BINARY_HOST_RECORD_REGISTRY_H_
