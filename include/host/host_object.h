// HostObject<T>: a counted object of the host side (reference host, cloud client, test host).
// It answers QueryInterface from T::Interfaces and does not count toward the module's lock.
#ifndef HOST_HOST_OBJECT_H_
#define HOST_HOST_OBJECT_H_

#include <atomic>
#include <utility>

#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"

namespace ozo {

template <class T>
class HostObject final : public T {
 public:
  template <class... Args>
  explicit HostObject(Args&&... args) : T(std::forward<Args>(args)...) {}

  uint32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t count = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) {
      delete this;
    }
    return count;
  }
  ResultCode QueryInterface(InterfaceId id, void** out) override {
    return T::Interfaces::Query(static_cast<T*>(this), id, out);
  }

 private:
  std::atomic<uint32_t> count_{1};
};

// Creates a HostObject<T> and returns the only reference to it.
template <class T, class... Args>
ref_ptr<HostObject<T>> MakeHostObject(Args&&... args) {
  return ref_ptr<HostObject<T>>::Adopt(new HostObject<T>(std::forward<Args>(args)...));
}

}  // namespace ozo

#endif  // HOST_HOST_OBJECT_H_
