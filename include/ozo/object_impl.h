// Object<T, Factory> and AutoObject<T>: complete a class with counting and its interface table.
#ifndef OZO_OBJECT_IMPL_H_
#define OZO_OBJECT_IMPL_H_

#include <atomic>
#include <concepts>
#include <utility>

#include "ozo/interface_table.h"
#include "ozo/module_lock.h"

namespace ozo {

// Classes with a second construction step.
template <class T>
concept HasFinalConstruct = requires(T& t) {
  { t.FinalConstruct() } -> std::same_as<ResultCode>;
};

// Classes with a first destruction step.
template <class T>
concept HasFinalRelease = requires(T& t) {
  t.FinalRelease();
};

// A counted object of class T whose memory is managed by the factory policy.
template <class T, class Factory>
class Object final : public detail::ObjectModuleAutoLock, public T {
 public:
  // Constructs T from `args`; `memory` records where the object's storage came from.
  template <class... Args>
  explicit Object(typename Factory::Memory memory, Args&&... args)
      : T(std::forward<Args>(args)...), memory_(std::move(memory)) {}

  uint32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  uint32_t Release() override {
    uint32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      Factory::Destroy(this);
    }
    return count;
  }

  ResultCode QueryInterface(InterfaceId id, void** out) override {
    return T::Interfaces::Query(static_cast<T*>(this), id, out);
  }

  // Runs T's FinalRelease when it has one.
  void RunFinalRelease() {
    if constexpr (HasFinalRelease<T>) {
      T::FinalRelease();
    }
  }

  // Hands the storage record to the factory policy that frees the object.
  typename Factory::Memory TakeMemory() { return std::move(memory_); }

 private:
  std::atomic<uint32_t> count_{1};
  [[no_unique_address]] typename Factory::Memory memory_;
};

// An object whose lifetime is not governed by references: AddRef and Release do nothing.
template <class T>
class AutoObject final : public T {
 public:
  using T::T;

  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  ResultCode QueryInterface(InterfaceId id, void** out) override {
    return T::Interfaces::Query(static_cast<T*>(this), id, out);
  }
};

}  // namespace ozo

#endif  // OZO_OBJECT_IMPL_H_
